#pragma once
// RunStore: where every collection run is kept, so that nothing collected is
// lost and a run can go on where it stopped. One interface; the SQLite store
// (a file, the default) and the PostgreSQL store (a server shared by several
// machines) implement it. No SQL lives outside this layer.
//
// What a store holds:
//   - runs, numbered 1, 2, 3 ... within the store: state, start and end time,
//     and the settings a run was started with (keywords, pages per keyword,
//     page wait, search site root, engine profile);
//   - each keyword's progress: the last page committed, whether the keyword
//     is done, and the lease of the worker that holds it;
//   - every result found on a committed page, keyed by (run, keyword number,
//     page, rank), with its title, address, the time it was collected and,
//     once numbered, its ID.
//
// Pages are committed whole: a page's rows and the mark that says the page is
// done go in one transaction, so after any crash a store holds whole pages
// only, and a page committed twice is stored once.
//
// Page outcomes. Every page a run reads ends in an outcome the store keeps:
// `results` and `no_results` complete a page (commitPage); `unrecognised` (the
// page loaded but the result pattern found nothing) and `failed` (with a
// reason) do not (recordPageOutcome). A keyword with such a page is
// incomplete: it is not done, and no worker claims it again until the run is
// resumed, which then collects it from that page on. A run whose keywords are
// all done or incomplete ends `incomplete` when any is incomplete.
//
// IDs and de-duplication. A run's rows are numbered in keyword order (keyword
// number, page, rank): the first row with a title gets the next ID, a later
// row with the same title is a duplicate (ID 0) and is never exported.
// Numbering runs inside commitPage over every page whose predecessors are all
// committed, so a run collected in order is numbered as it goes, and one
// collected by several workers out of order ends with exactly the same IDs.
//
// Leases. A worker claims a keyword before it collects it and holds it by a
// lease that it renews; a lapsed lease lets another worker take the keyword
// over at its first page not committed.
//
// Texts are UTF-8. Times are milliseconds since 1970 (UTC). Every operation is
// safe to call from several threads; failures are values, and lastError()
// then says what went wrong, naming the store.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

enum class RunState { Running, Finished, Stopped, Failed, Incomplete };

// "running", "finished", "stopped", "failed", "incomplete".
const char* runStateName(RunState state);

// How a page of a run ended.
enum class PageOutcome {
    Results,       // the result pattern matched
    NoResults,     // the page says there are none (or the keyword is empty)
    Unrecognised,  // the page loaded, but the pattern found nothing on it
    Failed,        // the page could not be read; the reason says why
};

// "results", "no_results", "unrecognised", "failed".
const char* pageOutcomeName(PageOutcome outcome);
// The outcome of a name; Failed for any other text.
PageOutcome pageOutcomeNamed(const std::string& name);
// Whether a page with this outcome is collected.
inline bool completesPage(PageOutcome outcome) {
    return outcome == PageOutcome::Results || outcome == PageOutcome::NoResults;
}

// The outcome a page of a run has now (the latest of its tries).
struct PageRecord {
    int keywordNumber = 0;
    int page = 0;
    PageOutcome outcome = PageOutcome::Failed;
    std::string reason;  // for a failed page: unreachable, http_status, timeout, tab_crashed, empty
    std::string detail;  // what the browser said ("net::ERR_CONNECTION_REFUSED", "503"); may be empty
    int tries = 0;       // every time the page was loaded, over every session of the run
    int rows = 0;        // rows stored for it
};

struct RunSettings {
    std::vector<std::string> keywords;  // in order; keyword number = index + 1
    int pages = 10;                     // pages per keyword
    int waitSeconds = 5;                // wait between pages
    std::string siteRoot;               // the search site root the run used
    std::string engineProfile;          // the engine profile's JSON; empty: the built-in one
    std::string output;                 // where its rows are written when it ends; empty: nowhere
    std::string outputFormat;           // "csv" or "jsonl" (empty: as the output's name says)
    std::string schedule;               // the schedule that started the run; empty: started by hand
};

