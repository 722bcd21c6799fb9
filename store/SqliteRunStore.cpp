/*
 * Keeps collection runs in one SQLite file over a single connection: open() checks and migrates
 * the file, then prepareStatements() readies the SQL before the store is handed out. Operations on
 * an open store take m_mutex and run their work as a body inside transact(), which commits on
 * SQLITE_OK and rolls back on any other code. A busy database makes the body run again, so bodies
 * clear or reassign what they fill. commitPage() stores a page and moves the run's numbering on,
 * by itself or through advanceNumbering(). The file records where numbering stands; m_titles only
 * caches the titles numbered so far and can be dropped and read again.
 */
#include "store/SqliteRunStore.h"

#include "store/ProvisionalRows.h"
#include "store/ResultPlaces.h"
#include "store/SqliteSchema.h"
#include "store/SqliteStatement.h"
#include "store/TitleSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace store {
namespace {

// Used when open() is given an empty Clock. Start times and lease ends go into the file, so they
// must mean the same to another process and after a reboot, which a steady clock does not promise.
std::int64_t systemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// openConnection() switches extended result codes on, so a busy result can carry detail in its
// upper bits: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY. Comparing the whole
// code would miss such variants, and transact() would give up instead of trying again.
bool isBusy(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The inverse of runStateName(), found by trying the name of each state. Text that matches none
// reads as Failed. A state added to RunState has to be added to this list too, or its stored name
// would read back as Failed.
RunState parseRunState(const std::string& text) {
    for (RunState state :
         {RunState::Running, RunState::Finished, RunState::Stopped, RunState::Failed, RunState::Incomplete})
        if (text == runStateName(state)) return state;
    return RunState::Failed;
}

// Why the folder cannot take the store and its log files; empty when it can.
std::string folderProblem(const std::filesystem::path& folder) {
    std::error_code ec;
    // With the error code overload a failed lookup does not throw; it counts as no directory.
    if (!std::filesystem::is_directory(folder, ec)) return "the folder " + folder.string() + " does not exist";
    // Creating a file in a folder takes both write and search permission, hence the two bits.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + folder.string() + " is not writable (the store keeps its log files beside it)";
    return {};
}

// Opens the store file for reading and writing (creating it when `create`)
// and sets the connection up. Null on failure, `error` naming the file.
sqlite3* openConnection(const std::string& path, bool create, std::string& error) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own lock on the connection, as m_mutex keeps the threads apart.
    // Without CREATE, a file that vanished since open() looked at it is an error and not a new,
    // empty store.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and the message is on
        // it; db is null when there was no memory for one. Closing null does nothing, so both
        // cases can share the clean-up.
        error = path + " cannot be opened: " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    // Set before anything reads the file, so that the version check and the change of journal mode
    // below also wait for another process's lock.
    sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // Checked again on this connection before the first write, in case the
    // file changed since it was looked at.
    if (sqliteStoreVersion(db, path, error) < 0) {
        sqlite3_close(db);
        return nullptr;
    }
    // Write-ahead log: a commit appends to the log and needs no sync (the
    // log is synced at checkpoints), and readers never block the writer.
    // The page cache holds 512 KiB, not SQLite's 2 MiB: a run appends its
    // rows and reads them back once, so more would only hold pages a long
    // run never reads again; the system's file cache serves the rest.
    sqlite3_stmt* mode = nullptr;
    std::string journal;
    rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &mode, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(mode) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
        journal = text ? text : "";
    }
    // The column's text goes with the statement, so it was copied into `journal` first. Finalizing
    // null, after a failed prepare, does nothing.
    sqlite3_finalize(mode);
    // The three settings below last only as long as the connection and are made at every opening,
    // while the file itself remembers that it uses a write-ahead log.
    char* message = nullptr;
    bool ok = journal == "wal";
    if (!ok) {
        error = path + " cannot keep a write-ahead log: " + (journal.empty() ? sqlite3_errmsg(db) : journal);
    } else if (sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA cache_size = -512",
                            nullptr, nullptr, &message) != SQLITE_OK) {
        error = path + ": " + (message ? message : sqlite3_errmsg(db));
        ok = false;
    }
    // The message from sqlite3_exec is the caller's to free; it is null when nothing was reported,
    // and freeing null does nothing.
    sqlite3_free(message);
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace

// Every statement the store uses, prepared once.
struct SqliteRunStore::Statements {
    // BEGIN IMMEDIATE takes the write lock at once, so a competing writer is met at the start and
    // not halfway, when a read would have to turn into a write. A plain BEGIN lets the queries of
    // one read work on the same snapshot.
    SqliteStatement beginWrite, beginRead, commit, rollback;
    SqliteStatement insertRun, insertKeyword, selectRun, selectRunIds, selectKeywords, latestUnfinished, updateRunState,
        selectRunState, reopenKeywords, updateEngineProfile, updateOutput;
    // renewLease and releaseLease test the owner in their WHERE clause, so one statement both
    // checks the lease and changes it, and sqlite3_changes() tells whether the worker held it.
    SqliteStatement selectClaimable, countOpenKeywords, takeLease, renewLease, releaseLease;
    SqliteStatement runExists, updateNumberedKeyword, selectKeyword, selectKeywordToCommit, updateKeyword, insertRow,
        selectUnnumbered, updateRowId, selectNumberedTitles;
    // selectRows takes the rows with result_id above 0 and selectUnnumberedRows those where it is
    // NULL. Duplicates are stored with 0 and so come back from neither.
    SqliteStatement selectRows, selectUnnumberedRows;
    SqliteStatement upsertPage, markIncomplete, countMissing, selectPages, selectPlaces, addNote;
};

// Where a run's numbering stands: the rows before page `page` + 1 of
// keyword `keyword` are numbered, and `nextId` is the next ID to give.
struct SqliteRunStore::Frontier {
    // For example, {3, 2, 41} means that keywords 1 and 2 are numbered to their end, keyword 3 up
    // to page 2, and the next new title gets ID 41. The defaults describe a run with nothing
    // numbered.
    std::int64_t keyword = 1;
    std::int64_t page = 0;
    std::int64_t nextId = 1;

    // nextId is left out on purpose: the place alone says which rows' titles are known.
    bool samePlace(const Frontier& other) const { return keyword == other.keyword && page == other.page; }
    // Pages compare only within the same keyword, so {2, 9} comes before {3, 0}.
    bool before(const Frontier& other) const {
        return keyword < other.keyword || (keyword == other.keyword && page < other.page);
    }
};

