// A run shared by several workers through a PostgreSQL store (a real server
// of the test's own): three workers with two browsers each, one of them
// killed inside a keyword, end with the export of a one-browser run on
// SQLite, byte for byte; workers go on when the server restarts under them;
// an unreachable server is reported, without the password, with status 3.

#include "CliTestSupport.h"

#include "../common/FreePort.h"
#include "../common/PostgresServer.h"

namespace cli_testing {
namespace {

using testing_support::PostgresServer;

const std::vector<std::string> kKeywords = {"alpha", "beta", "gamma", "comma", "delta", "alpha", "params", "epsilon"};

class SharedRun : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        ASSERT_TRUE(server().running()) << server().lastError();
        keywordFile(kKeywords);
    }

    static PostgresServer& server() { return PostgresServer::shared(); }

    // The export of the keywords collected on one browser into SQLite.
    std::string reference()
    {
        const Finished f = run({"collect", "--keywords", (dir / "keywords.txt").string(), "--pages", "2", "--wait", "0",
                                "--store", (dir / "reference.sqlite3").string(), "--out",
                                (dir / "reference.csv").string(), "--headless", "--quiet"});
        EXPECT_EQ(f.status, 0) << f.err;
        return readFile(dir / "reference.csv");
    }

    // A new run in `database` for workers to join; its number.
    std::string makeRun(const std::string& database)
    {
        EXPECT_TRUE(server().createDatabase(database)) << server().lastError();
        const Finished made = run({"collect", "--store", server().address(database), "--keywords",
                                   (dir / "keywords.txt").string(), "--pages", "2", "--wait", "1", "--no-work"});
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err.find(server().password()), std::string::npos) << made.err;
        std::string id = made.out;
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
            id.pop_back();
        return id;
    }

    Program worker(const std::string& database, const std::string& run, int browsers)
    {
        return start({"work", "--store", server().address(database), "--run", run, "--browsers",
                      std::to_string(browsers), "--headless", "--quiet"});
    }

    std::string exported(const std::string& database, const std::string& run)
    {
        const fs::path out = dir / (database + ".csv");
        const Finished f = this->run({"export", run, "--store", server().address(database), "--out", out.string()});
        EXPECT_EQ(f.status, 0) << f.err;
        return readFile(out);
    }

    // Waits until the engine has been asked for `searches` result pages.
    static bool searched(int searches)
    {
        return eventually([&] { return engine().countRequests("/web?query=") >= searches; }, std::chrono::seconds(120));
    }
};

TEST_F(SharedRun, ThreeWorkersOneKilledGiveTheExportOfOneBrowser)
{
    const std::string expected = reference();
    ASSERT_FALSE(expected.empty());
    engine().reset();
    const std::string id = makeRun("killed");
    ASSERT_EQ(id, "1");

    std::vector<Program> workers;
    for (int i = 0; i < 3; ++i)
        workers.push_back(worker("killed", id, 2));
    // Inside a keyword: its first page asked for, its page wait under way.
    ASSERT_TRUE(searched(4));
    ::kill(workers[1].process().pid(), SIGKILL);
    const Finished killed = workers[1].finish(std::chrono::seconds(30));
    EXPECT_NE(killed.status, 0);
    for (int i : {0, 2}) {
        const Finished f = workers[static_cast<std::size_t>(i)].finish(std::chrono::seconds(300));
        EXPECT_EQ(f.status, 0) << f.err;
    }
    EXPECT_EQ(exported("killed", id), expected);

    const Finished listed = run({"runs", "--store", server().address("killed")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("finished"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(server().password()), std::string::npos);
}

// A run with pages that fail and pages that are not recognised ends with
// the same outcomes, and the same rows, whether one worker or several
// collect it: the store decides, not the order the workers meet the pages.
TEST_F(SharedRun, PageOutcomesAreTheSameWhateverTheNumberOfWorkers)
{
    const std::vector<std::string> keywords = {"alpha", "forbidden", "beta", "changed", "gamma", "delta"};
    const fs::path list = keywordFile(keywords, "outcomes.txt");
    auto collect = [&](const std::string& database, int browsers) {
        EXPECT_TRUE(server().createDatabase(database)) << server().lastError();
        const Finished f =
            run({"collect", "--store", server().address(database), "--keywords", list.string(), "--pages", "2",
                 "--wait", "0", "--retries", "0", "--browsers", std::to_string(browsers), "--headless", "--quiet"});
        EXPECT_EQ(f.status, 5) << f.err;
        const fs::path pages = dir / (database + "-pages.jsonl");
        const fs::path rows = dir / (database + ".csv");
        const Finished e = run(
            {"export", "1", "--store", server().address(database), "--out", rows.string(), "--pages", pages.string()});
        EXPECT_EQ(e.status, 0) << e.err;
        return std::make_pair(readFile(pages), readFile(rows));
    };
    const auto one = collect("one_worker", 1);
    const auto three = collect("three_workers", 3);
    EXPECT_NE(one.first.find("\"outcome\":\"failed\",\"reason\":\"http_status\""), std::string::npos) << one.first;
    EXPECT_NE(one.first.find("\"outcome\":\"unrecognised\""), std::string::npos) << one.first;
    EXPECT_EQ(three.first, one.first);
    EXPECT_EQ(three.second, one.second);
    const Finished listed = run({"runs", "--store", server().address("three_workers")});
    EXPECT_NE(listed.out.find("incomplete"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("2 pages"), std::string::npos) << listed.out;
}

TEST_F(SharedRun, WorkersGoOnWhenTheServerRestarts)
{
    const std::string expected = reference();
    engine().reset();
    const std::string id = makeRun("restarted");
    std::vector<Program> workers;
    for (int i = 0; i < 2; ++i)
        workers.push_back(worker("restarted", id, 1));
    ASSERT_TRUE(searched(3));
    ASSERT_TRUE(server().restart()) << server().lastError();
    for (auto& w : workers) {
        const Finished f = w.finish(std::chrono::seconds(300));
        EXPECT_EQ(f.status, 0) << f.err;
    }
    EXPECT_EQ(exported("restarted", id), expected);
}

TEST_F(SharedRun, UnreachableServerExits3WithoutThePassword)
{
    const std::string address =
        "postgresql://collector:s3cret-word@127.0.0.1:" + std::to_string(testing_support::freePort()) + "/runs";
    const std::vector<std::vector<std::string>> commands = {
        {"work", "--store", address, "--run", "1", "--headless"},
        {"collect", "--store", address, "--keywords", (dir / "keywords.txt").string(), "--no-work"},
        {"runs", "--store", address},
        {"export", "1", "--store", address, "--out", (dir / "x.csv").string()},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const Finished f = run(args, std::chrono::seconds(60));
        EXPECT_EQ(f.status, 3) << f.err;
        EXPECT_NE(f.err.find("127.0.0.1"), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("s3cret"), std::string::npos) << f.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.csv"));
}

}  // namespace
}  // namespace cli_testing
