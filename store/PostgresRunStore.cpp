/*
 * Keeps collection runs in PostgreSQL: settings, keywords leased to workers, page outcomes and
 * result rows, with an ID for each title's first row. Operations on runs lock m_mutex and hand
 * transact() a body of queries, which it runs as one transaction and may run again. A worker
 * claims a keyword, commits its pages in order and releases it; row locks and leases keep workers
 * apart. commitPage() numbers rows that arrive where the run's numbering stands; others wait until
 * advanceNumbering() reaches them. m_titles caches the titles numbered so far and must match what
 * the database has committed.
 */
#include "store/PostgresRunStore.h"

#include "store/PostgresAddress.h"
#include "store/PostgresConnection.h"
#include "store/PostgresSchema.h"
#include "store/ProvisionalRows.h"
#include "store/ResultPlaces.h"
#include "store/TitleSet.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_map>

// The server's time in milliseconds since 1970: what every worker's leases
// are measured by. A query writes COALESCE($n::bigint, SERVER_NOW_MS) so
// that a test's clock, given as $n, stands in for it.
#define SERVER_NOW_MS "floor(extract(epoch FROM now()) * 1000)::bigint"

namespace store {
namespace {

// Held while a run is created, so that runs are numbered 1, 2, 3 without
// gaps: one advisory lock of the database ("SCRS" and 2).
constexpr std::int64_t kRunNumberLock = 0x5343525300000002;

// Passwords shorter than this are not looked for in messages: they would
// turn up in unrelated words and numbers.
constexpr std::size_t kShortestScrubbed = 4;

// Compares with the names runStateName() gives, the ones setRunState() writes; a text that matches
// none reads as Failed.
RunState parseRunState(const std::string& text) {
    for (RunState state :
         {RunState::Running, RunState::Finished, RunState::Stopped, RunState::Failed, RunState::Incomplete})
        if (text == runStateName(state)) return state;
    return RunState::Failed;
}

// Failures the server asks to meet by running the transaction again.
bool worthRetrying(const std::string& sqlState) {
    // With the connection still up, transact() runs its body again for these states only; another
    // SQL error ends the call at once.
    return sqlState == "40001" /* serialization_failure */ || sqlState == "40P01" /* deadlock_detected */ ||
           sqlState == "55P03" /* lock_not_available */;
}

// Failures that end the session: the connection is gone, or the server
// is shutting down or restarting.
bool connectionFailure(const std::string& sqlState) {
    // transact() reconnects on these even while libpq still reports the connection as up.
    return sqlState.starts_with("08") || sqlState == "57P01" /* admin_shutdown */ ||
           sqlState == "57P02" /* crash_shutdown */ || sqlState == "57P03" /* cannot_connect_now */;
}

// A secret must be longer than the three characters that replace it: each replacement then
// shortens the message, so the search from the start comes to an end. open() ensures this by
// keeping only secrets of at least kShortestScrubbed characters.
std::string withoutSecrets(std::string message, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        for (std::size_t at; (at = message.find(secret)) != std::string::npos;)
            message.replace(at, secret.size(), "***");
    }
    return message;
}

// A text no other creation of a run will carry.
std::string creationToken() {
    // Four 32-bit numbers of eight hex digits each make 32 characters, and the terminating zero is
    // the 33rd.
    std::random_device random;
    char token[33];
    std::snprintf(token, sizeof token, "%08x%08x%08x%08x", random(), random(), random(), random());
    return token;
}

}  // namespace

// Where a run's numbering stands: the rows before page `page` + 1 of
// keyword `keyword` are numbered, and `nextId` is the next ID to give.
struct PostgresRunStore::Frontier {
    // For example, keyword 2, page 3 and nextId 41 mean that all of keyword 1 and pages 1 to 3 of
    // keyword 2 are numbered, and that IDs 1 to 40 are given.
    std::int64_t keyword = 1;
    std::int64_t page = 0;
    std::int64_t nextId = 1;

    // The place alone is compared, not the next ID, which follows from it.
    bool samePlace(const Frontier& other) const { return keyword == other.keyword && page == other.page; }
    // Keyword first, then page: page 9 of keyword 1 lies before page 0 of keyword 2.
    bool before(const Frontier& other) const {
        return keyword < other.keyword || (keyword == other.keyword && page < other.page);
    }
};

// A row of keywords, as far as committing and numbering use it.
struct PostgresRunStore::KeywordState {
    // The last page committed. Pages are accepted without gaps, so the next one to collect is
    // lastPage + 1.
    std::int64_t lastPage = 0;
    bool done = false;
    // The last page whose rows are numbered. It stays behind lastPage while an earlier keyword is
    // unfinished.
    std::int64_t numberedPage = 0;
    // The ID to give after this keyword's numbered pages. It is brought up to date when numbering
    // reaches the keyword; loadRuns() takes the highest of a run, less one, as its number of rows.
    std::int64_t nextId = 1;
};

// The titles of one run's numbered rows up to loadedTo, kept between commits so that each commit
// need not read them all again.
struct PostgresRunStore::NumberedTitles {
    std::int64_t runId = 0;
    Frontier loadedTo;
    TitleSet titles;
};

std::unique_ptr<PostgresRunStore> PostgresRunStore::open(const std::string& address, std::string& error,
                                                         OpenFailure& failure, Options options) {
    error.clear();
    // Stands for every failure below that does not set it otherwise, so a caller can tell a server
    // that may come back from an address or store that has to be changed.
    failure = OpenFailure::Unusable;
    // Comes first because the message may not quote such an address: where its password ends is
    // unknown, so withoutPassword() could leave a part of it in.
    if (isMalformedAuthority(address)) {
        error = "the PostgreSQL address is malformed: a \"/\", \"@\" or \":\" in the user name or password must "
                "be percent-encoded (%2F, %40, %3A); better still, give the password with PGPASSWORD or a "
                "password file (PGPASSFILE)";
        return nullptr;
    }
    const std::string shown = withoutPassword(address);
    std::vector<std::string> secrets;
    for (std::string& secret : passwordsOf(address))
        if (secret.size() >= kShortestScrubbed) secrets.push_back(std::move(secret));

    // Checked before libpq sees the address, so that its own message, with the password in it,
    // never arises.
    if (const std::string problem = passwordProblem(address); !problem.empty()) {
        error = shown + ": " + problem;
        return nullptr;
    }
    std::string why;
    std::unique_ptr<PostgresConnection> conn = PostgresConnection::connect(address, why);
    if (!conn) {
        // A second, short attempt, made only after the first one failed. It sorts the failure; the
        // text shown to the user remains that of the first attempt.
        const bool unreachable = PostgresConnection::serverUnreachable(address);
        error =
            withoutSecrets(shown + (unreachable ? ": cannot reach the server: " : ": cannot connect: ") + why, secrets);
        if (unreachable) failure = OpenFailure::Unreachable;
        return nullptr;
    }
    // SKIP LOCKED and ON CONFLICT came with 9.5.
    if (conn->serverVersion() < 90500) {
        error = shown + ": the server's PostgreSQL is too old for a run store (9.5 or newer is needed)";
        return nullptr;
    }
    // The error arrives in finished wording and is scrubbed here, since there is no store object
    // yet whose scrub() could do it. Unreachable differs from Refused only in the failure it sets.
    switch (preparePostgresStore(*conn, shown, error, options.existingOnly)) {
    case SchemaCheck::Ready: break;
    case SchemaCheck::Unreachable: failure = OpenFailure::Unreachable; [[fallthrough]];
    case SchemaCheck::Refused: error = withoutSecrets(error, secrets); return nullptr;
    }
    failure = OpenFailure::None;
    return std::unique_ptr<PostgresRunStore>(
        new PostgresRunStore(std::move(conn), shown, std::move(secrets), std::move(options)));
}

