#pragma once
// Where the store tests that hold for every store keep their stores: SQLite
// files in the test's temporary folder, or databases on the test program's
// own PostgreSQL server. A test names a store, gets its location, opens as
// many connections to it as it likes and reads what was stored past the
// store.

#include "StoreTestSupport.h"

#include "../common/PostgresServer.h"
#include "store/PostgresRunStore.h"
#include "store/SqliteRunStore.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace store_test {

enum class StoreKind { Sqlite, Postgres };

inline const char* storeKindName(StoreKind kind) { return kind == StoreKind::Sqlite ? "Sqlite" : "Postgres"; }
inline void PrintTo(StoreKind kind, std::ostream* out) { *out << storeKindName(kind); }

class StoreBackend {
public:
    virtual ~StoreBackend() = default;
    // Empty when stores can be made; otherwise why not.
    virtual std::string problem() { return {}; }
    // The location of a new, empty store; `name` is unique within a test.
    virtual std::string freshStore(const std::string& name) = 0;
    // A connection to the store at `location`, with the test's clock when
    // one is given; null (and a test failure) when it cannot be opened.
    virtual std::unique_ptr<store::RunStore> open(const std::string& location,
                                                  store::SqliteRunStore::Clock clock = {}) = 0;
    // How many rows are stored for each (keyword, page) of run `runId`.
    virtual std::map<std::pair<int, int>, int> storedPageSizes(const std::string& location, std::int64_t runId) = 0;
    // Waits until work that connections which ended had under way is over
    // (the transaction of a killed writer rolled back), so that what is
    // read next is what stays.
    virtual void settle(const std::string&) {}
};

class SqliteBackend : public StoreBackend {
public:
    explicit SqliteBackend(const TempFolder& folder) : m_folder(folder) {}

    std::string freshStore(const std::string& name) override { return m_folder.file(name + ".sqlite3"); }

    std::unique_ptr<store::RunStore> open(const std::string& location, store::SqliteRunStore::Clock clock) override {
        return openOrFail(location, std::move(clock));
    }

    std::map<std::pair<int, int>, int> storedPageSizes(const std::string& location, std::int64_t runId) override {
        std::map<std::pair<int, int>, int> sizes;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db,
                               "SELECT keyword_number, page, count(*) FROM result_rows WHERE run_id = ?1 "
                               "GROUP BY keyword_number, page",
                               -1, &stmt, nullptr);
            sqlite3_bind_int64(stmt, 1, runId);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                sizes[{sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1)}] = sqlite3_column_int(stmt, 2);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return sizes;
    }

private:
    const TempFolder& m_folder;
};

// The database name in a store address of the test server.
inline std::string databaseOf(const std::string& address) { return address.substr(address.rfind('/') + 1); }

class PostgresBackend : public StoreBackend {
public:
    std::string problem() override {
        auto& server = testing_support::PostgresServer::shared();
        return server.running() ? std::string() : "the test's PostgreSQL server did not start: " + server.lastError();
    }

    // A database of its own for every store of every test.
    std::string freshStore(const std::string& name) override {
        static std::atomic<int> made{0};
        std::string database = "store" + std::to_string(++made) + "_";
        for (char c : name) database += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        auto& server = testing_support::PostgresServer::shared();
        EXPECT_TRUE(server.createDatabase(database)) << server.lastError();
        return server.address(database);
    }

    std::unique_ptr<store::RunStore> open(const std::string& location, store::SqliteRunStore::Clock clock) override {
        std::string error;
        store::OpenFailure failure;
        store::PostgresStoreOptions options;
        options.clock = std::move(clock);
        auto opened = store::PostgresRunStore::open(location, error, failure, options);
        EXPECT_TRUE(opened) << error;
        return opened;
    }

    std::map<std::pair<int, int>, int> storedPageSizes(const std::string& location, std::int64_t runId) override {
        std::map<std::pair<int, int>, int> sizes;
        auto& server = testing_support::PostgresServer::shared();
        const auto rows = server.query(databaseOf(location),
                                       "SELECT keyword_number, page, count(*) FROM result_rows WHERE run_id = " +
                                           std::to_string(runId) + " GROUP BY keyword_number, page");
        EXPECT_TRUE(rows) << server.lastError();
        std::istringstream lines(rows.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            int keyword = 0, page = 0, count = 0;
            if (std::sscanf(line.c_str(), "%d|%d|%d", &keyword, &page, &count) == 3) sizes[{keyword, page}] = count;
        }
        return sizes;
    }

    void settle(const std::string& location) override {
        // Until no other connection to the database is inside a transaction.
        auto& server = testing_support::PostgresServer::shared();
        for (int i = 0; i < 500; ++i) {
            const auto busy = server.query(databaseOf(location),
                                           "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                           "AND pid <> pg_backend_pid() AND state <> 'idle'");
            if (!busy || *busy == "0") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "connections to " << databaseOf(location) << " stay busy";
    }
};

inline std::unique_ptr<StoreBackend> makeBackend(StoreKind kind, const TempFolder& folder) {
    if (kind == StoreKind::Sqlite) return std::make_unique<SqliteBackend>(folder);
    return std::make_unique<PostgresBackend>();
}

// A test over each kind of store: the store tests that hold for every store.
class EachStore : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        backend = makeBackend(GetParam(), folder);
        if (const std::string problem = backend->problem(); !problem.empty()) GTEST_FAIL() << problem;
    }

    TempFolder folder;
    std::unique_ptr<StoreBackend> backend;
};

inline std::string eachStoreName(const ::testing::TestParamInfo<StoreKind>& info) { return storeKindName(info.param); }

}  // namespace store_test
