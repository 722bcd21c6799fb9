// Opening store files: what is refused (and left byte for byte as it was),
// what is created or brought up to date, and where the default store lives.

#include "StoreTestSupport.h"

#include "../common/PostgresServer.h"

#include "store/RunStore.h"
#include "store/SqliteSchema.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <random>

using namespace store_test;

namespace {

// Opening creates the file if it is missing, so this also makes databases from nothing.
// sqlite3_exec runs every statement in the text and stops at the first that fails.
bool execSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    bool ok =
        sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Needed after a failed open as well, since SQLite normally hands back a handle even then;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

// Returns -1 when the version cannot be read, which keeps that apart from the 0 of a database
// whose version was never set. The read-only flag means that a missing file is not created by
// asking.
int userVersion(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int version = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return version;
}

// A store with one run of 20 keywords x 10 pages of 10 rows, closed (so its
// log is folded into the file).
std::int64_t makeStore(const std::string& path) {
    // Returns the run's id, or 0 if the store did not open. The store object lives only in this
    // function, so callers get a file that no connection holds open.
    auto store = openOrFail(path);
    if (!store) return 0;
    const auto run = store->createRun(settingsFor(20, 10));
    for (int k = 1; k <= 20; ++k)
        for (int p = 1; p <= 10; ++p) EXPECT_TRUE(store->commitPage(*run, k, p, pageRows(k, p, 10), p == 10));
    return run.value_or(0);
}

std::string randomBytes(std::size_t size) {
    // The seed is fixed and the generator starts anew on each call, so every run of the tests sees
    // the same bytes and a shorter result is the beginning of a longer one.
    std::mt19937 random(20240601);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

}  // namespace

TEST(OpenStore, RefusedFilesAreLeftAsTheyWere) {
    TempFolder folder;
    // Built with the program's own version constant, so raising that version does not break the
    // expectation; 99 must stay above it.
    const std::string kNewer =
        " was written by a newer version of search-collector (store version 99, this program knows " +
        std::to_string(store::kSqliteStoreVersion) + ")";
    struct Case {
        const char* name;
        // Returns whether the file could be prepared; false ends the test, so a broken setup is
        // not mistaken for a refusal.
        std::function<bool(const std::string&)> make;  // writes the file
        // The part of the message that directly follows the path. It is compared as a beginning,
        // so the details after "is damaged: " are free to vary.
        std::string says;
    };
    // The cases separate three answers: not a store at all, a store or database that is damaged,
    // and a store from a later version. Each must be given without a write to the file.
    const std::vector<Case> cases = {
        {"text.sqlite3",
         [](const std::string& p) {
             writeBytes(p, "run,keyword\n1,手机\n");
             return true;
         },
         " is not a run store"},
        {"random.sqlite3",
         [](const std::string& p) {
             // Without the SQLite header at the start this is not a database at all, which is why
             // the message differs from that of the next case.
             writeBytes(p, randomBytes(8192));
             return true;
         },
         " is not a run store"},
        {"scrambled.sqlite3",
         [](const std::string& p) {
             // The length 16 takes in the terminating null byte, which is part of SQLite's header
             // string. The file therefore announces itself as a database while everything after
             // the header is noise, and counts as damaged.
             writeBytes(p, std::string("SQLite format 3", 16) + randomBytes(16384));
             return true;
         },
         " is damaged: "},
        {"truncated.sqlite3",
         [](const std::string& p) {
             // makeStore has closed the store, so its pages are in the main file. The first half
             // keeps a valid header but lacks pages that the database refers to.
             if (!makeStore(p)) return false;
             const std::string whole = readBytes(p);
             writeBytes(p, whole.substr(0, whole.size() / 2));
             return true;
         },
         " is damaged: "},
        {"newer.sqlite3", [](const std::string& p) { return makeStore(p) && execSql(p, "PRAGMA user_version = 99"); },
         kNewer},
        {"newer-in-log.sqlite3",
         [](const std::string& p) {
             // The newer version's change still sits in the log, as when its
             // program was killed: a checkpoint would write it into the file.
             return makeStore(p) &&
                    runInChild([&] {
                        // Done in a child process because the connection must end without being
                        // closed, which would otherwise fold the log into the file and delete it.
                        sqlite3* db = nullptr;
                        sqlite3_open(p.c_str(), &db);
                        // With automatic checkpoints off, the version change stays in the -wal
                        // file and the main file still carries the old number. The refusal has to
                        // come from reading the log.
                        const int rc = sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0; PRAGMA user_version = 99",
                                                    nullptr, nullptr, nullptr);
                        // _exit ends the process at once, leaving the connection unclosed and the
                        // log in place. The exit code tells the parent whether the change was
                        // written.
                        _exit(rc == SQLITE_OK ? 0 : 1);
                        // Never reached, as _exit does not return.
                        return 1;
                    }) == 0 &&
                    fs::exists(p + "-wal");
         },
         kNewer},
        {"foreign.sqlite3",
         [](const std::string& p) {
             // A healthy SQLite database with a table of its own, so neither a valid header nor
             // readable content is enough to be taken for a store.
             return execSql(p, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('a')");
         },
         " is not a run store"},
        {"other-program.sqlite3",
         [](const std::string& p) { return execSql(p, "PRAGMA application_id = 7; PRAGMA user_version = 1"); },
         " is not a run store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(c.make(path));
        const std::string before = readBytes(path);
        // An unreadable file could otherwise compare as empty before and after and hide a change.
        ASSERT_FALSE(before.empty());
        std::string error;
        EXPECT_FALSE(store::openStore(path, error));
        // rfind with start 0 finds the text only at the very beginning, so this checks a prefix
        // without searching the rest.
        EXPECT_EQ(error.rfind(path + c.says, 0), 0u) << error;
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not the whole
        // content of both files. Only the main file is compared, not a log beside it.
        EXPECT_TRUE(readBytes(path) == before) << "the file changed";
        // Asking again changes nothing either.
        EXPECT_FALSE(store::SqliteRunStore::open(path, error));
        EXPECT_TRUE(readBytes(path) == before) << "the file changed";
    }
}

TEST(OpenStore, MissingStoreIsCreatedWithItsFolder) {
    TempFolder folder;
    // Neither "a" nor "b" exists yet, so opening has to create both folder levels before the file.
    const std::string path = (folder.path / "a" / "b" / "runs.sqlite3").string();
    std::string error;
    auto store = store::openStore(path, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->location(), path);
    EXPECT_TRUE(store->createRun(settingsFor(1, 1)));
    // Read through a second connection while the store is still open, so the version must already
    // be committed by then.
    EXPECT_EQ(userVersion(path), store::kSqliteStoreVersion);

    // Below a file there is no folder to make.
    const std::string blocked = (folder.path / "a" / "b" / "runs.sqlite3" / "inner.sqlite3").string();
    // The parent of this path is the store file just created, so making the folder must fail; the
    // message still starts with the path that was asked for.
    EXPECT_FALSE(store::openStore(blocked, error));
    EXPECT_EQ(error.rfind(blocked + " cannot be created", 0), 0u) << error;
    // A folder is no store.
    EXPECT_FALSE(store::openStore(folder.path.string(), error));
    EXPECT_EQ(error.rfind(folder.path.string() + " is not a run store", 0), 0u) << error;
}

TEST(OpenStore, EmptyDatabasesAreMigrated) {
    TempFolder folder;
    // An empty file, and an SQLite database whose only table is gone.
    const std::string empty = folder.file("empty.sqlite3");
    // SQLite takes a file of zero length for an empty database, so unlike the text file above it
    // may become a store.
    writeBytes(empty, "");
    const std::string emptied = folder.file("emptied.sqlite3");
    // Dropping the table leaves a real file with a header, version 0 and no tables. It has no
    // application id either, and is accepted only because nothing is in it.
    ASSERT_TRUE(execSql(emptied, "CREATE TABLE t (x); DROP TABLE t"));
    ASSERT_EQ(userVersion(emptied), 0);
    for (const std::string& path : {empty, emptied}) {
        SCOPED_TRACE(path);
        auto store = openOrFail(path);
        ASSERT_TRUE(store);
        const auto run = store->createRun(settingsFor(1, 1));
        ASSERT_TRUE(run);
        // All three addresses are equal, so the title alone decides what is a duplicate. The
        // second "a" is left out, and "b" gets number 2 while keeping its rank 3 on the page.
        EXPECT_TRUE(store->commitPage(*run, 1, 1, {{1, "a", "u"}, {2, "a", "u"}, {3, "b", "u"}}, true));
        EXPECT_EQ(describe(store->rows(*run)), "1 | a | 关键词 1 | k1 p1 r1 | u\n"
                                               "2 | b | 关键词 1 | k1 p1 r3 | u\n");
        EXPECT_EQ(userVersion(path), store::kSqliteStoreVersion);
    }
}

// A store as the program wrote it before pages had outcomes (version 2): two
// runs, the first finished with a page counted as unrecognised, the second
// stopped after its first page.
constexpr const char* kVersion2Store = R"sql(
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    state TEXT NOT NULL CHECK (state IN ('running', 'finished', 'stopped', 'failed')),
    started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL DEFAULT 0, pages INTEGER NOT NULL,
    wait_seconds INTEGER NOT NULL, site_root TEXT NOT NULL, engine_profile TEXT NOT NULL,
    numbered_keyword INTEGER NOT NULL DEFAULT 1);
CREATE TABLE keywords (
    run_id INTEGER NOT NULL REFERENCES runs (id), number INTEGER NOT NULL, text TEXT NOT NULL,
    last_page INTEGER NOT NULL DEFAULT 0, done INTEGER NOT NULL DEFAULT 0,
    numbered_page INTEGER NOT NULL DEFAULT 0, next_id INTEGER NOT NULL DEFAULT 1, lease_owner TEXT,
    lease_until_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (run_id, number)) WITHOUT ROWID;
CREATE TABLE result_rows (
    run_id INTEGER NOT NULL, keyword_number INTEGER NOT NULL, page INTEGER NOT NULL, rank INTEGER NOT NULL,
    title TEXT NOT NULL, url TEXT NOT NULL, collected_ms INTEGER NOT NULL, result_id INTEGER,
    PRIMARY KEY (run_id, keyword_number, page, rank)) WITHOUT ROWID;
CREATE TABLE unrecognised_pages (
    run_id INTEGER NOT NULL REFERENCES runs (id), keyword_number INTEGER NOT NULL, page INTEGER NOT NULL,
    PRIMARY KEY (run_id, keyword_number, page)) WITHOUT ROWID;
INSERT INTO runs VALUES (1, 'finished', 1000, 2000, 2, 0, 'http://127.0.0.1:8000/', '', 3);
INSERT INTO runs VALUES (2, 'stopped', 3000, 4000, 2, 0, 'http://127.0.0.1:8000/', '', 1);
INSERT INTO keywords VALUES (1, 1, '甲', 2, 1, 2, 3, NULL, 0), (1, 2, '乙', 1, 1, 1, 3, NULL, 0);
INSERT INTO keywords VALUES (2, 1, '丙', 1, 0, 1, 2, NULL, 0), (2, 2, '丁', 0, 0, 0, 1, NULL, 0);
INSERT INTO result_rows VALUES (1, 1, 1, 1, '一', 'https://a.example/1', 1500, 1),
                               (1, 1, 1, 2, '二', 'https://a.example/2?a=1,2', 1500, 2),
                               (2, 1, 1, 1, '三', 'https://a.example/3', 3500, 1);
INSERT INTO unrecognised_pages VALUES (1, 2, 1);
PRAGMA application_id = 1396920915;
PRAGMA user_version = 2;
)sql";