// A row of keywords, as far as committing and numbering use it.
struct SqliteRunStore::KeywordState {
    std::int64_t lastPage = 0;
    bool done = false;
    // Pages numberedPage + 1 to lastPage are committed but wait for their turn. nextId counts over
    // the whole run and not within the keyword: when numbering enters a keyword, it goes on from
    // the value the one before ended with.
    std::int64_t numberedPage = 0;
    std::int64_t nextId = 1;
};

// Titles of one run's numbered rows up to `loadedTo`, kept between commits so that a page
// collected in order needs no read of the earlier ones. One run is held at a time, and work on
// another run replaces it. The set must not run ahead of what the file holds, which is why
// transact() drops it when a write fails.
struct SqliteRunStore::NumberedTitles {
    std::int64_t runId = 0;
    Frontier loadedTo;
    TitleSet titles;
};

// Works from checks that leave the file alone to steps that change it: path, folder, a read-only
// look, then the writing connection, the migration and the statements. Each failure returns null
// with `error` set. Until the store object exists, the connection has to be closed by hand on
// every way out.
std::unique_ptr<SqliteRunStore> SqliteRunStore::open(const std::string& path, std::string& error, Clock clock) {
    namespace fs = std::filesystem;
    error.clear();
    if (path.empty()) {
        error = "no store file given";
        return nullptr;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    const bool exists = fs::exists(status);
    // fs::status follows symbolic links, so a link to a regular file is accepted, while a folder,
    // pipe or device is refused.
    if (exists && !fs::is_regular_file(status)) {
        error = path + " is not a run store (not a file)";
        return nullptr;
    }
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as "runs.sqlite3" has an empty parent path, which stands for the current
    // folder.
    if (folder.empty()) folder = ".";
    // create_directories also returns false when the folder is there already, so only false
    // together with an error code is a failure.
    if (!exists && !fs::create_directories(folder, ec) && ec) {
        error = path + " cannot be created: the folder " + folder.string() + " cannot be made (" + ec.message() + ")";
        return nullptr;
    }
    // The log files live beside the store, so even reading needs the folder.
    if (const std::string problem = folderProblem(folder); !problem.empty()) {
        error = path + " cannot be used: " + problem;
        return nullptr;
    }
    if (exists) {
        // Checked through a read-only connection first: a file that is
        // refused is never opened for writing.
        if (!inspectSqliteStore(path, error)) return nullptr;
        // SQLite may open a write-protected file read-only without reporting an error, even when
        // asked for writing. The trouble would then show only at the first write.
        if (::access(path.c_str(), W_OK) != 0) {
            error = path + " cannot be used: it is read-only";
            return nullptr;
        }
    }

    sqlite3* db = openConnection(path, !exists, error);
    if (!db) return nullptr;
    if (!migrateSqliteStore(db, path, error)) {
        sqlite3_close(db);
        return nullptr;
    }
    // From here on the store owns the connection: if preparing fails, its destructor drops the
    // statements made so far and closes the connection. An empty `clock` is replaced here, so
    // m_clock can be called without a test.
    std::unique_ptr<SqliteRunStore> store(new SqliteRunStore(db, path, clock ? std::move(clock) : systemClockMs));
    if (!store->prepareStatements(error)) return nullptr;
    return store;
}

// Takes the connection over. The statements are still empty here and cannot be used before
// prepareStatements() has succeeded.
SqliteRunStore::SqliteRunStore(sqlite3* db, std::string path, Clock clock)
    : m_db(db), m_path(std::move(path)), m_clock(std::move(clock)), m_sql(std::make_unique<Statements>()) {}

SqliteRunStore::~SqliteRunStore() {
    m_sql.reset();  // statements first: a connection with statements does not close
    sqlite3_close(m_db);
}

bool SqliteRunStore::prepareStatements(std::string& error) {
    Statements& s = *m_sql;
    // A statement added to Statements has to be listed here as well, or it stays unprepared. The
    // bind() calls use the parameter numbers ?1, ?2 and so on, and the readers count the selected
    // columns from 0 in the order given, so a change to either needs the same change where the
    // statement is used. The state names written into the SQL have to match runStateName() and
    // pageOutcomeName().
    const std::pair<SqliteStatement*, const char*> all[] = {
        {&s.beginWrite, "BEGIN IMMEDIATE"},
        {&s.beginRead, "BEGIN"},
        {&s.commit, "COMMIT"},
        {&s.rollback, "ROLLBACK"},
        {&s.insertRun, "INSERT INTO runs (state, started_ms, pages, wait_seconds, site_root, engine_profile, output, "
                       "output_format, schedule) VALUES ('running', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
        {&s.insertKeyword, "INSERT INTO keywords (run_id, number, text) VALUES (?1, ?2, ?3)"},
        {&s.selectRun,
         "SELECT state, started_ms, ended_ms, pages, wait_seconds, site_root, engine_profile, output, output_format, "
         "schedule, notes FROM runs WHERE id = ?1"},
        {&s.addNote, "UPDATE runs SET notes = CASE WHEN notes = '' THEN ?2 ELSE notes || char(10) || ?2 END "
                     "WHERE id = ?1"},
        {&s.selectRunIds, "SELECT id FROM runs ORDER BY id DESC"},
        {&s.upsertPage, "INSERT INTO pages (run_id, keyword_number, page, outcome, reason, detail, tries) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (run_id, keyword_number, page) DO UPDATE "
                        "SET outcome = excluded.outcome, reason = excluded.reason, detail = excluded.detail, "
                        "tries = pages.tries + excluded.tries"},
        {&s.markIncomplete, "UPDATE keywords SET incomplete = 1 WHERE run_id = ?1 AND number = ?2"},
        {&s.countMissing, "SELECT outcome, count(*) FROM pages WHERE run_id = ?1 "
                          "AND outcome IN ('unrecognised', 'failed') GROUP BY outcome"},
        {&s.selectPages, "SELECT p.keyword_number, p.page, p.outcome, p.reason, p.detail, p.tries, "
                         "(SELECT count(*) FROM result_rows r WHERE r.run_id = p.run_id "
                         "AND r.keyword_number = p.keyword_number AND r.page = p.page) "
                         "FROM pages p WHERE p.run_id = ?1 ORDER BY p.keyword_number, p.page"},
        {&s.selectPlaces, "SELECT keyword_number, page, rank, url FROM result_rows WHERE run_id = ?1 "
                          "ORDER BY keyword_number, page, rank"},
        {&s.selectKeywords, "SELECT number, text, last_page, done, next_id, lease_owner, lease_until_ms, incomplete "
                            "FROM keywords WHERE run_id = ?1 ORDER BY number"},
        {&s.latestUnfinished, "SELECT id FROM runs WHERE state <> 'finished' ORDER BY id DESC LIMIT 1"},
        {&s.updateRunState, "UPDATE runs SET state = ?2, ended_ms = ?3 WHERE id = ?1"},
        {&s.selectRunState, "SELECT state FROM runs WHERE id = ?1"},
        {&s.reopenKeywords, "UPDATE keywords SET incomplete = 0 WHERE run_id = ?1 AND incomplete <> 0"},
        {&s.updateEngineProfile, "UPDATE runs SET engine_profile = ?2 WHERE id = ?1"},
        {&s.updateOutput, "UPDATE runs SET output = ?2, output_format = ?3 WHERE id = ?1"},
        {&s.selectClaimable,
         "SELECT number, last_page FROM keywords WHERE run_id = ?1 AND done = 0 AND incomplete = 0 "
         "AND (lease_owner IS NULL OR lease_until_ms < ?2 OR lease_owner = ?3) ORDER BY number LIMIT 1"},
        {&s.countOpenKeywords, "SELECT count(*) FROM keywords WHERE run_id = ?1 AND done = 0 AND incomplete = 0"},
        {&s.takeLease, "UPDATE keywords SET lease_owner = ?3, lease_until_ms = ?4 WHERE run_id = ?1 AND number = ?2"},
        {&s.renewLease,
         "UPDATE keywords SET lease_until_ms = ?4 WHERE run_id = ?1 AND number = ?2 AND lease_owner = ?3"},
        {&s.releaseLease, "UPDATE keywords SET lease_owner = NULL, lease_until_ms = 0 "
                          "WHERE run_id = ?1 AND number = ?2 AND lease_owner = ?3"},
        {&s.runExists, "SELECT 1 FROM runs WHERE id = ?1"},
        {&s.updateNumberedKeyword, "UPDATE runs SET numbered_keyword = ?2 WHERE id = ?1"},
        {&s.selectKeyword,
         "SELECT last_page, done, numbered_page, next_id FROM keywords WHERE run_id = ?1 AND number = ?2"},
        {&s.selectKeywordToCommit,
         "SELECT k.last_page, k.done, k.numbered_page, k.next_id, r.numbered_keyword FROM keywords k "
         "JOIN runs r ON r.id = k.run_id WHERE k.run_id = ?1 AND k.number = ?2"},
        {&s.updateKeyword, "UPDATE keywords SET last_page = ?3, done = ?4, numbered_page = ?5, next_id = ?6 "
                           "WHERE run_id = ?1 AND number = ?2"},
        {&s.insertRow,
         "INSERT INTO result_rows (run_id, keyword_number, page, rank, title, url, collected_ms, result_id, redirected) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
        {&s.selectUnnumbered,
         "SELECT page, rank, title FROM result_rows WHERE run_id = ?1 AND keyword_number = ?2 AND page > ?3 "
         "ORDER BY page, rank"},
        {&s.updateRowId,
         "UPDATE result_rows SET result_id = ?5 WHERE run_id = ?1 AND keyword_number = ?2 AND page = ?3 AND rank = ?4"},
        {&s.selectNumberedTitles, "SELECT keyword_number, page, title FROM result_rows "
                                  "WHERE run_id = ?1 AND keyword_number >= ?2 AND result_id > 0"},
        {&s.selectRows, "SELECT r.result_id, r.title, r.url, k.text, r.keyword_number, r.page, r.rank, r.collected_ms, "
                        "r.redirected "
                        "FROM result_rows r JOIN keywords k ON k.run_id = r.run_id AND k.number = r.keyword_number "
                        "WHERE r.run_id = ?1 AND r.result_id > 0 ORDER BY r.result_id"},
        {&s.selectUnnumberedRows,
         "SELECT -1, r.title, r.url, k.text, r.keyword_number, r.page, r.rank, r.collected_ms, r.redirected "
         "FROM result_rows r JOIN keywords k ON k.run_id = r.run_id AND k.number = r.keyword_number "
         "WHERE r.run_id = ?1 AND r.result_id IS NULL ORDER BY r.keyword_number, r.page, r.rank"},
    };
    // Runs after the migration, because preparing fails on a table or column that the file lacks.
    // Such a mismatch therefore shows when the store is opened and not in the middle of a run.
    for (const auto& [statement, sql] : all) {
        if (!statement->prepare(m_db, sql)) {
            error = m_path + ": cannot prepare \"" + sql + "\": " + sqlite3_errmsg(m_db);
            return false;
        }
    }
    return true;
}

std::string SqliteRunStore::location() const { return m_path; }

std::string SqliteRunStore::lastError() const {
    // Locked because an operation on another thread may be rewriting the text, and returned as a
    // copy for the same reason. A later success does not clear it, so it is meaningful only after
    // a call that reported failure.
    std::lock_guard lock(m_mutex);
    return m_error;
}

// Called inside a transaction body to tell a run that does not exist from one that has nothing to
// show, since a query on its keywords or rows returns no row in both cases. Gives SQLITE_OK,
// kRefused or SQLite's error.
int SqliteRunStore::requireRun(std::int64_t id) {
    SqliteStatement& exists = m_sql->runExists;
    exists.bind(1, id);
    const int rc = exists.step();
    // Reset before any return: a statement left standing on a row keeps its read going beyond the
    // commit. The other queries here follow the same rule.
    exists.reset();
    if (rc == SQLITE_DONE) return refuse("there is no run " + std::to_string(id));
    return rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// For requests that break a rule of the store, as opposed to errors of SQLite. The returned
// kRefused makes transact() roll back, keep this text and not try again.
int SqliteRunStore::refuse(const std::string& why) {
    m_error = m_path + ": " + why;
    return kRefused;
}

// Runs `body` between BEGIN and COMMIT, and from the start again when the database is busy. The
// caller holds m_mutex throughout, pauses included. As `body` may run several times, it must not
// build on what an earlier attempt left in captured variables.
template <typename Body>
bool SqliteRunStore::transact(Access access, const char* what, Body&& body) {
    // The deadline is looked at only between attempts, and an attempt can itself wait in SQLite's
    // busy handler, so a call may last longer than the constant says.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyTimeoutMs);
    for (int attempt = 0;; ++attempt) {
        int rc = (access == Access::Write ? m_sql->beginWrite : m_sql->beginRead).run();
        // A statement that ran to its end reports SQLITE_DONE, while a body reports success as
        // SQLITE_OK; hence the two different tests.
        if (rc == SQLITE_DONE) {
            rc = body();
            // A commit that fails as busy is not repeated alone: the rollback below undoes the
            // writes, and the whole body runs again.
            if (rc == SQLITE_OK && (rc = m_sql->commit.run()) == SQLITE_DONE) return true;
        }
        // Read before the rollback, which would replace the connection's message with its own.
        const std::string message = sqlite3_errmsg(m_db);
        // Autocommit is on when no transaction is open: BEGIN failed, or SQLite rolled back by
        // itself, as it may on a full disk. A ROLLBACK would then be an error of its own.
        if (!sqlite3_get_autocommit(m_db)) m_sql->rollback.run();
        // The body may have added titles whose rows have just been rolled back. If they stayed,
        // the next attempt would take its own new titles for duplicates and store them with ID 0.
        if (access == Access::Write) m_titles.reset();
        // kRefused is not an SQLite code and must not reach isBusy(), which looks only at the low
        // byte. The pause is 1 ms after the first attempt, 2 ms after the second, and at most 20
        // ms.
        if (rc != kRefused && isBusy(rc) && std::chrono::steady_clock::now() < deadline) {
            // SQLite's own busy handler has waited already; back off a little
            // longer each time so that competing writers spread out.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt + 1, 20)));
            continue;
        }
        // A refusal has already put its reason into m_error. Other failures name the file, the
        // operation and SQLite's message, in the form "runs.sqlite3: cannot commit a page:
        // database is locked".
        if (rc != kRefused) m_error = m_path + ": " + what + ": " + message;
        return false;
    }
}

// --- runs ---

std::optional<std::int64_t> SqliteRunStore::createRun(const RunSettings& settings) {
    std::lock_guard lock(m_mutex);
    std::int64_t id = 0;
    const bool ok = transact(Access::Write, "cannot create a run", [&] {
        Statements& s = *m_sql;
        s.insertRun.bind(1, m_clock())
            .bind(2, settings.pages)
            .bind(3, settings.waitSeconds)
            .bind(4, settings.siteRoot)
            .bind(5, settings.engineProfile)
            .bind(6, settings.output)
            .bind(7, settings.outputFormat)
            .bind(8, settings.schedule);
        if (int rc = s.insertRun.run(); rc != SQLITE_DONE) return rc;
        // Taken right after the insert into runs, because the keyword inserts that follow may
        // change the connection's last row ID.
        id = sqlite3_last_insert_rowid(m_db);
        // Numbers follow the order of the list from 1, so three keywords become 1, 2 and 3. They
        // are stored in the same transaction as the run, so no reader sees a run with part of its
        // keywords.
        std::int64_t number = 0;
        for (const std::string& keyword : settings.keywords) {
            s.insertKeyword.bind(1, id).bind(2, ++number).bind(3, keyword);
            if (int rc = s.insertKeyword.run(); rc != SQLITE_DONE) return rc;
        }
        return SQLITE_OK;
    });
    return ok ? std::optional<std::int64_t>(id) : std::nullopt;
}

// Fills `info` from three queries that agree with each other only because the caller runs them in
// one transaction. Returns kRefused for an unknown run.
int SqliteRunStore::loadRun(std::int64_t id, RunInfo& info) {
    SqliteStatement& run = m_sql->selectRun;
    run.bind(1, id);
    int rc = run.step();
    if (rc == SQLITE_ROW) {
        // Starts from an empty RunInfo, since a repeated attempt can get the same object again and
        // would otherwise append the keywords a second time.
        info = RunInfo();
        info.id = id;
        info.state = parseRunState(run.text(0));
        info.startedMs = run.int64(1);
        info.endedMs = run.int64(2);
        info.settings.pages = static_cast<int>(run.int64(3));
        info.settings.waitSeconds = static_cast<int>(run.int64(4));
        info.settings.siteRoot = run.text(5);
        info.settings.engineProfile = run.text(6);
        info.settings.output = run.text(7);
        info.settings.outputFormat = run.text(8);
        info.settings.schedule = run.text(9);
        info.notes = run.text(10);
    }
    run.reset();
    if (rc == SQLITE_DONE) return refuse("there is no run " + std::to_string(id));
    if (rc != SQLITE_ROW) return rc;

    SqliteStatement& keywords = m_sql->selectKeywords;
    keywords.bind(1, id);
    while ((rc = keywords.step()) == SQLITE_ROW) {
        info.settings.keywords.push_back(keywords.text(1));
        if (keywords.int64(3) != 0) ++info.keywordsDone;
        // IDs are given without gaps; the highest next ID is the run's.
        info.rows = std::max(info.rows, keywords.int64(4) - 1);
    }
    keywords.reset();
    if (rc != SQLITE_DONE) return rc;

    SqliteStatement& missing = m_sql->countMissing;
    missing.bind(1, id);
    // The query groups by outcome and admits only these two, so there is at most one row for each.
    // An outcome without pages has no row, and its count stays 0.
    while ((rc = missing.step()) == SQLITE_ROW) {
        const int count = static_cast<int>(missing.int64(1));
        if (pageOutcomeNamed(missing.text(0)) == PageOutcome::Unrecognised)
            info.unrecognisedPages = count;
        else
            info.failedPages = count;
    }
    missing.reset();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::optional<RunInfo> SqliteRunStore::run(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    RunInfo info;
    // An unknown run and a failed read both come back as nothing; lastError() tells them apart.
    if (!transact(Access::Read, "cannot read a run", [&] { return loadRun(id, info); })) return std::nullopt;
    return info;
}

std::vector<RunInfo> SqliteRunStore::runs() {
    std::lock_guard lock(m_mutex);
    std::vector<RunInfo> all;
    const bool ok = transact(Access::Read, "cannot list the runs", [&] {
        all.clear();
        // The numbers are read out completely before any run is loaded, so that a failure in
        // loadRun() cannot leave the list statement standing on a row.
        std::vector<std::int64_t> ids;
        SqliteStatement& list = m_sql->selectRunIds;
        int rc;
        while ((rc = list.step()) == SQLITE_ROW) ids.push_back(list.int64(0));
        list.reset();
        if (rc != SQLITE_DONE) return rc;
        for (std::int64_t id : ids) {
            if ((rc = loadRun(id, all.emplace_back())) != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    });
    if (!ok) all.clear();
    return all;
}

std::optional<std::int64_t> SqliteRunStore::latestUnfinishedRun() {
    std::lock_guard lock(m_mutex);
    std::optional<std::int64_t> id;
    transact(Access::Read, "cannot look for an unfinished run", [&] {
        // The query takes any state but finished, so a run that is still marked running is found
        // too.
        SqliteStatement& latest = m_sql->latestUnfinished;
        const int rc = latest.step();
        // Assigned anew on every attempt. To the caller, a query that failed looks the same as a
        // store without an unfinished run.
        id = rc == SQLITE_ROW ? std::optional<std::int64_t>(latest.int64(0)) : std::nullopt;
        latest.reset();
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    });
    return id;
}

bool SqliteRunStore::setRunState(std::int64_t id, RunState state) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot change a run's state", [&] {
        Statements& s = *m_sql;
        s.selectRunState.bind(1, id);
        int rc = s.selectRunState.step();
        // Read before the update below overwrites it, because reopening depends on the state the
        // run comes from. Marking a run as running while it already is leaves its incomplete
        // keywords closed.
        const bool wasRunning = rc == SQLITE_ROW && parseRunState(s.selectRunState.text(0)) == RunState::Running;
        s.selectRunState.reset();
        if (rc == SQLITE_DONE) return refuse("there is no run " + std::to_string(id));
        if (rc != SQLITE_ROW) return rc;
        // An end time of 0 stands for not ended. Every other state records the present time, also
        // when the run had ended before.
        s.updateRunState.bind(1, id)
            .bind(2, std::string_view(runStateName(state)))
            .bind(3, state == RunState::Running ? 0 : m_clock());
        if ((rc = s.updateRunState.run()) != SQLITE_DONE) return rc;
        // A run going on after it ended collects its incomplete keywords again.
        if (state == RunState::Running && !wasRunning) {
            // Clearing the mark is enough: last_page is untouched, so claimKeyword() hands the
            // keyword out from its missing page. The page's failed record stays until a later try
            // of that page replaces it.
            s.reopenKeywords.bind(1, id);
            if ((rc = s.reopenKeywords.run()) != SQLITE_DONE) return rc;
        }
        return SQLITE_OK;
    });
}

bool SqliteRunStore::setEngineProfile(std::int64_t id, const std::string& profileJson) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot change a run's engine profile", [&] {
        m_sql->updateEngineProfile.bind(1, id).bind(2, profileJson);
        if (int rc = m_sql->updateEngineProfile.run(); rc != SQLITE_DONE) return rc;
        // An UPDATE that matches no row still succeeds, so the change count is the only sign of an
        // unknown run. Writing the value a row already has counts as a change.
        return sqlite3_changes(m_db) == 1 ? SQLITE_OK : refuse("there is no run " + std::to_string(id));
    });
}

bool SqliteRunStore::addRunNote(std::int64_t id, const std::string& note) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot add to a run's notes", [&] {
        // The SQL itself appends to the text and puts a newline only between two notes. With no
        // separate read first, two processes adding notes at the same time both keep theirs.
        m_sql->addNote.bind(1, id).bind(2, note);
        if (int rc = m_sql->addNote.run(); rc != SQLITE_DONE) return rc;
        return sqlite3_changes(m_db) == 1 ? SQLITE_OK : refuse("there is no run " + std::to_string(id));
    });
}

