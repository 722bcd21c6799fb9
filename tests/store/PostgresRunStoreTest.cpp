// The PostgreSQL store's own behaviour, on the test program's own server:
// its address and the password in it, the store it creates (once, however
// many workers start together) and the databases it refuses, leases on the
// server's clock, and a server that restarts, goes away or cannot be
// reached. What every store does is in RunStoreTest.cpp.

#include "StoreBackend.h"

#include "store/PostgresAddress.h"
#include "store/PostgresSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace store_test;
using store::Claim;
using store::OpenFailure;
using testing_support::PostgresServer;

namespace {

PostgresServer& server() { return PostgresServer::shared(); }

// A new database on the server, named after `name`; its name.
std::string freshDatabase(const std::string& name) {
    static int made = 0;
    const std::string database = name + "_" + std::to_string(++made);
    EXPECT_TRUE(server().createDatabase(database)) << server().lastError();
    return database;
}

// The address of a database as the store shows it.
std::string shownAddress(const std::string& database) {
    return "postgresql://collector@127.0.0.1:" + std::to_string(server().port()) + "/" + database;
}

std::unique_ptr<store::PostgresRunStore> openPostgres(const std::string& address,
                                                      store::PostgresStoreOptions options = {}) {
    std::string error;
    OpenFailure failure;
    auto opened = store::PostgresRunStore::open(address, error, failure, std::move(options));
    EXPECT_TRUE(opened) << error;
    return opened;
}

// Fails when `text` shows the server's password, as written or encoded.
::testing::AssertionResult showsNoPassword(const std::string& text) {
    for (const std::string& password : {server().password(), server().encodedPassword()})
        if (text.find(password) != std::string::npos)
            return ::testing::AssertionFailure() << "the password shows in: " << text;
    return ::testing::AssertionSuccess();
}

// A TCP relay between a store and the test server that loses the connection
// at the worst moment: armed, it passes the next COMMIT on to the server,
// waits for the server's answer, drops it and closes the connection, so
// that the store cannot know whether the commit went through. A fake only
// in this: the real server cannot be made to vanish at that instant.
class CommitCuttingRelay {
public:
    explicit CommitCuttingRelay(int target) : m_target(target) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_listener, 16) == 0 && getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptConnections(); });
    }
    ~CommitCuttingRelay() {
        m_stop = true;
        m_acceptor.join();
        for (auto& thread : m_relays) thread.join();
        close(m_listener);
    }

    int port() const { return m_port; }
    void cutAtNextCommit() { m_armed = true; }
    int cuts() const { return m_cuts; }

private:
    void acceptConnections() {
        while (!m_stop) {
            pollfd wait{m_listener, POLLIN, 0};
            if (poll(&wait, 1, 50) != 1) continue;
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) m_relays.emplace_back([this, client] { relay(client); });
        }
    }

    void relay(int client) {
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(m_target));
        bool open = connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        bool cutting = false;
        std::string answer;
        char buffer[65536];
        while (open && !m_stop) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(both, 2, 50) <= 0) continue;
            if (both[0].revents) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                open = n > 0;
                if (open && m_armed && std::string_view(buffer, n).find("COMMIT") != std::string_view::npos) {
                    m_armed = false;
                    cutting = true;
                }
                if (open) open = write(server, buffer, n) == n;
            }
            if (open && both[1].revents) {
                const ssize_t n = read(server, buffer, sizeof buffer);
                open = n > 0;
                if (open && cutting) {
                    // Ready for the next query ('Z', length 5): the commit is
                    // done, and its answer never arrives.
                    answer.append(buffer, n);
                    if (answer.find(std::string_view("Z\0\0\0\5", 5)) != std::string::npos) {
                        ++m_cuts;
                        open = false;
                    }
                } else if (open) {
                    open = write(client, buffer, n) == n;
                }
            }
        }
        close(server);
        close(client);
    }

    const int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false}, m_armed{false};
    std::atomic<int> m_cuts{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_relays;  // one a connection; grown by the acceptor only
};

class PostgresRunStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server().running()) << server().lastError(); }
};

}  // namespace

