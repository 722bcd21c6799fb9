#pragma once
// PostgresRunStore: the run store in a PostgreSQL database, shared by
// workers on several machines (see RunStore.h for what it keeps, and
// PostgresSchema.h for where).
//
// Every operation is one transaction. Workers claim keywords with
// SELECT ... FOR UPDATE SKIP LOCKED, so two never take the same one; leases
// are compared with the server's clock. A commit locks its run's row first,
// so one run's rows are numbered by one commit at a time.
//
// When the connection breaks (the server restarted, the network went away),
// the operation connects again and runs its transaction again: it tries at
// once, then after waits from 0.25 s doubling to 5 s, for up to a minute
// before it fails saying the server cannot be reached. A transaction whose commit was under way when the
// connection broke may have been committed: every operation is safe to run
// again (pages are stored once; a run being created carries a token that
// finds it).
//
// One connection per object, guarded by a mutex. The password of the address
// is never shown: location() and every message use the address without it.

#include "store/RunStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace store {

class PostgresConnection;
class PostgresParams;
class PostgresResult;

struct PostgresStoreOptions {
    // Where times come from (milliseconds since 1970, UTC); empty: the
    // server's clock, which every worker shares. Tests give their own.
    std::function<std::int64_t()> clock;
    // How long an operation tries to reach a server it lost.
    std::chrono::milliseconds reconnectFor{std::chrono::seconds(60)};
    // A database without a store is refused instead of given one.
    bool existingOnly = false;
};

class PostgresRunStore : public RunStore {
public:
    using Options = PostgresStoreOptions;

    // Connects to `address` and makes the store there ready (see
    // PostgresSchema.h). Does not wait for a server it cannot reach. Null on
    // failure, with `error` naming the address without its password and
    // `failure` saying what kind of failure it was.
    static std::unique_ptr<PostgresRunStore> open(const std::string& address, std::string& error, OpenFailure& failure,
                                                  Options options = {});

    ~PostgresRunStore() override;
    PostgresRunStore(const PostgresRunStore&) = delete;
    PostgresRunStore& operator=(const PostgresRunStore&) = delete;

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
    struct Frontier;
    struct KeywordState;
    struct NumberedTitles;
    enum class Access { Read, Write };
    // How a step of a transaction went.
    enum class Step {
        Ok,       // go on
        Refused,  // the operation is refused; lastError says why (refuse())
        Failed,   // a query failed (the failure is kept to report or retry)
    };

    PostgresRunStore(std::unique_ptr<PostgresConnection> conn, std::string shown, std::vector<std::string> secrets,
                     Options options);

    // Runs `body` (returning a Step) in one transaction; runs it again when
    // the connection broke (after connecting again) or the server asks for
    // it (a deadlock, a serialization failure). `body` is told whether an
    // earlier attempt may have been committed. Called with m_mutex held.
    template <typename Body>
    bool transact(Access access, const char* what, Body&& body);
    // Runs a query of the transaction; a failure is kept for transact().
    PostgresResult query(const char* sql, const PostgresParams& params);
    bool failed(const PostgresResult& result);
    // Records a refusal of the operation as lastError; yields Step::Refused.
    Step refuse(const std::string& why);
    // `message` without the address's password.
    std::string scrub(std::string message) const;
    // The time now as the queries take it: the test clock's, or NULL for
    // the server's.
    std::optional<std::int64_t> now() const;

    Step runExists(std::int64_t id);
    Step loadRuns(std::optional<std::int64_t> id, std::vector<RunInfo>& runs);
    Step readKeyword(std::int64_t runId, std::int64_t number, KeywordState& state, bool& found);
    Step writeKeyword(std::int64_t runId, std::int64_t number, const KeywordState& state);
    Step writePageOutcome(std::int64_t runId, std::int64_t number, std::int64_t page, PageOutcome outcome,
                          const std::string& reason, const std::string& detail, int tries);
    Step loadNumberedTitles(std::int64_t runId, const Frontier& frontier);
    std::int64_t numberTitle(const std::string& title, Frontier& frontier);
    Step advanceNumbering(std::int64_t runId, std::int64_t frontierKeyword);

    std::unique_ptr<PostgresConnection> m_conn;
    const std::string m_shown;                 // the address without its password
    const std::vector<std::string> m_secrets;  // the address's passwords, kept out of messages
    const Options m_options;
    mutable std::mutex m_mutex;
    std::string m_error;
    // The last failed query of the transaction under way: its SQLSTATE and
    // message.
    std::string m_failedState, m_failedMessage;
    // The titles of one run's numbered rows (as in the SQLite store), valid
    // for the rows before the frontier they were loaded to. Dropped whenever
    // a write transaction does not commit.
    std::unique_ptr<NumberedTitles> m_titles;
};

}  // namespace store