PostgresRunStore::PostgresRunStore(std::unique_ptr<PostgresConnection> conn, std::string shown,
                                   std::vector<std::string> secrets, Options options)
    : m_conn(std::move(conn)),
      m_shown(std::move(shown)),
      m_secrets(std::move(secrets)),
      m_options(std::move(options)) {}

// Defined here, where NumberedTitles is a complete type, as deleting it through its unique_ptr
// requires.
PostgresRunStore::~PostgresRunStore() = default;

std::string PostgresRunStore::location() const { return m_shown; }

// Returns a copy made under the lock, as an operation on another thread may be writing the text.
std::string PostgresRunStore::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::string PostgresRunStore::scrub(std::string message) const { return withoutSecrets(std::move(message), m_secrets); }

// Without a clock the value is empty and goes out as NULL, so that COALESCE falls back to the
// server's time.
std::optional<std::int64_t> PostgresRunStore::now() const {
    return m_options.clock ? std::optional<std::int64_t>(m_options.clock()) : std::nullopt;
}

// For requests that cannot succeed however often they are tried. The message is final: transact()
// rolls back and returns false without replacing it.
PostgresRunStore::Step PostgresRunStore::refuse(const std::string& why) {
    m_error = scrub(m_shown + ": " + why);
    return Step::Refused;
}

// Keeps the SQLSTATE and message for transact(), which decides by them whether to retry, reconnect
// or give up. A success leaves the earlier values in place.
bool PostgresRunStore::failed(const PostgresResult& result) {
    if (result.ok()) return false;
    m_failedState = result.sqlState();
    m_failedMessage = result.message();
    return true;
}

// A body only has to return Step::Failed when the result is not ok; the reason is recorded
// already.
PostgresResult PostgresRunStore::query(const char* sql, const PostgresParams& params) {
    PostgresResult result = m_conn->exec(sql, params);
    failed(result);
    return result;
}

template <typename Body>
bool PostgresRunStore::transact(Access access, const char* what, Body&& body) {
    using SteadyClock = std::chrono::steady_clock;
    // Retries the server asks for end after the reconnect time too.
    const auto retryUntil = SteadyClock::now() + m_options.reconnectFor;
    std::optional<SteadyClock::time_point> reconnectUntil;  // from when the connection first broke
    auto backoff = std::chrono::milliseconds(250);
    bool mayHaveCommitted = false;
    for (;;) {
        // What decides the fate of this attempt must come from this attempt, not from the one
        // before.
        m_failedState.clear();
        m_failedMessage.clear();
        Step step = Step::Failed;
        bool committing = false;
        if (m_conn->connected()) {
            // REPEATABLE READ gives all the queries of a read one snapshot, so the runs, keywords
            // and pages that loadRuns() reads with three queries fit together.
            const char* begin = access == Access::Write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";
            if (!failed(m_conn->exec(begin))) {
                // The body gets true when an earlier COMMIT broke off and its changes may be
                // stored. It returns Ok to commit, Failed after a failed query, or Refused through
                // refuse(). As it may run several times, it must replace what an earlier attempt
                // left in captured variables, not add to it.
                step = body(mayHaveCommitted);
                if (step == Step::Ok) {
                    committing = true;
                    if (!failed(m_conn->exec("COMMIT"))) return true;
                }
            }
        } else {
            m_failedMessage = m_conn->error();
        }
        // The attempt did not end in a confirmed commit, yet its body may have added titles to the
        // set. Keeping them would give ID 0 to the first stored row with such a title; the next
        // use loads the set from the database.
        if (access == Access::Write) m_titles.reset();
        if (m_conn->connected() && !connectionFailure(m_failedState)) {
            m_conn->exec("ROLLBACK");  // a notice only when no transaction is open
            // Only after the rollback: otherwise the next call's BEGIN would land in the
            // transaction still open. refuse() has set the error.
            if (step == Step::Refused) return false;
            // Retries follow without a pause, and the limit is looked at only after a failure, so
            // the first attempt always runs.
            if (!worthRetrying(m_failedState) || SteadyClock::now() >= retryUntil) {
                m_error = scrub(m_shown + ": " + what + ": " + m_failedMessage);
                return false;
            }
            continue;
        }

        // The connection broke. A commit under way may have gone through.
        mayHaveCommitted |= committing;
        // Set at the first break only, so that repeated breaks share one allowance instead of each
        // starting a new one.
        if (!reconnectUntil) reconnectUntil = SteadyClock::now() + m_options.reconnectFor;
        for (bool first = true;; first = false) {
            const auto left = *reconnectUntil - SteadyClock::now();
            if (left <= SteadyClock::duration::zero()) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_options.reconnectFor).count();
                m_error = scrub(m_shown + ": " + what + ": the server cannot be reached (tried for " +
                                std::to_string(seconds) + " s): " + m_failedMessage);
                return false;
            }
            // At once the first time: the server may be back already.
            if (!first) {
                // The pauses grow 250, 500, 1000, 2000, 4000 and then 5000 ms, cut to the time
                // left. A later break goes on with the pause reached, as backoff lives outside
                // both loops.
                std::this_thread::sleep_for(std::min<SteadyClock::duration>(backoff, left));
                backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
            }
            // Back to the outer loop, which runs the whole transaction again from BEGIN, since the
            // server dropped the old one with its session.
            if (m_conn->reset()) break;
            m_failedMessage = m_conn->error();
        }
    }
}

// --- runs ---