// A "/" or "@" of a password that was not percent-encoded makes libpq read
// part of the password as the host or the database: such an address is
// refused as malformed, and nothing of it is shown.
TEST(PostgresAddress, UnencodedCharactersOfAPasswordMakeTheAddressMalformed) {
    const std::pair<const char*, bool> rows[] = {
        {"postgresql://u:pa/ss@db/runs", true},
        {"postgresql://u:pa@ss@db/runs", true},
        {"postgresql://u:p%2Fa%40ss@db/runs", false},
        {"postgresql://u:pa?ss#x@db/runs", false},
        {"postgresql://db/runs?application_name=a@b", false},
        {"postgresql://u@db:5432/runs", false},
        {"postgresql://db", false},
    };
    for (const auto& [address, malformed] : rows) EXPECT_EQ(store::isMalformedAuthority(address), malformed) << address;
    for (const char* address :
         {"postgresql://collector:Xq7/Zr9@127.0.0.1:1/runs", "postgresql://collector:Xq7@Zr9@127.0.0.1:1/runs"}) {
        std::string error;
        OpenFailure failure = OpenFailure::None;
        EXPECT_FALSE(store::openStore(address, error, failure));
        EXPECT_EQ(failure, OpenFailure::Unusable) << address;
        for (const char* part : {"Xq7", "Zr9", "collector"}) EXPECT_EQ(error.find(part), std::string::npos) << error;
    }
}