// A store of an earlier version is brought up to date when opened: its runs,
// rows and states are kept, every committed page counts as collected (an
// unrecognised page of then was committed as done), and it takes the
// outcomes of new pages.
TEST(OpenStore, OlderStoreIsMigrated) {
    TempFolder folder;
    const std::string path = folder.file("version2.sqlite3");
    ASSERT_TRUE(execSql(path, kVersion2Store));
    // Makes sure the script ran to its last statement and that opening really starts from the old
    // version.
    ASSERT_EQ(userVersion(path), 2);

    auto store = openOrFail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(userVersion(path), store::kSqliteStoreVersion);
    // Runs are listed newest first, so index 1 is run 1 and index 0 is run 2.
    const auto runs = store->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].state, store::RunState::Finished);
    EXPECT_EQ(runs[1].keywordsDone, 2);
    EXPECT_EQ(runs[1].rows, 2);
    // The second keyword ended after page 1 of 2 but is marked done, so its page 2 does not count
    // as missing.
    EXPECT_EQ(runs[1].missingPages(), 0);
    EXPECT_EQ(runs[0].state, store::RunState::Stopped);
    const auto rows = store->rows(1);
    EXPECT_EQ(describe(rows),
              "1 | 一 | 甲 | k1 p1 r1 | https://a.example/1\n2 | 二 | 甲 | k1 p1 r2 | https://a.example/2?a=1,2\n");
    // Addresses were stored with full-width commas unless a redirect page
    // named them: one with a comma is such an address.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].redirected);
    EXPECT_TRUE(rows[1].redirected);
    // Old stores kept no outcome per page, so it is derived from the rows: page 1.1 has two rows
    // and becomes "results", while 1.2 and 2.1 were committed without rows and become
    // "no_results", including the one once listed as unrecognised. Page 2.2 was never reached and
    // does not appear.
    std::string outcomes;
    for (const auto& p : store->pages(1))
        outcomes += std::to_string(p.keywordNumber) + "." + std::to_string(p.page) + " " +
                    store::pageOutcomeName(p.outcome) + " " + std::to_string(p.rows) + "\n";
    EXPECT_EQ(outcomes, "1.1 results 2\n1.2 no_results 0\n2.1 no_results 0\n");

    // The stopped run goes on: its second page fails, its state may be the
    // new one.
    EXPECT_TRUE(store->recordPageOutcome(2, 1, 2, store::PageOutcome::Failed, "timeout", "", 3));
    EXPECT_TRUE(store->setRunState(2, store::RunState::Incomplete));
    const auto second = store->run(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->state, store::RunState::Incomplete);
    EXPECT_EQ(second->failedPages, 1);
    // There is no run 7, and an outcome for an unknown run must be refused rather than stored.
    EXPECT_FALSE(store->recordPageOutcome(7, 1, 1, store::PageOutcome::Failed, "timeout", "", 1));
}