PostgresRunStore::Step PostgresRunStore::runExists(std::int64_t id) {
    // Makes an unknown run an error; the queries after it would otherwise yield nothing, just as
    // for a run without rows or pages.
    PostgresResult exists = query("SELECT 1 FROM runs WHERE id = $1", PostgresParams().add(id));
    if (!exists.ok()) return Step::Failed;
    return exists.rows() == 1 ? Step::Ok : refuse("there is no run " + std::to_string(id));
}

std::optional<std::int64_t> PostgresRunStore::createRun(const RunSettings& settings) {
    std::lock_guard lock(m_mutex);
    // Made once, outside the body, so that every attempt carries the same token and a later one
    // can recognise what an earlier one stored.
    const std::string token = creationToken();
    std::int64_t id = 0;
    const bool ok = transact(Access::Write, "cannot create a run", [&](bool mayHaveCommitted) {
        // If the broken COMMIT did go through, the run is there with its keywords, as both belong
        // to one transaction, and only its ID has to be found. Without this look the run would be
        // created twice.
        if (mayHaveCommitted) {
            PostgresResult created =
                query("SELECT id FROM runs WHERE creation_token = $1", PostgresParams().add(std::string_view(token)));
            if (!created.ok()) return Step::Failed;
            if (created.rows() == 1) {
                id = created.int64(0, 0);
                return Step::Ok;
            }
        }
        // Held until the transaction ends. Without it two creators could both read 7 as the
        // highest ID and both try to insert run 8.
        if (!query("SELECT pg_advisory_xact_lock($1)", PostgresParams().add(kRunNumberLock)).ok()) return Step::Failed;
        // An aggregate without GROUP BY yields a row even from an empty table, so the first run is
        // inserted too, as COALESCE(NULL, 0) + 1 = 1.
        PostgresResult inserted = query(
            "INSERT INTO runs (id, state, started_ms, pages, wait_seconds, site_root, engine_profile, creation_token, "
            "output, output_format, schedule) "
            "SELECT COALESCE(max(id), 0) + 1, 'running', COALESCE($1::bigint, " SERVER_NOW_MS "), $2, $3, $4, $5, $6, "
            "$7, $8, $9 FROM runs RETURNING id",
            PostgresParams()
                .add(now())
                .add(std::int64_t(settings.pages))
                .add(std::int64_t(settings.waitSeconds))
                .add(std::string_view(settings.siteRoot))
                .add(std::string_view(settings.engineProfile))
                .add(std::string_view(token))
                .add(std::string_view(settings.output))
                .add(std::string_view(settings.outputFormat))
                .add(std::string_view(settings.schedule)));
        if (!inserted.ok()) return Step::Failed;
        id = inserted.int64(0, 0);
        if (settings.keywords.empty()) return Step::Ok;
        std::vector<std::string_view> keywords(settings.keywords.begin(), settings.keywords.end());
        // WITH ORDINALITY numbers the texts from 1 in the order of the array. advanceNumbering()
        // relies on these numbers having no gaps: it goes from one keyword to the next by adding
        // 1.
        return query("INSERT INTO keywords (run_id, number, text) "
                     "SELECT $1, k.number, k.text FROM unnest($2::text[]) WITH ORDINALITY AS k(text, number)",
                     PostgresParams().add(id).addArray(keywords))
                       .ok()
                   ? Step::Ok
                   : Step::Failed;
    });
    return ok ? std::optional<std::int64_t>(id) : std::nullopt;
}

// The run `id` (or every run, newest first) into `runs`.
PostgresRunStore::Step PostgresRunStore::loadRuns(std::optional<std::int64_t> id, std::vector<RunInfo>& runs) {
    // Starts empty each time, as transact() may run this again after an attempt that got part of
    // the way.
    runs.clear();
    // An empty `id` goes out as NULL, which makes the condition true for every run, so run() and
    // runs() share the queries here.
    PostgresResult list =
        query("SELECT id, state, started_ms, ended_ms, pages, wait_seconds, site_root, engine_profile, output, "
              "output_format, schedule, notes FROM runs "
              "WHERE $1::bigint IS NULL OR id = $1 ORDER BY id DESC",
              PostgresParams().add(id));
    if (!list.ok()) return Step::Failed;
    if (id && list.rows() == 0) return refuse("there is no run " + std::to_string(*id));
    std::unordered_map<std::int64_t, RunInfo*> byId;
    // Sized in full before the loop: byId points into the vector, and growing it later would leave
    // those pointers dangling.
    runs.resize(static_cast<std::size_t>(list.rows()));
    for (int i = 0; i < list.rows(); ++i) {
        RunInfo& info = runs[static_cast<std::size_t>(i)];
        info.id = list.int64(i, 0);
        info.state = parseRunState(list.text(i, 1));
        info.startedMs = list.int64(i, 2);
        info.endedMs = list.int64(i, 3);
        info.settings.pages = static_cast<int>(list.int64(i, 4));
        info.settings.waitSeconds = static_cast<int>(list.int64(i, 5));
        info.settings.siteRoot = list.text(i, 6);
        info.settings.engineProfile = list.text(i, 7);
        info.settings.output = list.text(i, 8);
        info.settings.outputFormat = list.text(i, 9);
        info.settings.schedule = list.text(i, 10);
        info.notes = list.text(i, 11);
        byId[info.id] = &info;
    }

    // The order by number puts the keyword with number n at index n - 1 of the settings' list.
    PostgresResult keywords =
        query("SELECT run_id, text, done, next_id FROM keywords WHERE $1::bigint IS NULL OR run_id = $1 "
              "ORDER BY run_id, number",
              PostgresParams().add(id));
    if (!keywords.ok()) return Step::Failed;
    for (int i = 0; i < keywords.rows(); ++i) {
        const auto found = byId.find(keywords.int64(i, 0));
        if (found == byId.end()) continue;  // a run created after the list was read
        RunInfo& info = *found->second;
        info.settings.keywords.push_back(keywords.text(i, 1));
        if (keywords.boolean(i, 2)) ++info.keywordsDone;
        // IDs are given without gaps; the highest next ID is the run's.
        info.rows = std::max(info.rows, keywords.int64(i, 3) - 1);
    }

    PostgresResult missing =
        query("SELECT run_id, outcome, count(*) FROM pages WHERE ($1::bigint IS NULL OR run_id = $1) "
              "AND outcome IN ('unrecognised', 'failed') GROUP BY run_id, outcome",
              PostgresParams().add(id));
    if (!missing.ok()) return Step::Failed;
    for (int i = 0; i < missing.rows(); ++i) {
        const auto found = byId.find(missing.int64(i, 0));
        if (found == byId.end()) continue;
        const int count = static_cast<int>(missing.int64(i, 2));
        // The query lets two outcomes through, so one that is not Unrecognised is a failed page. A
        // run without such pages has no line here and keeps its initial counts.
        if (pageOutcomeNamed(missing.text(i, 1)) == PageOutcome::Unrecognised)
            found->second->unrecognisedPages = count;
        else
            found->second->failedPages = count;
    }
    return Step::Ok;
}