struct RunInfo {
    std::int64_t id = 0;
    RunState state = RunState::Running;
    std::int64_t startedMs = 0;
    std::int64_t endedMs = 0;  // 0 while running
    RunSettings settings;
    int keywordsDone = 0;
    std::int64_t rows = 0;      // numbered rows (duplicates not counted)
    int unrecognisedPages = 0;  // pages the result pattern found nothing on, not collected since
    int failedPages = 0;        // pages that failed, not collected since
    std::string notes;          // what happened around the run (a notice not sent), a line each

    // Pages not collected: failed or unrecognised.
    int missingPages() const { return unrecognisedPages + failedPages; }
};

struct KeywordProgress {
    int number = 0;    // 1-based
    int lastPage = 0;  // last page committed; 0 for none
    bool done = false;
    bool incomplete = false;        // a page after lastPage failed or was unrecognised
    std::string leaseOwner;         // the worker whose lease holds it now; empty when none does
    std::int64_t leaseUntilMs = 0;  // when that lease lapses
};

// One result of a page as the collector found it: its title and address
// exactly as the page has them.
struct PageRow {
    int rank = 0;  // 1-based position among the page's results
    std::string title;
    std::string url;
    // The address is the target a redirect page named (the window's table
    // shows it with its commas; other addresses show them full-width).
    bool redirected = false;
};

// A stored row.
struct StoredRow {
    std::int64_t id = 0;  // its ID; 0 for a duplicate, -1 while not numbered
    // The ID is not yet the row's own: a page before it is missing, so the
    // numbering may move when that page comes in.
    bool provisional = false;
    std::string title;
    std::string url;
    bool redirected = false;  // see PageRow
    std::string keyword;
    int keywordNumber = 0;
    int page = 0;
    int rank = 0;
    std::int64_t collectedMs = 0;
};

// Where a result stood on its page, duplicates included: what a rank
// position counts.
struct ResultPlace {
    int keywordNumber = 0;
    int page = 0;
    int rank = 0;
    std::string_view url;  // valid during the visit only
};

struct Claim {
    enum Status {
        Claimed,  // `keywordNumber` is this worker's; start at `firstPage`
        Waiting,  // every keyword left is held by another worker's live lease
        AllDone,  // every keyword of the run is done or incomplete
        Failed,   // the store could not be asked (lastError)
    };
    Status status = Failed;
    int keywordNumber = 0;
    int firstPage = 1;  // the first page not committed
};

class RunStore {
public:
    virtual ~RunStore() = default;

    // Where the store is (a file path, or the server address without its
    // password), for messages.
    virtual std::string location() const = 0;
    // What the last failed operation ran into; names the store.
    virtual std::string lastError() const = 0;

    // --- runs ---
    // A new running run; its number, or nothing.
    virtual std::optional<std::int64_t> createRun(const RunSettings& settings) = 0;
    virtual std::optional<RunInfo> run(std::int64_t id) = 0;
    // Every run, newest first. Empty also on failure (lastError says).
    virtual std::vector<RunInfo> runs() = 0;
    // The newest run that is not finished, if any.
    virtual std::optional<std::int64_t> latestUnfinishedRun() = 0;
    // Ends a run in `state` (stopped, failed, incomplete or finished) and
    // records the end time; `running` marks it running again and clears the
    // end. A run that had ended and runs again (a resume) has its incomplete
    // keywords open again, so that their missing pages are collected.
    virtual bool setRunState(std::int64_t id, RunState state) = 0;
    // Replaces the engine profile the run goes on with (its JSON; empty: the
    // built-in one).
    virtual bool setEngineProfile(std::int64_t id, const std::string& profileJson) = 0;
    // Adds a line to the run's notes (what happened around it that its rows
    // and pages do not show, such as a notice that could not be sent).
    virtual bool addRunNote(std::int64_t id, const std::string& note) = 0;
    // Replaces where the run's rows are written when it ends.
    virtual bool setRunOutput(std::int64_t id, const std::string& output, const std::string& format) = 0;