bool SqliteRunStore::setRunOutput(std::int64_t id, const std::string& output, const std::string& format) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot change a run's output", [&] {
        // Both columns change in one statement, so a format never stays behind from an earlier
        // output.
        m_sql->updateOutput.bind(1, id).bind(2, output).bind(3, format);
        if (int rc = m_sql->updateOutput.run(); rc != SQLITE_DONE) return rc;
        return sqlite3_changes(m_db) == 1 ? SQLITE_OK : refuse("there is no run " + std::to_string(id));
    });
}

// --- keywords ---

std::vector<KeywordProgress> SqliteRunStore::progress(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    std::vector<KeywordProgress> all;
    const bool ok = transact(Access::Read, "cannot read a run's progress", [&] {
        all.clear();
        int rc = requireRun(id);
        if (rc != SQLITE_OK) return rc;
        SqliteStatement& keywords = m_sql->selectKeywords;
        keywords.bind(1, id);
        while ((rc = keywords.step()) == SQLITE_ROW) {
            KeywordProgress k;
            k.number = static_cast<int>(keywords.int64(0));
            k.lastPage = static_cast<int>(keywords.int64(2));
            k.done = keywords.int64(3) != 0;
            k.incomplete = keywords.int64(7) != 0;
            // Only a lease that has not lapsed holds the keyword.
            if (keywords.int64(6) >= m_clock()) {
                k.leaseOwner = keywords.text(5);
                k.leaseUntilMs = keywords.int64(6);
            }
            all.push_back(std::move(k));
        }
        keywords.reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    });
    if (!ok) all.clear();
    return all;
}