// Empty both when the run does not exist and when the database fails; lastError() tells which.
std::optional<RunInfo> PostgresRunStore::run(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    std::vector<RunInfo> found;
    if (!transact(Access::Read, "cannot read a run", [&](bool) { return loadRuns(id, found); })) return std::nullopt;
    return found.empty() ? std::nullopt : std::optional<RunInfo>(std::move(found.front()));
}

// An empty list stands for a failure as well as for a store without runs.
std::vector<RunInfo> PostgresRunStore::runs() {
    std::lock_guard lock(m_mutex);
    std::vector<RunInfo> all;
    if (!transact(Access::Read, "cannot list the runs", [&](bool) { return loadRuns(std::nullopt, all); })) all.clear();
    return all;
}

std::optional<std::int64_t> PostgresRunStore::latestUnfinishedRun() {
    std::lock_guard lock(m_mutex);
    std::optional<std::int64_t> id;
    transact(Access::Read, "cannot look for an unfinished run", [&](bool) {
        // Any state but 'finished' counts, a run still marked as running included; IDs rise with
        // creation, so the highest is the latest.
        PostgresResult latest =
            query("SELECT id FROM runs WHERE state <> 'finished' ORDER BY id DESC LIMIT 1", PostgresParams());
        if (!latest.ok()) return Step::Failed;
        id = latest.rows() == 1 ? std::optional<std::int64_t>(latest.int64(0, 0)) : std::nullopt;
        return Step::Ok;
    });
    return id;
}

bool PostgresRunStore::setRunState(std::int64_t id, RunState state) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot change a run's state", [&](bool) {
        // FOR UPDATE holds the row until the commit, so the state read here is still the one the
        // UPDATE replaces when two callers change it at once.
        PostgresResult before = query("SELECT state FROM runs WHERE id = $1 FOR UPDATE", PostgresParams().add(id));
        if (!before.ok()) return Step::Failed;
        if (before.rows() != 1) return refuse("there is no run " + std::to_string(id));
        // On a rerun after a COMMIT that did go through this reads true, and rightly so: that same
        // commit has already cleared the incomplete marks below.
        const bool wasRunning = parseRunState(before.text(0, 0)) == RunState::Running;
        // A running run gets the end time 0. It is a value, not NULL, so COALESCE keeps it; for
        // the other states now() is NULL without a clock, and the server's time is written.
        PostgresResult update =
            query("UPDATE runs SET state = $2, ended_ms = COALESCE($3::bigint, " SERVER_NOW_MS ") WHERE id = $1",
                  PostgresParams()
                      .add(id)
                      .add(std::string_view(runStateName(state)))
                      .add(state == RunState::Running ? std::optional<std::int64_t>(0) : now()));
        if (!update.ok()) return Step::Failed;
        // A run going on after it ended collects its incomplete keywords again.
        if (state == RunState::Running && !wasRunning &&
            !query("UPDATE keywords SET incomplete = false WHERE run_id = $1 AND incomplete", PostgresParams().add(id))
                 .ok())
            return Step::Failed;
        return Step::Ok;
    });
}

bool PostgresRunStore::setEngineProfile(std::int64_t id, const std::string& profileJson) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot change a run's engine profile", [&](bool) {
        PostgresResult update = query("UPDATE runs SET engine_profile = $2 WHERE id = $1",
                                      PostgresParams().add(id).add(std::string_view(profileJson)));
        if (!update.ok()) return Step::Failed;
        // PostgreSQL counts the rows matched, even where the new value equals the old one, so 0
        // can only mean that the run does not exist.
        return update.changed() == 1 ? Step::Ok : refuse("there is no run " + std::to_string(id));
    });
}

bool PostgresRunStore::addRunNote(std::int64_t id, const std::string& note) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot add to a run's notes", [&](bool) {
        // The text is joined in the database, not read and written back, so notes added at once by
        // two workers both survive. The first note stands alone; each later one starts on a new
        // line, chr(10).
        PostgresResult update =
            query("UPDATE runs SET notes = CASE WHEN notes = '' THEN $2 ELSE notes || chr(10) || $2 "
                  "END WHERE id = $1",
                  PostgresParams().add(id).add(std::string_view(note)));
        if (!update.ok()) return Step::Failed;
        return update.changed() == 1 ? Step::Ok : refuse("there is no run " + std::to_string(id));
    });
}

bool PostgresRunStore::setRunOutput(std::int64_t id, const std::string& output, const std::string& format) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot change a run's output", [&](bool) {
        PostgresResult update =
            query("UPDATE runs SET output = $2, output_format = $3 WHERE id = $1",
                  PostgresParams().add(id).add(std::string_view(output)).add(std::string_view(format)));
        if (!update.ok()) return Step::Failed;
        // As in setEngineProfile(), 0 changed rows means that there is no such run.
        return update.changed() == 1 ? Step::Ok : refuse("there is no run " + std::to_string(id));
    });
}

// --- keywords ---

std::vector<KeywordProgress> PostgresRunStore::progress(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    std::vector<KeywordProgress> all;
    const bool ok = transact(Access::Read, "cannot read a run's progress", [&](bool) {
        all.clear();
        if (Step step = runExists(id); step != Step::Ok) return step;
        // Only a lease that has not lapsed holds the keyword.
        PostgresResult keywords = query("SELECT number, last_page, done, lease_owner, lease_until_ms, "
                                        "lease_until_ms >= COALESCE($2::bigint, " SERVER_NOW_MS
                                        "), incomplete FROM keywords WHERE run_id = $1 ORDER BY number",
                                        PostgresParams().add(id).add(now()));
        if (!keywords.ok()) return Step::Failed;
        for (int i = 0; i < keywords.rows(); ++i) {
            KeywordProgress& k = all.emplace_back();
            k.number = static_cast<int>(keywords.int64(i, 0));
            k.lastPage = static_cast<int>(keywords.int64(i, 1));
            k.done = keywords.boolean(i, 2);
            k.incomplete = keywords.boolean(i, 6);
            // A lapsed lease leaves the owner and time at their defaults although the row still
            // names a worker. The end itself still counts as held, which matches the "<" in
            // claimKeyword(): a lease until 5000 holds at 5000 and is free at 5001.
            if (keywords.boolean(i, 5)) {
                k.leaseOwner = keywords.text(i, 3);
                k.leaseUntilMs = keywords.int64(i, 4);
            }
        }
        return Step::Ok;
    });
    // An attempt that failed late may have filled the list; a failure hands out nothing.
    if (!ok) all.clear();
    return all;
}