    // --- keywords ---
    virtual std::vector<KeywordProgress> progress(std::int64_t id) = 0;
    // The next keyword to collect for `worker`: the lowest-numbered keyword
    // that is neither done nor incomplete and whose lease is free, lapsed or
    // already the worker's. The lease runs `leaseMs` from now.
    virtual Claim claimKeyword(std::int64_t id, const std::string& worker, std::int64_t leaseMs) = 0;
    // Extends the worker's lease; false when the worker no longer holds it
    // (a lapsed lease that nobody took over is still the worker's).
    virtual bool renewLease(std::int64_t id, int keywordNumber, const std::string& worker, std::int64_t leaseMs) = 0;
    // Gives the keyword up (its committed pages stay).
    virtual bool releaseKeyword(std::int64_t id, int keywordNumber, const std::string& worker) = 0;

    // --- pages ---
    // Stores the page's rows and marks the page committed, in one
    // transaction; `keywordDone` also marks the keyword done (its last page,
    // or a page that ends it). The page's outcome becomes `results`, or
    // `no_results` without rows; `tries` adds to its tries. Page 0 with no
    // rows marks a keyword done without pages. A page already committed, or
    // any page of a keyword that is done, is not stored again (and the call
    // succeeds); a page after the next one to commit is refused. Numbers
    // every row whose turn has come.
    virtual bool commitPage(std::int64_t id, int keywordNumber, int page, const std::vector<PageRow>& rows,
                            bool keywordDone, int tries = 1) = 0;

    // Records that page `page` of keyword `keywordNumber` ended unrecognised
    // or failed (`reason`, `detail`) after `tries` more tries, and marks the
    // keyword incomplete. Only the next page to commit of a keyword that is
    // not done can be recorded so (others succeed unchanged).
    virtual bool recordPageOutcome(std::int64_t id, int keywordNumber, int page, PageOutcome outcome,
                                   const std::string& reason, const std::string& detail, int tries) = 0;

    // Every page of the run with an outcome, in keyword and page order.
    virtual std::vector<PageRecord> pages(std::int64_t id) = 0;

    // --- rows ---
    // The rows of a run in ID order, duplicates left out. Rows after a page
    // that is missing are not numbered yet: they follow with provisional IDs
    // that go on from the numbered ones, in keyword, page and rank order,
    // titles seen before left out as duplicates (what the run's IDs will be
    // once the missing pages turn out to hold no new titles).
    virtual std::vector<StoredRow> rows(std::int64_t id) = 0;

    // Every result stored for run `id`, duplicates included, in keyword, page
    // and rank order, handed to `visit` one by one after the read (so `visit`
    // may use the store). False when the run cannot be read (lastError).
    virtual bool forEachResult(std::int64_t id, const std::function<void(const ResultPlace&)>& visit) = 0;
};

// Why openStore failed.
enum class OpenFailure {
    None,
    // The location cannot be used as a store: not a store, damaged, written
    // by a newer version, a bad address, a database or user the server
    // refuses, a file that cannot be created.
    Unusable,
    // The server cannot be reached (down, restarting, no route, nothing on
    // that port); the same location may work later.
    Unreachable,
};

// Opens the store at `location`: a "postgresql://" or "postgres://" address,
// or a file path (created with its folder when missing). A file or database
// that is not a store, a damaged store or one written by a newer version of
// the program is refused and left untouched; an older store is brought up to
// date; a database without a store gets one. An unreachable server fails at
// once (after the connect time-out). On failure `error` says why, naming the
// store (an address without its password), and `failure` what kind of
// failure it was.
// How a location without a store is taken.
enum class OpenMode {
    CreateIfMissing,  // it gets one
    ExistingOnly,     // it is refused (Unusable): "no run store at ..."
};

std::unique_ptr<RunStore> openStore(const std::string& location, std::string& error, OpenFailure& failure,
                                    OpenMode mode = OpenMode::CreateIfMissing);
std::unique_ptr<RunStore> openStore(const std::string& location, std::string& error);

// The default store file: $XDG_DATA_HOME/search-collector/runs.sqlite3, or
// ~/.local/share/search-collector/runs.sqlite3; empty when neither is known.
std::string defaultStorePath();

}  // namespace store
