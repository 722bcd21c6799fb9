#pragma once
// SqliteRunStore: the run store in one SQLite file (see RunStore.h for what
// it keeps). The file is in write-ahead-log mode, so readers never wait for
// the writer; every write is one BEGIN IMMEDIATE transaction that waits up to
// 10 s for the file and is run again when SQLite reports it busy, so several
// programs may use one store at once without losing a write.
//
// One connection per object, guarded by a mutex; its statements are prepared
// once and kept. Times come from the clock given at open (the system clock
// unless a test gives its own).

#include "store/RunStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace store {

class SqliteRunStore : public RunStore {
public:
    // Milliseconds since 1970 (UTC).
    using Clock = std::function<std::int64_t()>;

    // Opens the store file at `path`, creating it and its folder when
    // missing. A file that is not a run store, a damaged store or one of a
    // newer version is refused and left as it was; an older one is brought up
    // to date. Null on failure, with `error` naming the file.
    static std::unique_ptr<SqliteRunStore> open(const std::string& path, std::string& error, Clock clock = {});

    ~SqliteRunStore() override;
    SqliteRunStore(const SqliteRunStore&) = delete;
    SqliteRunStore& operator=(const SqliteRunStore&) = delete;

    std::string location() const override;
    std::string lastError() const override;

    std::optional<std::int64_t> createRun(const RunSettings& settings) override;
    std::optional<RunInfo> run(std::int64_t id) override;
    std::vector<RunInfo> runs() override;
    std::optional<std::int64_t> latestUnfinishedRun() override;
    bool setRunState(std::int64_t id, RunState state) override;

    std::vector<KeywordProgress> progress(std::int64_t id) override;
    Claim claimKeyword(std::int64_t id, const std::string& worker, std::int64_t leaseMs) override;
    bool renewLease(std::int64_t id, int keywordNumber, const std::string& worker, std::int64_t leaseMs) override;
    bool releaseKeyword(std::int64_t id, int keywordNumber, const std::string& worker) override;

    bool setEngineProfile(std::int64_t id, const std::string& profileJson) override;
    bool addRunNote(std::int64_t id, const std::string& note) override;
    bool setRunOutput(std::int64_t id, const std::string& output, const std::string& format) override;

    bool commitPage(std::int64_t id, int keywordNumber, int page, const std::vector<PageRow>& rows, bool keywordDone,
                    int tries = 1) override;
    bool recordPageOutcome(std::int64_t id, int keywordNumber, int page, PageOutcome outcome, const std::string& reason,
                           const std::string& detail, int tries) override;
    std::vector<PageRecord> pages(std::int64_t id) override;
    bool forEachResult(std::int64_t id, const std::function<void(const ResultPlace&)>& visit) override;

    std::vector<StoredRow> rows(std::int64_t id) override;

private:
    struct Statements;
    struct Frontier;
    struct KeywordState;
    enum class Access { Read, Write };

    SqliteRunStore(sqlite3* db, std::string path, Clock clock);
    bool prepareStatements(std::string& error);

    // Runs `body` (returning SQLITE_OK to commit, otherwise an SQLite error
    // code or kRefused after refuse()) in one transaction; runs it again while
    // the file is busy, up to the busy time-out. Called with m_mutex held.
    template <typename Body>
    bool transact(Access access, const char* what, Body&& body);
    // Records a refusal of the operation as lastError; yields kRefused.
    int refuse(const std::string& why);
    // SQLITE_OK when run `id` exists; refuse() when it does not; else the
    // error code. Inside a transaction.
    int requireRun(std::int64_t id);

    int loadRun(std::int64_t id, RunInfo& info);
    int readKeyword(std::int64_t runId, std::int64_t number, KeywordState& state);
    int writeKeyword(std::int64_t runId, std::int64_t number, const KeywordState& state);
    int writePageOutcome(std::int64_t runId, std::int64_t number, std::int64_t page, PageOutcome outcome,
                         const std::string& reason, const std::string& detail, int tries);
    int loadNumberedTitles(std::int64_t runId, const Frontier& frontier);
    std::int64_t numberTitle(const std::string& title, Frontier& frontier);
    int advanceNumbering(std::int64_t runId, std::int64_t frontierKeyword);

    static constexpr int kRefused = -1;

    sqlite3* m_db;
    const std::string m_path;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    std::string m_error;
    std::unique_ptr<Statements> m_sql;
    // The titles of one run's numbered rows, so that numbering a row needs
    // no look-up. They stand for the rows before the frontier they were
    // loaded to; a frontier that moved on in the file (another connection
    // numbered rows) loads the rows in between. Dropped whenever a write
    // transaction is rolled back.
    struct NumberedTitles;
    std::unique_ptr<NumberedTitles> m_titles;
};

}  // namespace store