Claim PostgresRunStore::claimKeyword(std::int64_t id, const std::string& worker, std::int64_t leaseMs) {
    std::lock_guard lock(m_mutex);
    Claim claim;
    const bool ok = transact(Access::Write, "cannot claim a keyword", [&](bool) {
        // Checks that the run exists and fetches the time in one query. The same `at` then decides
        // which leases have lapsed and where the new one ends.
        PostgresResult run = query("SELECT COALESCE($2::bigint, " SERVER_NOW_MS ") FROM runs WHERE id = $1",
                                   PostgresParams().add(id).add(now()));
        if (!run.ok()) return Step::Failed;
        if (run.rows() == 0) return refuse("there is no run " + std::to_string(id));
        const std::int64_t at = run.int64(0, 0);

        // Keywords that other workers are claiming at this moment are passed
        // over rather than waited for.
        PostgresResult taken = query("WITH pick AS (SELECT number FROM keywords WHERE run_id = $1 AND NOT done "
                                     "AND NOT incomplete "
                                     "AND (lease_owner IS NULL OR lease_until_ms < $2 OR lease_owner = $3) "
                                     "ORDER BY number LIMIT 1 FOR UPDATE SKIP LOCKED) "
                                     "UPDATE keywords k SET lease_owner = $3, lease_until_ms = $2 + $4 FROM pick "
                                     "WHERE k.run_id = $1 AND k.number = pick.number RETURNING k.number, k.last_page",
                                     PostgresParams().add(id).add(at).add(std::string_view(worker)).add(leaseMs));
        if (!taken.ok()) return Step::Failed;
        // The query takes the lowest open keyword that has no lease, has a lapsed one or is held
        // by this very worker, so a worker restarted under its old name need not wait for its own
        // lease to run out.
        if (taken.rows() == 1) {
            // Work goes on after the last committed page: with last_page 3 the worker starts at
            // page 4, and with 0 at page 1.
            claim = {Claim::Claimed, static_cast<int>(taken.int64(0, 0)), static_cast<int>(taken.int64(0, 1)) + 1};
            return Step::Ok;
        }
        // Nothing could be taken. Open keywords are then leased or just being claimed by others
        // and may come free again, so the worker should wait. With none open it is AllDone, even
        // if some are marked incomplete, for those are not given out.
        PostgresResult open = query("SELECT count(*) FROM keywords WHERE run_id = $1 AND NOT done AND NOT incomplete",
                                    PostgresParams().add(id));
        if (!open.ok()) return Step::Failed;
        claim = {open.int64(0, 0) > 0 ? Claim::Waiting : Claim::AllDone, 0, 1};
        return Step::Ok;
    });
    // A claim filled in by an attempt whose commit failed must not reach the worker.
    if (!ok) claim = Claim();
    return claim;
}

bool PostgresRunStore::renewLease(std::int64_t id, int keywordNumber, const std::string& worker, std::int64_t leaseMs) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot renew a lease", [&](bool) {
        // Only the owner's name is checked, not the time: a worker that comes late keeps its
        // keyword as long as no other has claimed it since. The new end counts from now, not from
        // the old end.
        PostgresResult update =
            query("UPDATE keywords SET lease_until_ms = COALESCE($4::bigint, " SERVER_NOW_MS ") + $5 "
                  "WHERE run_id = $1 AND number = $2 AND lease_owner = $3",
                  PostgresParams()
                      .add(id)
                      .add(std::int64_t(keywordNumber))
                      .add(std::string_view(worker))
                      .add(now())
                      .add(leaseMs));
        if (!update.ok()) return Step::Failed;
        if (update.changed() == 1) return Step::Ok;
        return refuse(worker + " does not hold keyword " + std::to_string(keywordNumber) + " of run " +
                      std::to_string(id));
    });
}

bool PostgresRunStore::releaseKeyword(std::int64_t id, int keywordNumber, const std::string& worker) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot release a keyword", [&](bool mayHaveCommitted) {
        // Only the lease is cleared. The pages committed stay, and the next worker to claim the
        // keyword goes on from them.
        PostgresResult update =
            query("UPDATE keywords SET lease_owner = NULL, lease_until_ms = 0 "
                  "WHERE run_id = $1 AND number = $2 AND lease_owner = $3",
                  PostgresParams().add(id).add(std::int64_t(keywordNumber)).add(std::string_view(worker)));
        if (!update.ok()) return Step::Failed;
        // A release that went through before the connection broke leaves
        // nothing to release now.
        if (update.changed() == 1 || mayHaveCommitted) return Step::Ok;
        return refuse(worker + " does not hold keyword " + std::to_string(keywordNumber) + " of run " +
                      std::to_string(id));
    });
}

bool PostgresRunStore::recordPageOutcome(std::int64_t id, int keywordNumber, int page, PageOutcome outcome,
                                         const std::string& reason, const std::string& detail, int tries) {
    std::lock_guard lock(m_mutex);
    // An outcome that completes a page has to go through commitPage(), which stores the rows and
    // moves last_page along with it.
    if (completesPage(outcome)) {
        m_error = m_shown + ": a collected page is committed, not recorded";
        return false;
    }
    return transact(Access::Write, "cannot record a page's outcome", [&](bool mayHaveCommitted) {
        // The lock keeps last_page and done as read here until the outcome is written, so a commit
        // of the same page cannot slip in between.
        PostgresResult keyword = query("SELECT last_page, done FROM keywords WHERE run_id = $1 AND number = $2 "
                                       "FOR UPDATE",
                                       PostgresParams().add(id).add(std::int64_t(keywordNumber)));
        if (!keyword.ok()) return Step::Failed;
        if (keyword.rows() != 1)
            return refuse("there is no keyword " + std::to_string(keywordNumber) + " of run " + std::to_string(id));
        // Only the page a keyword waits for: one committed since stays so. A
        // record that went through before the connection broke is not
        // counted twice.
        if (keyword.boolean(0, 1) || page != keyword.int64(0, 0) + 1 || mayHaveCommitted) return Step::Ok;
        if (Step step = writePageOutcome(id, keywordNumber, page, outcome, reason, detail, tries); step != Step::Ok)
            return step;
        // claimKeyword() passes over the keyword from now on, until setRunState() starts the run
        // again and clears the mark. As last_page has not moved, collecting then resumes with this
        // very page.
        return query("UPDATE keywords SET incomplete = true WHERE run_id = $1 AND number = $2",
                     PostgresParams().add(id).add(std::int64_t(keywordNumber)))
                       .ok()
                   ? Step::Ok
                   : Step::Failed;
    });
}