Claim SqliteRunStore::claimKeyword(std::int64_t id, const std::string& worker, std::int64_t leaseMs) {
    std::lock_guard lock(m_mutex);
    Claim claim;
    const bool ok = transact(Access::Write, "cannot claim a keyword", [&] {
        Statements& s = *m_sql;
        // One reading of the clock serves both the test for lapsed leases and the end of the new
        // lease.
        const std::int64_t now = m_clock();
        int rc = requireRun(id);
        if (rc != SQLITE_OK) return rc;

        // The search and the lease update happen under the write lock, so two workers cannot get
        // the same keyword. A lease of the same worker matches too, even while it is live, so a
        // worker that asks again under its old name need not wait for its own lease to lapse.
        s.selectClaimable.bind(1, id).bind(2, now).bind(3, worker);
        rc = s.selectClaimable.step();
        if (rc == SQLITE_ROW) {
            // A last page of 3 gives firstPage 4, and a keyword without committed pages, at 0,
            // gives 1.
            claim = {Claim::Claimed, static_cast<int>(s.selectClaimable.int64(0)),
                     static_cast<int>(s.selectClaimable.int64(1)) + 1};
        }
        s.selectClaimable.reset();
        if (rc == SQLITE_ROW) {
            s.takeLease.bind(1, id).bind(2, claim.keywordNumber).bind(3, worker).bind(4, now + leaseMs);
            rc = s.takeLease.run();
            return rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        if (rc != SQLITE_DONE) return rc;

        // Nothing could be claimed, so any keyword still open is under another worker's live
        // lease; a free or lapsed one would have been selected above. A count of 0 therefore means
        // that the run has no work left.
        s.countOpenKeywords.bind(1, id);
        rc = s.countOpenKeywords.step();
        const std::int64_t open = rc == SQLITE_ROW ? s.countOpenKeywords.int64(0) : 0;
        s.countOpenKeywords.reset();
        if (rc != SQLITE_ROW) return rc;
        claim = {open > 0 ? Claim::Waiting : Claim::AllDone, 0, 1};
        return SQLITE_OK;
    });
    // The default Claim has the status Failed. The body may have filled in a keyword before the
    // commit failed, and a worker given that claim would collect without holding a lease.
    if (!ok) claim = Claim();
    return claim;
}

bool SqliteRunStore::renewLease(std::int64_t id, int keywordNumber, const std::string& worker, std::int64_t leaseMs) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot renew a lease", [&] {
        // The new end is counted from now and not added to the old one, so renewing early does not
        // pile up time, and a shorter `leaseMs` brings the end forward.
        m_sql->renewLease.bind(1, id).bind(2, keywordNumber).bind(3, worker).bind(4, m_clock() + leaseMs);
        if (int rc = m_sql->renewLease.run(); rc != SQLITE_DONE) return rc;
        if (sqlite3_changes(m_db) == 1) return SQLITE_OK;
        return refuse(worker + " does not hold keyword " + std::to_string(keywordNumber) + " of run " +
                      std::to_string(id));
    });
}