TEST(OpenStore, ReopenedStoreKeepsItsRuns) {
    TempFolder folder;
    const std::string path = folder.file("runs.sqlite3");
    const std::int64_t run = makeStore(path);
    ASSERT_GT(run, 0);
    // Filled inside the block below and compared after it; the block's end closes the first
    // connection, so the second one reads what is really in the file.
    std::string rowsBefore;
    {
        auto store = openOrFail(path);
        ASSERT_TRUE(store);
        rowsBefore = describe(store->rows(run));
        // The state is set by hand although all 20 keywords are done, which shows that reopening
        // does not recompute it.
        ASSERT_TRUE(store->setRunState(run, store::RunState::Stopped));
        // This second run is left as created, and with run 1 stopped after finishing its keywords
        // it is the one expected from latestUnfinishedRun().
        ASSERT_TRUE(store->createRun(settingsFor(2, 1)));
    }
    auto store = openOrFail(path);
    ASSERT_TRUE(store);
    const auto runs = store->runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].id, run);
    EXPECT_EQ(runs[1].state, store::RunState::Stopped);
    EXPECT_EQ(runs[1].keywordsDone, 20);
    EXPECT_EQ(describe(store->rows(run)), rowsBefore);
    EXPECT_EQ(store->latestUnfinishedRun(), std::optional<std::int64_t>(2));

    // Numbering goes on from the reopened store's own rows.
    ASSERT_TRUE(store->commitPage(2, 1, 1, {{1, "新的", "u"}, {2, pageRows(1, 1)[0].title, "u"}}, true));
    // "新的" already appeared under the run's first keyword, so it is skipped here and "更新的" gets
    // number 3. Duplicates are judged across a run's keywords but not across runs: a title from
    // pageRows(1, 1), which also filled run 1, still gets a number in run 2.
    ASSERT_TRUE(store->commitPage(2, 2, 1, {{1, "新的", "u"}, {2, "更新的", "u"}}, true));
    EXPECT_EQ(describe(store->rows(2)), "1 | 新的 | 关键词 1 | k1 p1 r1 | u\n"
                                        "2 | " +
                                            pageRows(1, 1)[0].title +
                                            " | 关键词 1 | k1 p1 r2 | u\n"
                                            "3 | 更新的 | 关键词 2 | k2 p1 r2 | u\n");
}