std::vector<PageRecord> PostgresRunStore::pages(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    std::vector<PageRecord> all;
    const bool ok = transact(Access::Read, "cannot read a run's pages", [&](bool) {
        all.clear();
        if (Step step = runExists(id); step != Step::Ok) return step;
        // Rows are counted by a subquery for each page, so a page without rows still appears, with
        // the count 0.
        PostgresResult select = query("SELECT p.keyword_number, p.page, p.outcome, p.reason, p.detail, p.tries, "
                                      "(SELECT count(*) FROM result_rows r WHERE r.run_id = p.run_id "
                                      "AND r.keyword_number = p.keyword_number AND r.page = p.page) "
                                      "FROM pages p WHERE p.run_id = $1 ORDER BY p.keyword_number, p.page",
                                      PostgresParams().add(id));
        if (!select.ok()) return Step::Failed;
        for (int i = 0; i < select.rows(); ++i) {
            PageRecord& p = all.emplace_back();
            p.keywordNumber = static_cast<int>(select.int64(i, 0));
            p.page = static_cast<int>(select.int64(i, 1));
            p.outcome = pageOutcomeNamed(select.text(i, 2));
            p.reason = select.text(i, 3);
            p.detail = select.text(i, 4);
            p.tries = static_cast<int>(select.int64(i, 5));
            p.rows = static_cast<int>(select.int64(i, 6));
        }
        return Step::Ok;
    });
    if (!ok) all.clear();
    return all;
}

bool PostgresRunStore::forEachResult(std::int64_t id, const std::function<void(const ResultPlace&)>& visit) {
    ResultPlaces places;
    {
        // The lock and the transaction cover the reading only. `visit` is called after both have
        // ended, so it may call this store, and a slow visitor keeps nobody waiting. If reading
        // fails it is not called at all.
        std::lock_guard lock(m_mutex);
        const bool ok = transact(Access::Read, "cannot read a run's results", [&](bool) {
            places.clear();
            if (Step step = runExists(id); step != Step::Ok) return step;
            PostgresResult select = query("SELECT keyword_number, page, rank, url FROM result_rows WHERE run_id = $1 "
                                          "ORDER BY keyword_number, page, rank",
                                          PostgresParams().add(id));
            if (!select.ok()) return Step::Failed;
            for (int i = 0; i < select.rows(); ++i)
                places.add(static_cast<int>(select.int64(i, 0)), static_cast<int>(select.int64(i, 1)),
                           static_cast<int>(select.int64(i, 2)), select.textView(i, 3));
            return Step::Ok;
        });
        if (!ok) return false;
    }
    places.visit(visit);
    return true;
}

// --- pages ---

PostgresRunStore::Step PostgresRunStore::readKeyword(std::int64_t runId, std::int64_t number, KeywordState& state,
                                                     bool& found) {
    // A missing keyword is no failure: the step is Ok, `found` is false and `state` stays as it
    // was. advanceNumbering() recognises the end of the keywords by it.
    PostgresResult select =
        query("SELECT last_page, done, numbered_page, next_id FROM keywords WHERE run_id = $1 AND number = $2",
              PostgresParams().add(runId).add(number));
    if (!select.ok()) return Step::Failed;
    found = select.rows() == 1;
    if (found) state = {select.int64(0, 0), select.boolean(0, 1), select.int64(0, 2), select.int64(0, 3)};
    return Step::Ok;
}

PostgresRunStore::Step PostgresRunStore::writeKeyword(std::int64_t runId, std::int64_t number,
                                                      const KeywordState& state) {
    // The lease and the incomplete mark are left out on purpose, as other methods change them. The
    // boolean goes as the text "true" or "false", which the server converts to the column's type.
    return query("UPDATE keywords SET last_page = $3, done = $4, numbered_page = $5, next_id = $6 "
                 "WHERE run_id = $1 AND number = $2",
                 PostgresParams()
                     .add(runId)
                     .add(number)
                     .add(state.lastPage)
                     .add(std::string_view(state.done ? "true" : "false"))
                     .add(state.numberedPage)
                     .add(state.nextId))
                   .ok()
               ? Step::Ok
               : Step::Failed;
}

PostgresRunStore::Step PostgresRunStore::writePageOutcome(std::int64_t runId, std::int64_t number, std::int64_t page,
                                                          PageOutcome outcome, const std::string& reason,
                                                          const std::string& detail, int tries) {
    // A page recorded again keeps one row: the new outcome, reason and detail replace the old,
    // while the tries add up. A page that failed after 3 tries and is collected with 2 more ends
    // with 5.
    return query("INSERT INTO pages (run_id, keyword_number, page, outcome, reason, detail, tries) "
                 "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (run_id, keyword_number, page) DO UPDATE "
                 "SET outcome = excluded.outcome, reason = excluded.reason, detail = excluded.detail, "
                 "tries = pages.tries + excluded.tries",
                 PostgresParams()
                     .add(runId)
                     .add(number)
                     .add(page)
                     .add(std::string_view(pageOutcomeName(outcome)))
                     .add(std::string_view(reason))
                     .add(std::string_view(detail))
                     .add(std::int64_t(tries)))
                   .ok()
               ? Step::Ok
               : Step::Failed;
}

// Makes the titles of the run's numbered rows as far as `frontier` (the
// database's) known.
PostgresRunStore::Step PostgresRunStore::loadNumberedTitles(std::int64_t runId, const Frontier& frontier) {
    // The usual case when one store commits page after page: no query is needed.
    if (m_titles && m_titles->runId == runId && m_titles->loadedTo.samePlace(frontier)) return Step::Ok;
    // A set for another run, or one that reaches further than the database's numbering, cannot be
    // completed and is built anew. A new set stands at keyword 1, page 0, so the query below then
    // reads every numbered title.
    if (!m_titles || m_titles->runId != runId || frontier.before(m_titles->loadedTo)) {
        m_titles = std::make_unique<NumberedTitles>();
        m_titles->runId = runId;
    }
    // Numbering only moves on: the rows numbered since are those after the
    // place the titles were loaded to.
    const Frontier from = m_titles->loadedTo;
    // Rows with ID 0 repeat a title already known, and those with NULL are not numbered yet;
    // result_id > 0 leaves both out. From keyword 2, page 3 the query reads page 4 onwards of
    // keyword 2 and all later keywords, including what other workers have numbered.
    PostgresResult select =
        query("SELECT title FROM result_rows WHERE run_id = $1 AND keyword_number >= $2 AND result_id > 0 "
              "AND (keyword_number > $2 OR page > $3)",
              PostgresParams().add(runId).add(from.keyword).add(from.page));
    if (!select.ok()) {
        m_titles.reset();
        return Step::Failed;
    }
    for (int i = 0; i < select.rows(); ++i) m_titles->titles.insert(select.text(i, 0));
    m_titles->loadedTo = frontier;
    return Step::Ok;
}