bool SqliteRunStore::releaseKeyword(std::int64_t id, int keywordNumber, const std::string& worker) {
    std::lock_guard lock(m_mutex);
    return transact(Access::Write, "cannot release a keyword", [&] {
        // Clearing the owner makes the keyword claimable at once instead of when the lease runs
        // out. If another worker has taken it over, the owner no longer matches, and that worker's
        // lease stays as it is.
        m_sql->releaseLease.bind(1, id).bind(2, keywordNumber).bind(3, worker);
        if (int rc = m_sql->releaseLease.run(); rc != SQLITE_DONE) return rc;
        if (sqlite3_changes(m_db) == 1) return SQLITE_OK;
        return refuse(worker + " does not hold keyword " + std::to_string(keywordNumber) + " of run " +
                      std::to_string(id));
    });
}

bool SqliteRunStore::recordPageOutcome(std::int64_t id, int keywordNumber, int page, PageOutcome outcome,
                                       const std::string& reason, const std::string& detail, int tries) {
    std::lock_guard lock(m_mutex);
    // A completing outcome recorded here would call the page collected while neither its rows nor
    // the keyword's last page say so; that is the work of commitPage().
    if (completesPage(outcome)) {
        m_error = m_path + ": a collected page is committed, not recorded";
        return false;
    }
    return transact(Access::Write, "cannot record a page's outcome", [&] {
        KeywordState keyword;
        int rc = requireRun(id);
        if (rc != SQLITE_OK) return rc;
        rc = readKeyword(id, keywordNumber, keyword);
        if (rc == SQLITE_DONE)
            return refuse("there is no keyword " + std::to_string(keywordNumber) + " of run " + std::to_string(id));
        if (rc != SQLITE_ROW) return rc;
        // Only the page a keyword waits for: one committed since stays so.
        if (keyword.done || page != keyword.lastPage + 1) return SQLITE_OK;
        // With last page 3, only page 4 gets this far. A late failure report for page 3, which
        // another worker may have committed in the meantime, leaves the stored outcome alone.
        if ((rc = writePageOutcome(id, keywordNumber, page, outcome, reason, detail, tries)) != SQLITE_OK) return rc;
        // Without this mark claimKeyword() would hand out the same failing page again and again.
        // The lease is not touched here; releasing it is a separate call.
        m_sql->markIncomplete.bind(1, id).bind(2, keywordNumber);
        rc = m_sql->markIncomplete.run();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    });
}