TEST(OpenStore, UnwritableFolderGivesAClearError) {
    TempFolder folder;
    const std::string locked = (folder.path / "locked").string();
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::string existing = locked + "/existing.sqlite3";
    // The store has to be made before the folder is locked, and it is closed again when makeStore
    // returns.
    ASSERT_GT(makeStore(existing), 0);
    // Everyone may write the file itself, so only the folder can be the obstacle. SQLite needs to
    // create its log files next to the database, which a read-only folder prevents.
    ASSERT_EQ(chmod(existing.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const std::string before = readBytes(existing);

    // Permissions do not bind root: the store is opened as "nobody" then.
    constexpr int kCannotDropRoot = 77;
    // Giving up root cannot be undone, so it happens in a child process and the test process keeps
    // its rights. Each return value names the step that went wrong, and 0 means all passed.
    const int status = runInChild([&] {
        // The order matters: once the user id is dropped, the process may no longer change its
        // groups, so these go first.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return kCannotDropRoot;
        std::string error;
        if (store::openStore(locked + "/new.sqlite3", error)) return 11;
        if (error.find("the folder " + locked + " is not writable") == std::string::npos) return 12;
        if (store::openStore(existing, error)) return 13;
        if (error.find("the folder " + locked + " is not writable") == std::string::npos) return 14;
        return 0;
    });
    // Comes before the skip and the checks, because GTEST_SKIP leaves the test at once and the
    // temporary folder could then not be emptied by an ordinary user.
    chmod(locked.c_str(), 0755);
    if (status == kCannotDropRoot) GTEST_SKIP() << "running as root and cannot become another user";
    EXPECT_EQ(status, 0) << "11, 13: a store was opened; 12, 14: the message does not name the folder";
    EXPECT_TRUE(readBytes(existing) == before) << "the file changed";
    // The refused attempt must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(locked + "/new.sqlite3"));
}

// Both spellings of an address open the store on the server; what is shown
// of it leaves the password out.
TEST(OpenStore, PostgresAddressesOpenTheServersStore) {
    auto& server = testing_support::PostgresServer::shared();
    ASSERT_TRUE(server.running()) << server.lastError();
    // Static, so repeating the test within one process asks for a new database name each time and
    // starts without runs from the previous round.
    static int made = 0;
    const std::string database = "open_store_" + std::to_string(++made);
    ASSERT_TRUE(server.createDatabase(database)) << server.lastError();
    const std::string address = server.address(database);
    const std::string rest = address.substr(std::string("postgresql://").size());
    // What location() should show after the scheme: user, host, port and database, with no
    // password between user and host.
    const std::string place = "collector@127.0.0.1:" + std::to_string(server.port()) + "/" + database;
    const std::pair<std::string, std::string> cases[] = {
        {address, "postgresql://" + place},
        {"postgres://" + rest, "postgres://" + place},
    };
    for (const auto& [location, shown] : cases) {
        SCOPED_TRACE(shown);
        std::string error;
        // Starts with a value other than the expected one, so None below proves that a successful
        // opening sets it.
        store::OpenFailure failure = store::OpenFailure::Unusable;
        auto opened = store::openStore(location, error, failure);
        ASSERT_TRUE(opened) << error;
        EXPECT_EQ(failure, store::OpenFailure::None);
        EXPECT_EQ(opened->location(), shown);
        // Each spelling adds one run, so the two runs counted at the end show that both led to the
        // same database.
        EXPECT_TRUE(opened->createRun(settingsFor(1, 1)));
    }
    // The two-argument form opens it too; both connections saw one store.
    std::string error;
    auto again = store::openStore(address, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->runs().size(), 2u);

    // Files keep their kind of failure.
    store::OpenFailure failure = store::OpenFailure::None;
    TempFolder folder;
    // Makes a file that exists but is no store; `failure` starts as None here, so Unusable can
    // only come from the call.
    writeBytes(folder.file("text.sqlite3"), "not a store");
    EXPECT_FALSE(store::openStore(folder.file("text.sqlite3"), error, failure));
    EXPECT_EQ(failure, store::OpenFailure::Unusable);
    EXPECT_FALSE(store::openStore("", error, failure));
    EXPECT_EQ(failure, store::OpenFailure::Unusable);
    EXPECT_FALSE(error.empty());
}

TEST(OpenStore, DefaultStorePath) {
    // Copies the value, since the pointer from getenv may become invalid once setenv changes the
    // variable. An unset variable is kept apart from an empty one so that it can be put back
    // exactly.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto home = saved("HOME"), data = saved("XDG_DATA_HOME");
    struct Row {
        const char* home;
        const char* data;
        const char* path;
    };
    // XDG_DATA_HOME wins when it is an absolute path, even without HOME. A relative or empty value
    // is passed over in favour of .local/share under HOME, and with neither usable the path is
    // empty.
    const Row rows[] = {
        {"/home/u", "/data", "/data/search-collector/runs.sqlite3"},
        {"/home/u", nullptr, "/home/u/.local/share/search-collector/runs.sqlite3"},
        {"/home/u", "relative/data", "/home/u/.local/share/search-collector/runs.sqlite3"},
        {"/home/u", "", "/home/u/.local/share/search-collector/runs.sqlite3"},
        {nullptr, "/data", "/data/search-collector/runs.sqlite3"},
        {nullptr, nullptr, ""},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        // A null entry removes the variable instead of emptying it. The last argument 1 overwrites
        // a value left by the previous row.
        row.home ? setenv("HOME", row.home, 1) : unsetenv("HOME");
        row.data ? setenv("XDG_DATA_HOME", row.data, 1) : unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(store::defaultStorePath(), row.path)
            << (row.home ? row.home : "(no HOME)") << " " << (row.data ? row.data : "(no XDG_DATA_HOME)");
    }
    // The environment belongs to the whole process, so later tests would see the last row's values
    // without this. The loop uses only non-fatal checks, so a mismatch does not skip it.
    home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
    data ? setenv("XDG_DATA_HOME", data->c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

TEST(OpenStore, RunStateNames) {
    // These words are also what the database holds, as the state column of the version 2 tables
    // shows, so a renamed state would no longer fit stores already written.
    EXPECT_STREQ(store::runStateName(store::RunState::Running), "running");
    EXPECT_STREQ(store::runStateName(store::RunState::Finished), "finished");
    EXPECT_STREQ(store::runStateName(store::RunState::Stopped), "stopped");
    EXPECT_STREQ(store::runStateName(store::RunState::Failed), "failed");
    EXPECT_STREQ(store::runStateName(store::RunState::Incomplete), "incomplete");
    // Writing an outcome's name and reading it back must give the same value; a new outcome has to
    // be added to this list to be covered.
    for (auto o : {store::PageOutcome::Results, store::PageOutcome::NoResults, store::PageOutcome::Unrecognised,
                   store::PageOutcome::Failed})
        EXPECT_EQ(store::pageOutcomeNamed(store::pageOutcomeName(o)), o);
}