// The ID of the next row in numbering order, whose title is `title`: 0 when
// a numbered row of the run has it already, else the next ID.
std::int64_t PostgresRunStore::numberTitle(const std::string& title, Frontier& frontier) {
    // Has to be called in the order of keyword, page and rank, as the first row with a title gets
    // the ID. With nextId 5 the titles A, B, A give 5, 6, 0 and leave nextId at 7. Set and counter
    // change in memory only; the caller stores the result.
    return m_titles->titles.insert(title) ? frontier.nextId++ : 0;
}

// Numbers the committed rows of the run from keyword `frontierKeyword` (where
// numbering stands) on, as far as every earlier keyword is done, and records
// where it then stands.
PostgresRunStore::Step PostgresRunStore::advanceNumbering(std::int64_t runId, std::int64_t frontierKeyword) {
    // Needs the lock on the run's row that commitPage() takes: two callers at once would give out
    // the same IDs.
    KeywordState keyword;
    bool found = false;
    Step step = readKeyword(runId, frontierKeyword, keyword, found);
    if (step != Step::Ok || !found) return step;  // not found: every keyword is numbered
    Frontier frontier{frontierKeyword, keyword.numberedPage, keyword.nextId};
    if ((step = loadNumberedTitles(runId, frontier)) != Step::Ok) return step;

    // One turn for each keyword. Say keyword 1 has just been finished and other workers have
    // stored all of keyword 2 and two pages of keyword 3: the turns number what is left of 1, then
    // all of 2, then the two pages of 3, and stop there because 3 is not done.
    for (;;) {
        if (keyword.lastPage > keyword.numberedPage) {
            PostgresResult unnumbered = query(
                "SELECT page, rank, title FROM result_rows WHERE run_id = $1 AND keyword_number = $2 AND page > $3 "
                "ORDER BY page, rank",
                PostgresParams().add(runId).add(frontier.keyword).add(keyword.numberedPage));
            if (!unnumbered.ok()) return Step::Failed;
            // Three arrays in step: the entries at one index name a row of the keyword by page and
            // rank, and give its ID. A single UPDATE then writes them all.
            std::vector<std::optional<std::int64_t>> pages, ranks, ids;
            for (int i = 0; i < unnumbered.rows(); ++i) {
                pages.emplace_back(unnumbered.int64(i, 0));
                ranks.emplace_back(unnumbered.int64(i, 1));
                ids.emplace_back(numberTitle(unnumbered.text(i, 2), frontier));
            }
            // Pages without rows leave the arrays empty. Nothing is updated then, but the pages
            // still count as numbered below.
            if (!ids.empty() &&
                !query("UPDATE result_rows r SET result_id = u.id "
                       "FROM unnest($3::integer[], $4::integer[], $5::bigint[]) AS u(page, rank, id) "
                       "WHERE r.run_id = $1 AND r.keyword_number = $2 AND r.page = u.page AND r.rank = u.rank",
                       PostgresParams().add(runId).add(frontier.keyword).addArray(pages).addArray(ranks).addArray(ids))
                     .ok())
                return Step::Failed;
            frontier.page = keyword.numberedPage = keyword.lastPage;
            m_titles->loadedTo = frontier;
        }
        // Set even when this keyword had nothing to number, so that the count carried over from
        // the keyword before is stored here as well.
        keyword.nextId = frontier.nextId;
        if ((step = writeKeyword(runId, frontier.keyword, keyword)) != Step::Ok) return step;
        // More pages may still come for this keyword, and their rows take their IDs before those
        // of any later keyword.
        if (!keyword.done) break;

        // The keyword is numbered to its end: numbering moves to the next.
        ++frontier.keyword;
        frontier.page = 0;
        m_titles->loadedTo = frontier;
        // Overwrites `keyword` with the next one's state. The next_id read with it is not used:
        // frontier.nextId runs on across keywords.
        if ((step = readKeyword(runId, frontier.keyword, keyword, found)) != Step::Ok) return step;
        // Past the last keyword. The place one beyond it is recorded below, and a later call that
        // starts there finds no keyword and has nothing to do.
        if (!found) break;
        // Numbering enters this keyword only now, so all its pages are still to be numbered.
        keyword.numberedPage = 0;
    }
    // The run's row needs a change only when numbering has moved to another keyword.
    if (frontier.keyword == frontierKeyword) return Step::Ok;
    return query("UPDATE runs SET numbered_keyword = $2 WHERE id = $1",
                 PostgresParams().add(runId).add(frontier.keyword))
                   .ok()
               ? Step::Ok
               : Step::Failed;
}