std::vector<PageRecord> SqliteRunStore::pages(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    std::vector<PageRecord> all;
    const bool ok = transact(Access::Read, "cannot read a run's pages", [&] {
        all.clear();
        int rc = requireRun(id);
        if (rc != SQLITE_OK) return rc;
        SqliteStatement& select = m_sql->selectPages;
        select.bind(1, id);
        while ((rc = select.step()) == SQLITE_ROW) {
            PageRecord& p = all.emplace_back();
            p.keywordNumber = static_cast<int>(select.int64(0));
            p.page = static_cast<int>(select.int64(1));
            p.outcome = pageOutcomeNamed(select.text(2));
            p.reason = select.text(3);
            p.detail = select.text(4);
            p.tries = static_cast<int>(select.int64(5));
            // Counted from result_rows at each read, duplicates included, so the number can be
            // higher than that of the page's numbered rows.
            p.rows = static_cast<int>(select.int64(6));
        }
        select.reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    });
    if (!ok) all.clear();
    return all;
}

bool SqliteRunStore::forEachResult(std::int64_t id, const std::function<void(const ResultPlace&)>& visit) {
    // The results are gathered here under the lock and visited after the lock and the transaction
    // have ended. A visitor called earlier that uses the store would ask for m_mutex while its own
    // thread holds it. It also means that `visit` is not called at all when the read fails.
    ResultPlaces places;
    {
        std::lock_guard lock(m_mutex);
        const bool ok = transact(Access::Read, "cannot read a run's results", [&] {
            // Drops what an attempt that is being repeated had gathered, which would otherwise be
            // visited twice.
            places.clear();
            int rc = requireRun(id);
            if (rc != SQLITE_OK) return rc;
            SqliteStatement& select = m_sql->selectPlaces;
            select.bind(1, id);
            while ((rc = select.step()) == SQLITE_ROW)
                places.add(static_cast<int>(select.int64(0)), static_cast<int>(select.int64(1)),
                           static_cast<int>(select.int64(2)), select.textView(3));
            select.reset();
            return rc == SQLITE_DONE ? SQLITE_OK : rc;
        });
        if (!ok) return false;
    }
    places.visit(visit);
    return true;
}

// --- pages ---

// SQLITE_ROW with `state` filled, SQLITE_DONE when the run has no such
// keyword, or an error.
int SqliteRunStore::readKeyword(std::int64_t runId, std::int64_t number, KeywordState& state) {
    SqliteStatement& select = m_sql->selectKeyword;
    select.bind(1, runId).bind(2, number);
    const int rc = select.step();
    // `state` is left as it was when no row came, so callers look at the result code before they
    // use it.
    if (rc == SQLITE_ROW) state = {select.int64(0), select.int64(1) != 0, select.int64(2), select.int64(3)};
    select.reset();
    return rc;
}