TEST(PostgresAddress, PasswordsAreLeftOutOfWhatIsShown) {
    struct Row {
        const char* address;
        const char* shown;
        std::vector<std::string> passwords;  // as written, then decoded
        bool readable;                       // libpq can decode them
    };
    const Row rows[] = {
        {"postgresql://collector:secret@db.example.com:5432/runs",
         "postgresql://collector@db.example.com:5432/runs",
         {"secret"},
         true},
        {"postgres://db/runs", "postgres://db/runs", {}, true},
        {"postgresql://collector@db/runs", "postgresql://collector@db/runs", {}, true},
        {"postgresql://collector:@db/runs", "postgresql://collector@db/runs", {}, true},
        {"postgresql://[::1]:5432/runs?sslmode=require", "postgresql://[::1]:5432/runs?sslmode=require", {}, true},
        {"postgresql://u:p%40ss%2Fw%3Fd@db/runs?sslmode=require",
         "postgresql://u@db/runs?sslmode=require",
         {"p%40ss%2Fw%3Fd", "p@ss/w?d"},
         true},
        // The user information runs to the first "@" before any "/", as
        // libpq reads it: "?" and "#" there belong to the password.
        {"postgresql://u:pa?ss#x@db/runs", "postgresql://u@db/runs", {"pa?ss#x"}, true},
        {"postgresql://db/runs?sslmode=require&password=hunter2&connect_timeout=5",
         "postgresql://db/runs?sslmode=require&connect_timeout=5",
         {"hunter2"},
         true},
        {"postgresql://db/runs?password=hunter2", "postgresql://db/runs", {"hunter2"}, true},
        {"postgresql://u:first@db?passw%6Frd=second", "postgresql://u@db", {"first", "second"}, true},
        // libpq would quote these in its message.
        {"postgresql://u:100%@db/runs", "postgresql://u@db/runs", {"100%"}, false},
        {"postgresql://u:a%00b@db/runs", "postgresql://u@db/runs", {"a%00b"}, false},
        {"postgresql://db/runs?password=a=b", "postgresql://db/runs", {"a=b"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_TRUE(store::isPostgresAddress(row.address));
        EXPECT_EQ(store::withoutPassword(row.address), row.shown);
        EXPECT_EQ(store::passwordsOf(row.address), row.passwords);
        EXPECT_EQ(store::passwordProblem(row.address).empty(), row.readable);
    }
    EXPECT_FALSE(store::isPostgresAddress("/var/lib/runs.sqlite3"));
    EXPECT_FALSE(store::isPostgresAddress("postgresql:/db"));
}

TEST_F(PostgresRunStoreTest, WorkersStartingTogetherCreateOneStore) {
    const std::string database = freshDatabase("together");
    const std::string address = server().address(database);
    constexpr int kWorkers = 6;
    std::latch start(kWorkers);
    std::vector<std::unique_ptr<store::PostgresRunStore>> stores(kWorkers);
    std::vector<std::string> errors(kWorkers);
    std::vector<std::int64_t> runs(kWorkers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            OpenFailure failure;
            stores[i] = store::PostgresRunStore::open(address, errors[i], failure);
            if (stores[i]) runs[i] = stores[i]->createRun(settingsFor(2, 1)).value_or(0);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kWorkers; ++i) EXPECT_TRUE(stores[i]) << errors[i];
    // Runs created at once are numbered without gaps.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));

    EXPECT_EQ(server().query(database, "SELECT application, version FROM store_version"),
              "search-collector run store|" + std::to_string(store::kPostgresStoreVersion));
    EXPECT_EQ(server().query(database, "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                                       "WHERE schemaname = 'public'"),
              "keywords,pages,result_rows,runs,store_version");
}

// A store as the program wrote it before pages had outcomes (version 1) is
// brought up to date: runs, rows and states kept, every committed page
// collected (an unrecognised page of then was committed as done).
TEST_F(PostgresRunStoreTest, OlderStoreIsMigrated) {
    const std::string database = freshDatabase("version1");
    ASSERT_TRUE(server().query(database, R"sql(
CREATE TABLE store_version (one boolean PRIMARY KEY DEFAULT true CHECK (one), application text NOT NULL,
                            version integer NOT NULL);
CREATE TABLE runs (id bigint PRIMARY KEY,
    state text NOT NULL CHECK (state IN ('running', 'finished', 'stopped', 'failed')),
    started_ms bigint NOT NULL, ended_ms bigint NOT NULL DEFAULT 0, pages integer NOT NULL,
    wait_seconds integer NOT NULL, site_root text NOT NULL, engine_profile text NOT NULL,
    numbered_keyword integer NOT NULL DEFAULT 1, creation_token text);
CREATE TABLE keywords (run_id bigint NOT NULL REFERENCES runs (id), number integer NOT NULL, text text NOT NULL,
    last_page integer NOT NULL DEFAULT 0, done boolean NOT NULL DEFAULT false,
    numbered_page integer NOT NULL DEFAULT 0, next_id bigint NOT NULL DEFAULT 1, lease_owner text,
    lease_until_ms bigint NOT NULL DEFAULT 0, PRIMARY KEY (run_id, number));
CREATE TABLE result_rows (run_id bigint NOT NULL, keyword_number integer NOT NULL, page integer NOT NULL,
    rank integer NOT NULL, title text NOT NULL, url text NOT NULL, collected_ms bigint NOT NULL, result_id bigint,
    PRIMARY KEY (run_id, keyword_number, page, rank));
CREATE TABLE unrecognised_pages (run_id bigint NOT NULL REFERENCES runs (id), keyword_number integer NOT NULL,
    page integer NOT NULL, PRIMARY KEY (run_id, keyword_number, page));
INSERT INTO store_version (application, version) VALUES ('search-collector run store', 1);
INSERT INTO runs VALUES (1, 'finished', 1000, 2000, 2, 0, 'http://127.0.0.1:8000/', '', 3, NULL);
INSERT INTO keywords VALUES (1, 1, '甲', 2, true, 2, 3, NULL, 0), (1, 2, '乙', 1, true, 1, 3, NULL, 0);
INSERT INTO result_rows VALUES (1, 1, 1, 1, '一', 'https://a.example/1', 1500, 1),
                               (1, 1, 1, 2, '二', 'https://a.example/2', 1500, 2);
INSERT INTO unrecognised_pages VALUES (1, 2, 1);
)sql")) << server().lastError();

    auto store = openPostgres(server().address(database));
    ASSERT_TRUE(store);
    EXPECT_EQ(server().query(database, "SELECT version FROM store_version"),
              std::to_string(store::kPostgresStoreVersion));
    const auto run = store->run(1);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, store::RunState::Finished);
    EXPECT_EQ(run->rows, 2);
    EXPECT_EQ(run->missingPages(), 0);
    std::string outcomes;
    for (const auto& p : store->pages(1))
        outcomes += std::to_string(p.keywordNumber) + "." + std::to_string(p.page) + " " +
                    store::pageOutcomeName(p.outcome) + " " + std::to_string(p.rows) + "\n";
    EXPECT_EQ(outcomes, "1.1 results 2\n1.2 no_results 0\n2.1 no_results 0\n");
    EXPECT_TRUE(store->setRunState(1, store::RunState::Incomplete)) << store->lastError();
}

TEST_F(PostgresRunStoreTest, DatabasesOfOtherProgramsOrNewerVersionsAreLeftAsTheyWere) {
    const std::string others = " is not a run store (the schema \"public\" has other tables of the store's names: ";
    struct Case {
        const char* name;
        bool storeFirst;  // a store is made there before `sql` runs
        const char* sql;
        std::string says;
    };
    const Case cases[] = {
        {"newer", true, "UPDATE store_version SET version = 99",
         " was written by a newer version of search-collector (store version 99, this program knows " +
             std::to_string(store::kPostgresStoreVersion) + ")"},
        {"foreign_runs", false,
         "CREATE TABLE runs (id serial PRIMARY KEY, name text); INSERT INTO runs (name) "
         "VALUES ('甲')",
         others + "runs)"},
        {"foreign_kinds", false,
         "CREATE TABLE t (x int); CREATE VIEW keywords AS SELECT x FROM t; "
         "CREATE SEQUENCE result_rows",
         others + "keywords, result_rows)"},
        {"foreign_version", false, "CREATE TABLE store_version (version integer); INSERT INTO store_version VALUES (1)",
         others + "store_version)"},
        {"other_application", false,
         "CREATE TABLE store_version (one boolean PRIMARY KEY DEFAULT true CHECK (one), application text NOT NULL, "
         "version integer NOT NULL); INSERT INTO store_version (application, version) VALUES ('another program', 1)",
         others + "store_version)"},
        {"version_gone", true, "DELETE FROM store_version",
         others + "keywords, pages, result_rows, runs, store_version)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = freshDatabase(c.name);
        const std::string address = server().address(database);
        if (c.storeFirst) {
            auto made = openPostgres(address);
            ASSERT_TRUE(made && made->createRun(settingsFor(2, 2)));
            ASSERT_TRUE(made->commitPage(1, 1, 1, pageRows(1, 1), false));
        }
        ASSERT_TRUE(server().query(database, c.sql)) << server().lastError();
        const std::string before = server().dump(database);
        ASSERT_FALSE(before.empty()) << server().lastError();

        std::string error;
        OpenFailure failure = OpenFailure::None;
        EXPECT_FALSE(store::openStore(address, error, failure));
        EXPECT_EQ(failure, OpenFailure::Unusable);
        EXPECT_EQ(error, shownAddress(database) + c.says);
        EXPECT_TRUE(server().dump(database) == before) << "the database changed";
    }

    // Tables of other names are no obstacle, and stay as they were.
    const std::string shared = freshDatabase("shared_database");
    const std::string address = server().address(shared);
    ASSERT_TRUE(server().query(shared, "CREATE TABLE contacts (name text); "
                                       "INSERT INTO contacts VALUES ('乙')"));
    auto opened = openPostgres(address);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->createRun(settingsFor(1, 1)));
    EXPECT_EQ(server().query(shared, "SELECT name FROM contacts"), "乙");
}

TEST_F(PostgresRunStoreTest, FailuresToOpenSayWhatKindTheyAreWithoutThePassword) {
    const std::string place = "127.0.0.1:" + std::to_string(server().port());
    const std::string closed = "127.0.0.1:" + std::to_string(testing_support::freePort());
    const std::string password = server().encodedPassword();
    struct Case {
        std::string address;
        std::string shown;
        OpenFailure failure;
        std::string says;      // what the message goes on with after the address
        std::string mentions;  // and what it also says
    };
    const Case cases[] = {
        {"postgresql://collector:" + password + "@" + closed + "/runs", "postgresql://collector@" + closed + "/runs",
         OpenFailure::Unreachable, ": cannot reach the server: ", "Connection refused"},
        {"postgresql://collector:wrong-secret-42@" + place + "/postgres",
         "postgresql://collector@" + place + "/postgres", OpenFailure::Unusable,
         ": cannot connect: ", "password authentication failed"},
        {"postgresql://collector:" + password + "@" + place + "/no_such_database",
         "postgresql://collector@" + place + "/no_such_database", OpenFailure::Unusable,
         ": cannot connect: ", "does not exist"},
        {"postgresql://collector:" + password + "%zz@" + place + "/postgres",
         "postgresql://collector@" + place + "/postgres", OpenFailure::Unusable,
         ": the password in the address is not percent-encoded correctly", ""},
        // A password may come as a query parameter as well.
        {"postgresql://collector@" + place + "/postgres?password=" + password + "&application_name=test",
         "postgresql://collector@" + place + "/postgres?application_name=test", OpenFailure::None, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string error;
        OpenFailure failure = OpenFailure::None;
        const auto began = std::chrono::steady_clock::now();
        auto opened = store::openStore(c.address, error, failure);
        // At once: an unreachable server is not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(showsNoPassword(error));
        EXPECT_EQ(error.find("wrong-secret-42"), std::string::npos) << error;
        if (c.failure == OpenFailure::None) {
            ASSERT_TRUE(opened) << error;
            EXPECT_EQ(opened->location(), c.shown);
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(error.rfind(c.shown + c.says, 0), 0u) << error;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }

    // An open store shows the address without it, in its location and its
    // errors.
    const std::string database = freshDatabase("shown");
    auto opened = openPostgres(server().address(database));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->location(), shownAddress(database));
    EXPECT_FALSE(opened->setRunState(99, store::RunState::Stopped));
    EXPECT_EQ(opened->lastError(), shownAddress(database) + ": there is no run 99");
    EXPECT_FALSE(opened->commitPage(1, 1, 1, {{1, "a", "u"}, {1, "b", "u"}}, false));
    EXPECT_TRUE(showsNoPassword(opened->lastError()));
}

TEST_F(PostgresRunStoreTest, LeasesAreMeasuredByTheServersClock) {
    const std::string database = freshDatabase("leases");
    const std::string address = server().address(database);
    // Two workers, as on two machines.
    auto a = openPostgres(address);
    auto b = openPostgres(address);
    ASSERT_TRUE(a && b);
    const auto systemNow = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto run = a->createRun(settingsFor(2, 3));
    ASSERT_TRUE(run);
    // The server here shares the test's clock.
    EXPECT_LT(std::abs(a->run(*run)->startedMs - systemNow()), 60'000);

    Claim claim = a->claimKeyword(*run, "a", 600'000);
    ASSERT_EQ(claim.status, Claim::Claimed);
    EXPECT_EQ(claim.keywordNumber, 1);
    ASSERT_TRUE(a->commitPage(*run, 1, 1, pageRows(1, 1), false));
    ASSERT_TRUE(a->commitPage(*run, 1, 2, pageRows(1, 2), false));
    EXPECT_EQ(b->claimKeyword(*run, "b", 600'000).keywordNumber, 2);
    EXPECT_EQ(b->claimKeyword(*run, "c", 600'000).status, Claim::Waiting);
    const auto held = b->progress(*run);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].leaseOwner, "a");
    EXPECT_GT(held[0].leaseUntilMs, systemNow() + 500'000);

    // Renewed for a millisecond, a's lease lapses at once; another worker
    // takes the keyword over at its first page not committed.
    EXPECT_TRUE(a->renewLease(*run, 1, "a", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(b->progress(*run)[0].leaseOwner, "");
    claim = b->claimKeyword(*run, "c", 600'000);
    ASSERT_EQ(claim.status, Claim::Claimed);
    EXPECT_EQ(claim.keywordNumber, 1);
    EXPECT_EQ(claim.firstPage, 3);
    EXPECT_FALSE(a->renewLease(*run, 1, "a", 600'000));
    EXPECT_EQ(a->lastError(), shownAddress(database) + ": a does not hold keyword 1 of run 1");
    // A page a sends late is stored once.
    EXPECT_TRUE(a->commitPage(*run, 1, 2, pageRows(1, 2), false));
    ASSERT_TRUE(b->commitPage(*run, 1, 3, pageRows(1, 3), true));
    EXPECT_EQ(b->progress(*run)[0].lastPage, 3);
    EXPECT_EQ(server().query(database, "SELECT count(*) FROM result_rows WHERE keyword_number = 1"),
              std::to_string(3 * pageRows(1, 1).size()));
}

TEST_F(PostgresRunStoreTest, ARestartedServerLosesNothing) {
    constexpr int kKeywords = 4, kPages = 3, kRows = 4;
    TempFolder folder;
    const std::string expected = inOrderRows(folder, kKeywords, kPages, kRows);
    const std::string address = server().address(freshDatabase("restarts"));
    auto first = openPostgres(address);
    auto second = openPostgres(address);
    ASSERT_TRUE(first && second);
    const auto run = first->createRun(settingsFor(kKeywords, kPages));
    ASSERT_TRUE(run);
    for (int page = 1; page <= kPages; ++page)
        ASSERT_TRUE(first->commitPage(*run, 1, page, pageRows(1, page, kRows), page == kPages));
    ASSERT_TRUE(first->commitPage(*run, 2, 1, pageRows(2, 1, kRows), false));

    // Both connections are cut; the next operation on each connects again.
    ASSERT_TRUE(server().restart()) << server().lastError();
    const auto progress = second->progress(*run);
    ASSERT_EQ(progress.size(), static_cast<std::size_t>(kKeywords));
    EXPECT_TRUE(progress[0].done);
    EXPECT_EQ(progress[1].lastPage, 1);
    ASSERT_TRUE(first->commitPage(*run, 2, 2, pageRows(2, 2, kRows), false)) << first->lastError();

    // An operation begun while the server is down waits until it is back.
    std::promise<bool> halted;
    std::thread outage([&] {
        halted.set_value(server().halt());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(server().start()) << server().lastError();
    });
    ASSERT_TRUE(halted.get_future().get()) << server().lastError();
    EXPECT_TRUE(first->commitPage(*run, 2, 3, pageRows(2, 3, kRows), true)) << first->lastError();
    outage.join();

    EXPECT_TRUE(collectAll(*second, *run, "second", kPages, kRows)) << second->lastError();
    EXPECT_EQ(describe(first->rows(*run)), expected);
    EXPECT_EQ(first->lastError(), "");
    EXPECT_EQ(second->lastError(), "");
}

TEST_F(PostgresRunStoreTest, AServerGoneForGoodFailsOnceTheReconnectTimeIsOver) {
    const std::string database = freshDatabase("gone");
    const std::string address = server().address(database);
    store::PostgresStoreOptions options;
    options.reconnectFor = std::chrono::seconds(2);
    auto store = openPostgres(address, options);
    ASSERT_TRUE(store);
    const auto run = store->createRun(settingsFor(1, 2));
    ASSERT_TRUE(run);

    ASSERT_TRUE(server().halt()) << server().lastError();
    const auto began = std::chrono::steady_clock::now();
    const bool committed = store->commitPage(*run, 1, 1, pageRows(1, 1), false);
    const auto tried = std::chrono::steady_clock::now() - began;
    const std::string error = store->lastError();
    EXPECT_TRUE(store->runs().empty());
    const std::string listError = store->lastError();
    // Reached or not, the server is needed by the tests after this one.
    ASSERT_TRUE(server().start()) << server().lastError();

    EXPECT_FALSE(committed);
    EXPECT_GE(tried, std::chrono::seconds(2));
    EXPECT_LT(tried, std::chrono::seconds(30));
    EXPECT_EQ(error.rfind(
                  shownAddress(database) + ": cannot commit a page: the server cannot be reached (tried for 2 s): ", 0),
              0u)
        << error;
    EXPECT_TRUE(showsNoPassword(error));
    EXPECT_EQ(listError.rfind(shownAddress(database) + ": cannot list the runs: the server cannot be reached", 0), 0u)
        << listError;

    // Back, the same store goes on.
    EXPECT_TRUE(store->commitPage(*run, 1, 1, pageRows(1, 1), false)) << store->lastError();
    EXPECT_EQ(store->progress(*run)[0].lastPage, 1);
}

// The connection lost while each operation commits: the store runs the
// operation again and it counts once (one run, one lease released, a page
// stored once).
TEST_F(PostgresRunStoreTest, ACommitWhoseOutcomeIsUnknownCountsOnce) {
    const std::string database = freshDatabase("unknown_commits");
    CommitCuttingRelay relay(server().port());
    ASSERT_GT(relay.port(), 0);
    auto store = openPostgres("postgresql://collector:" + server().encodedPassword() +
                              "@127.0.0.1:" + std::to_string(relay.port()) + "/" + database + "?sslmode=disable");
    ASSERT_TRUE(store);

    relay.cutAtNextCommit();
    const auto run = store->createRun(settingsFor(2, 2));
    ASSERT_EQ(run, std::optional<std::int64_t>(1)) << store->lastError();
    relay.cutAtNextCommit();
    const Claim claim = store->claimKeyword(*run, "w", 600'000);
    EXPECT_EQ(claim.status, Claim::Claimed);
    EXPECT_EQ(claim.keywordNumber, 1);
    relay.cutAtNextCommit();
    EXPECT_TRUE(store->commitPage(*run, 1, 1, pageRows(1, 1), false)) << store->lastError();
    relay.cutAtNextCommit();
    EXPECT_TRUE(store->releaseKeyword(*run, 1, "w")) << store->lastError();
    relay.cutAtNextCommit();
    EXPECT_TRUE(store->recordPageOutcome(*run, 2, 1, store::PageOutcome::Unrecognised, "", "", 1))
        << store->lastError();
    EXPECT_EQ(relay.cuts(), 5);

    EXPECT_EQ(store->runs().size(), 1u);
    const auto progress = store->progress(*run);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].lastPage, 1);
    EXPECT_EQ(progress[0].leaseOwner, "");
    EXPECT_EQ(server().query(database, "SELECT count(*) FROM result_rows"), std::to_string(pageRows(1, 1).size()));
    EXPECT_EQ(store->run(*run)->unrecognisedPages, 1);
    EXPECT_EQ(store->lastError(), "");
}