bool PostgresRunStore::commitPage(std::int64_t id, int keywordNumber, int page, const std::vector<PageRow>& rows,
                                  bool keywordDone, int tries) {
    std::lock_guard lock(m_mutex);
    // Rows are stored and numbered in rank order.
    std::vector<const PageRow*> ordered;
    // Pointers are sorted, so the caller's rows are neither copied nor moved.
    ordered.reserve(rows.size());
    for (const PageRow& row : rows) ordered.push_back(&row);
    std::sort(ordered.begin(), ordered.end(), [](const PageRow* a, const PageRow* b) { return a->rank < b->rank; });

    const auto keywordName = [&] {
        return "keyword " + std::to_string(keywordNumber) + " of run " + std::to_string(id);
    };
    return transact(Access::Write, "cannot commit a page", [&](bool) {
        // The run's row is locked first: one commit of a run at a time reads
        // and moves its numbering.
        PostgresResult run =
            query("SELECT numbered_keyword, COALESCE($2::bigint, " SERVER_NOW_MS ") FROM runs WHERE id = $1 "
                  "FOR NO KEY UPDATE",
                  PostgresParams().add(id).add(now()));
        // FOR NO KEY UPDATE shuts out other commits of this run but, unlike FOR UPDATE, not the
        // key-share locks that foreign-key checks take.
        if (!run.ok()) return Step::Failed;
        KeywordState keyword;
        bool found = false;
        // Without the run `found` stays false, so a missing run and a missing keyword end in the
        // same refusal.
        if (run.rows() == 1) {
            if (Step step = readKeyword(id, keywordNumber, keyword, found); step != Step::Ok) return step;
        }
        if (!found) return refuse("there is no " + keywordName());
        const std::int64_t frontierKeyword = run.int64(0, 0);
        const std::int64_t at = run.int64(0, 1);
        // Page 0 stands for no page at all: with keywordDone it marks a keyword as done without
        // storing anything, so it may not bring rows.
        if (page < 0 || (page == 0 && !rows.empty()))
            return refuse("page " + std::to_string(page) + " of " + keywordName() + " cannot hold rows");
        // Makes a repeated commit harmless: when the connection broke during COMMIT and the page
        // was stored after all, the rerun finds it at or below last_page and ends here.
        if (keyword.done || (page == 0 && !keywordDone) || (page > 0 && page <= keyword.lastPage))
            return Step::Ok;  // nothing to store: committed before, or the keyword is done
        // Keeps the pages without gaps: after page 3 only page 4 is accepted. claimKeyword() and
        // the numbering both take last_page to mean that every page up to it is stored.
        if (page > keyword.lastPage + 1)
            return refuse("page " + std::to_string(page) + " of " + keywordName() + " comes before page " +
                          std::to_string(keyword.lastPage + 1));

        // A page that comes right where numbering stands (the usual case when
        // a run is collected in order) is numbered as it is stored.
        const bool numberNow = frontierKeyword == keywordNumber && keyword.numberedPage == keyword.lastPage && page > 0;
        // Starts from the values just read under the run's lock; numberTitle() moves its nextId on
        // as rows are numbered.
        Frontier frontier{keywordNumber, keyword.numberedPage, keyword.nextId};
        if (numberNow) {
            if (Step step = loadNumberedTitles(id, frontier); step != Step::Ok) return step;
        }
        if (!ordered.empty()) {
            // One array for each column; the entries at one index make up a row. The whole page
            // goes in with one INSERT, however many rows it has.
            std::vector<std::optional<std::int64_t>> ranks, ids;
            std::vector<std::string_view> titles, urls, redirected;
            for (const PageRow* row : ordered) {
                ranks.emplace_back(row->rank);
                titles.emplace_back(row->title);
                urls.emplace_back(row->url);
                redirected.emplace_back(row->redirected ? "true" : "false");
                // NULL means not numbered yet, which is not the same as 0, a row whose title has
                // an ID already. advanceNumbering() replaces the NULL later.
                ids.push_back(numberNow ? std::optional<std::int64_t>(numberTitle(row->title, frontier))
                                        : std::nullopt);
            }
            PostgresResult inserted = query(
                "INSERT INTO result_rows (run_id, keyword_number, page, rank, title, url, collected_ms, result_id, "
                "redirected) SELECT $1, $2, $3, u.rank, u.title, u.url, $4, u.id, u.redirected "
                "FROM unnest($5::integer[], $6::text[], $7::text[], $8::bigint[], $9::boolean[]) "
                "AS u(rank, title, url, id, redirected)",
                PostgresParams()
                    .add(id)
                    .add(std::int64_t(keywordNumber))
                    .add(std::int64_t(page))
                    .add(at)
                    .addArray(ranks)
                    .addArray(titles)
                    .addArray(urls)
                    .addArray(ids)
                    .addArray(redirected));
            if (!inserted.ok()) return Step::Failed;
        }
        // A page without rows is committed as well, as NoResults, so that the keyword can go on to
        // the page after it.
        if (page > 0) {
            keyword.lastPage = page;
            const Step step = writePageOutcome(
                id, keywordNumber, page, rows.empty() ? PageOutcome::NoResults : PageOutcome::Results, {}, {}, tries);
            if (step != Step::Ok) return step;
        }
        keyword.done = keywordDone;
        // The rows are numbered already, so the place moves past this page together with
        // last_page, and the title set is marked as reaching just as far.
        if (numberNow) {
            frontier.page = keyword.numberedPage = page;
            keyword.nextId = frontier.nextId;
            m_titles->loadedTo = frontier;
        }
        // Has to come before advanceNumbering(), which reads the keyword from the database again
        // and would otherwise miss this page and the done mark.
        if (Step step = writeKeyword(id, keywordNumber, keyword); step != Step::Ok) return step;
        // Numbering can move on only from the keyword it stands at: to the next ones when this is
        // done, or over pages of its own still without IDs. A page of a later keyword ends here,
        // and its rows wait with a NULL ID.
        if (frontierKeyword == keywordNumber && (keyword.done || keyword.numberedPage < keyword.lastPage))
            return advanceNumbering(id, frontierKeyword);
        return Step::Ok;
    });
}

// --- rows ---

std::vector<StoredRow> PostgresRunStore::rows(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    std::vector<StoredRow> all;
    const bool ok = transact(Access::Read, "cannot read a run's rows", [&](bool) {
        all.clear();
        if (Step step = runExists(id); step != Step::Ok) return step;
        // The numbered rows in ID order, then those not numbered yet in key
        // order (a NULL ID sorts last).
        PostgresResult select =
            query("SELECT COALESCE(r.result_id, -1), r.title, r.url, k.text, r.keyword_number, r.page, r.rank, "
                  "r.collected_ms, r.redirected FROM result_rows r "
                  "JOIN keywords k ON k.run_id = r.run_id AND k.number = r.keyword_number "
                  "WHERE r.run_id = $1 AND (r.result_id > 0 OR r.result_id IS NULL) "
                  "ORDER BY r.result_id NULLS LAST, r.keyword_number, r.page, r.rank",
                  PostgresParams().add(id));
        // Rows with ID 0, repeats of a title already numbered, are left out by the WHERE clause
        // and do not reach the caller.
        if (!select.ok()) return Step::Failed;
        all.reserve(static_cast<std::size_t>(select.rows()));
        std::vector<StoredRow> unnumbered;
        for (int i = 0; i < select.rows(); ++i) {
            const std::int64_t rowId = select.int64(i, 0);
            // The query gives -1 for a NULL ID, so the sign parts the two kinds. The unnumbered
            // rows collect in a list of their own, still ordered by keyword, page and rank.
            StoredRow& row = rowId > 0 ? all.emplace_back() : unnumbered.emplace_back();
            row.id = rowId;
            row.title = select.text(i, 1);
            row.url = select.text(i, 2);
            row.keyword = select.text(i, 3);
            row.keywordNumber = static_cast<int>(select.int64(i, 4));
            row.page = static_cast<int>(select.int64(i, 5));
            row.rank = static_cast<int>(select.int64(i, 6));
            row.collectedMs = select.int64(i, 7);
            row.redirected = select.boolean(i, 8);
        }
        // Comes after the loop, when `all` holds every numbered row of the run.
        appendProvisionalRows(all, std::move(unnumbered));
        return Step::Ok;
    });
    if (!ok) all.clear();
    return all;
}

}  // namespace store