int SqliteRunStore::writePageOutcome(std::int64_t runId, std::int64_t number, std::int64_t page, PageOutcome outcome,
                                     const std::string& reason, const std::string& detail, int tries) {
    // A page has one row in pages, which a further try updates: outcome, reason and detail are
    // replaced, tries are added up. A page recorded as failed after 3 tries and then committed
    // after 1 more has 4 tries and no reason.
    SqliteStatement& upsert = m_sql->upsertPage;
    upsert.bind(1, runId).bind(2, number).bind(3, page).bind(4, std::string_view(pageOutcomeName(outcome)));
    upsert.bind(5, reason).bind(6, detail).bind(7, std::int64_t(tries));
    const int rc = upsert.run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Overwrites all four columns, so `state` has to come from a read in the same transaction; an
// older copy would take back progress made since. The lease and the incomplete mark are not part
// of it.
int SqliteRunStore::writeKeyword(std::int64_t runId, std::int64_t number, const KeywordState& state) {
    SqliteStatement& update = m_sql->updateKeyword;
    update.bind(1, runId).bind(2, number).bind(3, state.lastPage).bind(4, state.done ? 1 : 0);
    update.bind(5, state.numberedPage).bind(6, state.nextId);
    const int rc = update.run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Makes the titles of the run's numbered rows as far as `frontier` (the
// file's) known.
int SqliteRunStore::loadNumberedTitles(std::int64_t runId, const Frontier& frontier) {
    // The usual case when one process collects in order: the previous commit left the set exactly
    // at this place, so nothing is read.
    if (m_titles && m_titles->runId == runId && m_titles->loadedTo.samePlace(frontier)) return SQLITE_OK;
    // Loading only adds titles, so a set that belongs to another run, or reaches further than the
    // file does, has to be started afresh. A set that is merely behind is kept, and the query
    // below catches up with what was numbered elsewhere.
    if (!m_titles || m_titles->runId != runId || frontier.before(m_titles->loadedTo)) {
        m_titles = std::make_unique<NumberedTitles>();
        m_titles->runId = runId;
    }
    // Numbering only moves on: the rows numbered since are those after the
    // place the titles were loaded to.
    const Frontier from = m_titles->loadedTo;
    SqliteStatement& select = m_sql->selectNumberedTitles;
    // The query takes rows with an ID above 0. A duplicate can be left out because its title is
    // known from the row that got the ID.
    select.bind(1, runId).bind(2, from.keyword);
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        // The query filters by keyword but not by page. Loaded to {3, 2}, it returns keyword 3
        // from its start; pages 1 and 2 are known and skipped, and page 3 and later ones are
        // taken.
        if (select.int64(0) == from.keyword && select.int64(1) <= from.page) continue;
        m_titles->titles.insert(select.text(2));
    }
    select.reset();
    if (rc != SQLITE_DONE) {
        // A set with titles missing would give a repeated title a second ID, so it is dropped and
        // built again at the next need.
        m_titles.reset();
        return rc;
    }
    m_titles->loadedTo = frontier;
    return SQLITE_OK;
}

// The ID of the next row in numbering order, whose title is `title`: 0 when
// a numbered row of the run has it already, else the next ID.
std::int64_t SqliteRunStore::numberTitle(const std::string& title, Frontier& frontier) {
    // nextId moves on only for a new title, so IDs have no gaps: with nextId 7, the titles A, B, A
    // get 7, 8 and 0. This holds only if m_titles has been loaded up to this row and rows come in
    // keyword, page and rank order.
    return m_titles->titles.insert(title) ? frontier.nextId++ : 0;
}

// Numbers the committed rows of the run from keyword `frontierKeyword` (where
// numbering stands) on, as far as every earlier keyword is done, and records
// where it then stands.
int SqliteRunStore::advanceNumbering(std::int64_t runId, std::int64_t frontierKeyword) {
    Statements& s = *m_sql;
    KeywordState keyword;
    int rc = readKeyword(runId, frontierKeyword, keyword);
    if (rc == SQLITE_DONE) return SQLITE_OK;  // every keyword is numbered
    if (rc != SQLITE_ROW) return rc;
    Frontier frontier{frontierKeyword, keyword.numberedPage, keyword.nextId};
    // When commitPage() has just numbered a page itself, m_titles already stands at this place and
    // nothing is read.
    if ((rc = loadNumberedTitles(runId, frontier)) != SQLITE_OK) return rc;

    struct Unnumbered {
        std::int64_t page, rank;
        std::string title;
    };
    std::vector<Unnumbered> rows;
    // Each round numbers the waiting pages of one keyword and goes on only if that keyword is
    // done. Say keyword 1 has just ended, while other workers have committed all of keyword 2 and
    // two pages of keyword 3: the rounds number keyword 2, then those two pages, and stop at
    // keyword 3, which is still open.
    for (;;) {
        if (keyword.lastPage > keyword.numberedPage) {
            // The rows are read out before any is updated, because SQLite does not define what a
            // running query returns from a table that is being changed.
            rows.clear();
            s.selectUnnumbered.bind(1, runId).bind(2, frontier.keyword).bind(3, keyword.numberedPage);
            while ((rc = s.selectUnnumbered.step()) == SQLITE_ROW)
                rows.push_back({s.selectUnnumbered.int64(0), s.selectUnnumbered.int64(1), s.selectUnnumbered.text(2)});
            s.selectUnnumbered.reset();
            if (rc != SQLITE_DONE) return rc;
            for (const Unnumbered& row : rows) {
                s.updateRowId.bind(1, runId).bind(2, frontier.keyword).bind(3, row.page).bind(4, row.rank);
                // A duplicate gets 0 and not NULL, so it counts as dealt with and does not come
                // back among the unnumbered rows.
                s.updateRowId.bind(5, numberTitle(row.title, frontier));
                if ((rc = s.updateRowId.run()) != SQLITE_DONE) return rc;
            }
            // Set from lastPage and not from the last row seen, so that pages without results
            // count as numbered as well.
            frontier.page = keyword.numberedPage = keyword.lastPage;
            m_titles->loadedTo = frontier;
        }
        // Written even if there was nothing to number. A keyword entered before its first page is
        // committed receives the run's next ID this way, and commitPage() goes on from it.
        keyword.nextId = frontier.nextId;
        if ((rc = writeKeyword(runId, frontier.keyword, keyword)) != SQLITE_OK) return rc;
        if (!keyword.done) break;

        // The keyword is numbered to its end: numbering moves to the next.
        ++frontier.keyword;
        frontier.page = 0;
        // The new place has no numbered rows before it that the set lacks. Without this step the
        // next commit would find a different place and read titles again.
        m_titles->loadedTo = frontier;
        rc = readKeyword(runId, frontier.keyword, keyword);
        // There is no keyword after the last. For a run of three, numbered_keyword then becomes 4,
        // a place that no page commit matches.
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return rc;
        // Numbering enters the keyword before its first page. The next ID just read for it is
        // passed over, since frontier.nextId carries on from the keyword before.
        keyword.numberedPage = 0;
    }
    if (frontier.keyword == frontierKeyword) return SQLITE_OK;
    s.updateNumberedKeyword.bind(1, runId).bind(2, frontier.keyword);
    rc = s.updateNumberedKeyword.run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool SqliteRunStore::commitPage(std::int64_t id, int keywordNumber, int page, const std::vector<PageRow>& rows,
                                bool keywordDone, int tries) {
    std::lock_guard lock(m_mutex);
    // Rows are stored and numbered in rank order.
    std::vector<const PageRow*> ordered;
    // Sorting pointers leaves the caller's rows as they are and copies no texts. `rows` outlives
    // the transaction, repeated attempts included.
    ordered.reserve(rows.size());
    for (const PageRow& row : rows) ordered.push_back(&row);
    std::sort(ordered.begin(), ordered.end(), [](const PageRow* a, const PageRow* b) { return a->rank < b->rank; });

    const auto keywordName = [&] {
        return "keyword " + std::to_string(keywordNumber) + " of run " + std::to_string(id);
    };
    return transact(Access::Write, "cannot commit a page", [&] {
        Statements& s = *m_sql;
        // The keyword's progress, and where the run's numbering stands.
        KeywordState keyword;
        SqliteStatement& select = s.selectKeywordToCommit;
        select.bind(1, id).bind(2, keywordNumber);
        int rc = select.step();
        if (rc == SQLITE_ROW) keyword = {select.int64(0), select.int64(1) != 0, select.int64(2), select.int64(3)};
        const std::int64_t frontierKeyword = rc == SQLITE_ROW ? select.int64(4) : 0;
        select.reset();
        if (rc == SQLITE_DONE) return refuse("there is no " + keywordName());
        if (rc != SQLITE_ROW) return rc;
        // The order of these checks matters. Rows on page 0 or a negative page are refused
        // whatever the keyword's state; next, a repeated commit succeeds without a change, so a
        // worker unsure whether its commit went through can send it again; only then is a gap
        // refused.
        if (page < 0 || (page == 0 && !rows.empty()))
            return refuse("page " + std::to_string(page) + " of " + keywordName() + " cannot hold rows");
        if (keyword.done || (page == 0 && !keywordDone) || (page > 0 && page <= keyword.lastPage))
            return SQLITE_OK;  // nothing to store: committed before, or the keyword is done
        // With last page 3, page 4 goes on and page 5 is refused. Claiming and numbering both rely
        // on pages 1 to last_page being there without a gap.
        if (page > keyword.lastPage + 1)
            return refuse("page " + std::to_string(page) + " of " + keywordName() + " comes before page " +
                          std::to_string(keyword.lastPage + 1));

        // A page that comes right where numbering stands (the usual case when
        // a run is collected in order) is numbered as it is stored.
        const bool numberNow = frontierKeyword == keywordNumber && keyword.numberedPage == keyword.lastPage && page > 0;
        // Has a use only when the page is numbered now. Otherwise its rows are stored without an
        // ID and wait for advanceNumbering().
        Frontier frontier{keywordNumber, keyword.numberedPage, keyword.nextId};
        // Has to come before the first row, because numberTitle() decides by m_titles whether a
        // title is new.
        if (numberNow && (rc = loadNumberedTitles(id, frontier)) != SQLITE_OK) return rc;
        // One reading of the clock, so all rows of a page carry the same time.
        const std::int64_t now = m_clock();
        for (const PageRow* row : ordered) {
            s.insertRow.bind(1, id).bind(2, keywordNumber).bind(3, page).bind(4, row->rank);
            s.insertRow.bindUnowned(5, row->title).bindUnowned(6, row->url).bind(7, now);
            s.insertRow.bind(9, std::int64_t(row->redirected ? 1 : 0));
            // Rows come in rank order, so of two equal titles on a page the one with the lower
            // rank gets the ID. For a page not numbered now, result_id has to stay NULL, as that
            // is how its rows are found later.
            if (numberNow) s.insertRow.bind(8, numberTitle(row->title, frontier));
            if ((rc = s.insertRow.run()) != SQLITE_DONE) return rc;
        }
        // Page 0 only closes the keyword: it gets no entry in pages and leaves the last page as it
        // was.
        if (page > 0) {
            keyword.lastPage = page;
            rc = writePageOutcome(id, keywordNumber, page, rows.empty() ? PageOutcome::NoResults : PageOutcome::Results,
                                  {}, {}, tries);
            if (rc != SQLITE_OK) return rc;
        }
        // Cannot reopen a keyword, since one that was already done has returned above.
        keyword.done = keywordDone;
        if (numberNow) {
            frontier.page = keyword.numberedPage = page;
            keyword.nextId = frontier.nextId;
            // Moves along with the file, so that the next page in order finds the titles loaded.
            // If the transaction still fails after this, transact() discards the set.
            m_titles->loadedTo = frontier;
        }
        // Comes before advanceNumbering(), which reads the keyword's state back from the file and
        // would otherwise miss this page.
        if ((rc = writeKeyword(id, keywordNumber, keyword)) != SQLITE_OK) return rc;
        // Numbering can move further in two cases: this keyword has ended, so pages of later
        // keywords may be waiting, or it still holds pages that were stored without IDs.
        if (frontierKeyword == keywordNumber && (keyword.done || keyword.numberedPage < keyword.lastPage))
            return advanceNumbering(id, frontierKeyword);
        return SQLITE_OK;
    });
}

// --- rows ---

std::vector<StoredRow> SqliteRunStore::rows(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    std::vector<StoredRow> all;
    const bool ok = transact(Access::Read, "cannot read a run's rows", [&] {
        all.clear();
        int rc = requireRun(id);
        if (rc != SQLITE_OK) return rc;
        std::vector<StoredRow> unnumbered;
        // Both queries return the same nine columns in the same order, so one loop reads both; an
        // unnumbered row carries -1 as its ID. Since they share a transaction, a page numbered by
        // another process in between cannot appear in both lists or in neither.
        for (auto [select, into] :
             {std::pair(&m_sql->selectRows, &all), std::pair(&m_sql->selectUnnumberedRows, &unnumbered)}) {
            select->bind(1, id);
            while ((rc = select->step()) == SQLITE_ROW) {
                StoredRow& row = into->emplace_back();
                row.id = select->int64(0);
                row.title = select->text(1);
                row.url = select->text(2);
                row.keyword = select->text(3);
                row.keywordNumber = static_cast<int>(select->int64(4));
                row.page = static_cast<int>(select->int64(5));
                row.rank = static_cast<int>(select->int64(6));
                row.collectedMs = select->int64(7);
                row.redirected = select->int64(8) != 0;
            }
            select->reset();
            if (rc != SQLITE_DONE) return rc;
        }
        // Needs both lists complete: the provisional IDs go on from the numbered rows, and the
        // titles of those rows decide which later ones are duplicates.
        appendProvisionalRows(all, std::move(unnumbered));
        return SQLITE_OK;
    });
    // A read that failed partway may have left rows behind; the caller gets none instead of an
    // incomplete run.
    if (!ok) all.clear();
    return all;
}

}  // namespace store
