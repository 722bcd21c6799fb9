// search-collector collect, runs and export, run as a user runs them, against
// the fake search engine and headless Chromium: the same rows as the window's
// job, byte for byte; JSON Lines; a run killed or interrupted anywhere and
// resumed gives the output of an uninterrupted one; the browser going away;
// bad input refused with its exit status and the store left as it was.

#include "CliTestSupport.h"

#include "../app/AppTestSupport.h"
#include "app/export/CsvExport.h"
#include "app/job/CollectionJob.h"
#include "support/JsonDoc.h"

#include <csignal>

namespace cli_testing {
namespace {

using app_testing::TestView;

class Collect : public CliTest {
protected:
    std::string store() const { return (dir / "runs.sqlite3").string(); }
};

TEST_F(Collect, TableEqualsTheWindowJobsByteForByte)
{
    const std::vector<std::string> keywords = {"alpha", "beta", "comma", "params", "nomatch"};
    // The window's job on the same browser and engine.
    freshTab();
    app::SharedBrowser shared;
    shared.setPort(chromium().port());
    TestView view;
    view.keywords = "alpha\r\nbeta\r\ncomma\r\nparams\r\nnomatch";
    view.pageCount = "2";
    view.pageWait = "0";
    std::string windowTable;
    {
        app::CollectionJob job(view, shared);
        job.startJob();
        ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(120)));
        // "nomatch" has a page without results that does not say so.
        ASSERT_EQ(view.status(),
                  "运行状态：任务完成（1 页未能采集，可在设置菜单中继续上次采集）（1 页无法识别，可能页面结构已变化）");
        std::vector<app::CsvRow> rows;
        for (const auto& r : view.rows())
            rows.push_back({r[0], r[1], r[2], r[3]});
        windowTable = app::csvTable(rows);
    }

    freshTab();
    const fs::path out = dir / "out.csv";
    const Finished f = run({"collect", "--keywords", keywordFile(keywords).string(), "--pages", "2", "--wait", "0",
                            "--store", store(), "--out", out.string(), "--browser-url", browserUrl()});
    // The run is incomplete: a page was not recognised.
    ASSERT_EQ(f.status, 5) << f.err;
    EXPECT_EQ(readFile(out), windowTable);
    EXPECT_NE(f.err.find("run 1 incomplete"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find((dir / "unrecognised" / "runs.sqlite3" / "1-5-1.html").string()), std::string::npos) << f.err;

    // The same run as JSON Lines, written by export.
    const fs::path lines = dir / "out.jsonl";
    const Finished e = run({"export", "1", "--out", lines.string(), "--store", store()});
    ASSERT_EQ(e.status, 0) << e.err;
    std::istringstream in(readFile(lines));
    std::string line;
    int n = 0;
    for (const auto& row : view.rows()) {
        ASSERT_TRUE(std::getline(in, line)) << "row " << n + 1 << " missing";
        ++n;
        support::JsonDoc doc;
        ASSERT_TRUE(doc.parse(line, true)) << line;
        EXPECT_EQ(doc.find_member("id").get_int64(), n);
        EXPECT_EQ(std::to_string(n), row[0]);
        // JSON Lines carry titles and addresses as the pages have them; the
        // table shows their commas full-width (but a redirect's target's).
        EXPECT_EQ(app::tableText(doc.find_member("title").get_string(true)), row[1]);
        const std::string url = doc.find_member("url").get_string(true);
        EXPECT_TRUE(url == row[2] || app::tableText(url) == row[2]) << url;
        EXPECT_EQ(doc.find_member("keyword").get_string(true), row[3]);
        EXPECT_GE(doc.find_member("page").get_int(), 1);
        EXPECT_GE(doc.find_member("rank").get_int(), 1);
        const std::string at = doc.find_member("collected_at").get_string(true);
        EXPECT_EQ(at.size(), 24u) << at;
        EXPECT_EQ(at.back(), 'Z') << at;
    }
    EXPECT_FALSE(std::getline(in, line)) << "a row too many: " << line;

    // runs lists it.
    const Finished r = run({"runs", "--store", store()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("RUN", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("incomplete"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4/5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 page "), std::string::npos) << r.out;
    // Started by hand: no schedule.
    EXPECT_TRUE(r.out.ends_with(" -\n")) << r.out;
}

// A run ended by SIGKILL (between two pages, and in the middle of a page),
// then continued with --resume, writes what an uninterrupted run writes: no
// row lost, none twice, IDs in order.
TEST_F(Collect, KilledRunResumesToTheUninterruptedOutput)
{
    const std::vector<std::string> keywords = {"slowlinks", "gamma"};
    const std::string expected = reference(keywords, "3", "1");
    ASSERT_FALSE(expected.empty());
    struct Case {
        const char* name;
        std::string killWhen;  // a request of the engine's log
    };
    // After page 1 the job clicks to page 2 (the engine sees page=2) and
    // waits a second; inside page 2 it fetches page 2's slow redirects.
    const Case cases[] = {{"between pages", "/web?query=slowlinks&page=2"},
                          {"inside a page", "/link?to=slowlinks-2-3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine().reset();
        freshTab();
        const std::string storePath =
            (dir / (std::string(c.name[0] == 'b' ? "between" : "inside") + ".sqlite3")).string();
        const fs::path file = keywordFile(keywords);
        Program program = start({"collect", "--keywords", file.string(), "--pages", "3", "--wait", "1", "--store",
                                 storePath, "--browser-url", browserUrl()});
        std::string why;
        ASSERT_TRUE(program.reaches(c.killWhen, why)) << why;
        program.process().signal(SIGKILL);
        program.finish();

        freshTab();
        const fs::path out = dir / "resumed.csv";
        const Finished f =
            run({"collect", "--resume", "--store", storePath, "--out", out.string(), "--browser-url", browserUrl()});
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(readFile(out), expected);
    }
}

TEST_F(Collect, InterruptGives130AndAResumableRun)
{
    const std::vector<std::string> keywords = {"slowlinks", "gamma"};
    const std::string expected = reference(keywords, "3", "1");
    engine().reset();  // the reference run's requests are not this run's
    freshTab();
    const fs::path out = dir / "interrupted.csv";
    Program program = start({"collect", "--keywords", keywordFile(keywords).string(), "--pages", "3", "--wait", "1",
                             "--store", store(), "--out", out.string(), "--browser-url", browserUrl()});
    std::string why;
    ASSERT_TRUE(program.reaches("/link?to=slowlinks-2-1", why)) << why;
    program.process().signal(SIGINT);
    const Finished f = program.finish(std::chrono::seconds(30));
    EXPECT_EQ(f.status, 130) << f.err;
    EXPECT_NE(f.err.find("--resume 1"), std::string::npos) << f.err;
    // What was committed is written; page 1 of the first keyword at least.
    const std::string partial = readFile(out);
    EXPECT_NE(partial.find("slowlinks结果1-2"), std::string::npos) << partial;
    EXPECT_EQ(expected.rfind(partial, 0), 0u) << "not a beginning of the full table";

    const Finished listed = run({"runs", "--store", store()});
    EXPECT_NE(listed.out.find("stopped"), std::string::npos) << listed.out;

    freshTab();
    const Finished resumed =
        run({"collect", "--resume", "1", "--store", store(), "--out", out.string(), "--browser-url", browserUrl()});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(readFile(out), expected);
}

// Chromium killed while a run waits for a page to load, for a DevTools reply
// and between pages: the run stops, exit 3, and can be continued.
TEST_F(Collect, BrowserKilledDuringARunExits3AndTheRunResumes)
{
    struct Case {
        const char* name;
        std::vector<std::string> keywords;
        std::string pages, wait;
        std::string inWait;  // a request of the engine's log once the run waits
    };
    const Case cases[] = {
        {"load wait", {"slowload"}, "2", "0", "/web?query=slowload&page=2"},
        {"reply wait", {"busyclick"}, "2", "0", "/link?to=busyclick-1-3"},
        {"page wait", {"gamma", "delta"}, "2", "4", "/web?query=gamma&page=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine().reset();
        const std::string storePath = (dir / (std::string(c.name).substr(0, 4) + ".sqlite3")).string();
        Program program =
            start({"collect", "--keywords", keywordFile(c.keywords).string(), "--pages", c.pages, "--wait", c.wait,
                   "--store", storePath, "--browser", "/usr/lib/chromium/chromium", "--headless"});
        std::string why;
        ASSERT_TRUE(program.reaches(c.inWait, why)) << why;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const pid_t browser = childWith(program.process().pid(), "search-collector-profile-");
        ASSERT_GT(browser, 0);
        ::kill(browser, SIGKILL);
        const Finished f = program.finish(std::chrono::seconds(30));
        EXPECT_EQ(f.status, 3) << f.err;
        EXPECT_NE(f.err.find("the browser went away"), std::string::npos) << f.err;

        const Finished listed = run({"runs", "--store", storePath});
        EXPECT_NE(listed.out.find("stopped"), std::string::npos) << listed.out;
        if (std::string(c.name) == "page wait") {
            const std::string expected = reference(c.keywords, c.pages, "0");
            const fs::path out = dir / "resumed.csv";
            const Finished resumed = run({"collect", "--resume", "--store", storePath, "--out", out.string(),
                                          "--browser", "/usr/lib/chromium/chromium", "--headless"});
            ASSERT_EQ(resumed.status, 0) << resumed.err;
            EXPECT_EQ(readFile(out), expected);
        }
    }
}

TEST_F(Collect, BadInputGivesItsStatusAndLeavesTheStoreAsItWas)
{
    // A store with one finished run, whose bytes must not change.
    freshTab();
    const Finished made = run({"collect", "--keywords", keywordFile({"alpha"}).string(), "--pages", "1", "--wait", "0",
                               "--store", store(), "--browser-url", browserUrl(), "--quiet"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string storeBytes = readFile(store());

    const fs::path text = dir / "notes.txt";
    writeFile(text, "these are notes, not a run store\n");
    const fs::path newer = dir / "newer.sqlite3";
    {
        // An SQLite file from a later version of the program.
        const std::string make = "python3 -c \"import sqlite3; c = sqlite3.connect('" + newer.string() +
                                 "'); c.execute('create table future(x)'); c.execute('pragma user_version = 99');"
                                 " c.commit()\"";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    const std::string newerBytes = readFile(newer);
    const fs::path empty = dir / "empty.txt";
    writeFile(empty, "");
    const std::string keywords = keywordFile({"alpha"}).string();
    const int closedPort = 1;  // nothing listens there
    const fs::path badProxies = dir / "badproxies.txt";
    writeFile(badProxies, "http://127.0.0.1:8080\n# a comment\nsocks5://host-without-port\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;  // part of the message
    };
    const Case cases[] = {
        {{"collect", "--keywords", (dir / "missing.txt").string()}, 2, "missing.txt"},
        {{"collect", "--keywords", empty.string()}, 2, "holds no keyword"},
        {{"collect", "--keywords", keywords, "--pages", "-1"}, 2, "--pages"},
        {{"collect", "--keywords", keywords, "--pages", "abc"}, 2, "--pages"},
        {{"collect", "--keywords", keywords, "--out", "/nonexistent-folder/out.csv"}, 2, "--out"},
        {{"collect", "--keywords", keywords, "--format", "xml"}, 2, "--format"},
        {{"collect", "--keywords", keywords, "--colour"}, 2, "--colour"},
        {{"collect", "--keywords", keywords, "--browser-url", "http://127.0.0.1:" + std::to_string(closedPort)},
         3,
         "no browser answers"},
        {{"collect", "--keywords", keywords, "--store", text.string()}, 2, "notes.txt"},
        {{"collect", "--keywords", keywords, "--store", newer.string()}, 2, "newer"},
        {{"collect", "--resume", "7"}, 2, "no run 7"},
        {{"export", "1"}, 2, "--out"},
        {{"export", "9", "--out", (dir / "x.csv").string()}, 2, "no run 9"},
        {{"runs", "--store", text.string()}, 2, "notes.txt"},
        {{"frobnicate"}, 2, "frobnicate"},
        {{"collect", "--keywords", keywords, "--proxies", badProxies.string()}, 2, "badproxies.txt: line 3"},
        {{"collect", "--keywords", keywords, "--browsers", "0"}, 2, "--browsers"},
        {{"collect", "--keywords", keywords, "--browsers", "2", "--browser-url", "http://127.0.0.1:9"},
         2,
         "--browsers"},
        {{"work", "--run", "1", "--browser-url", "http://127.0.0.1:" + std::to_string(closedPort)},
         0,
         "run 1 is finished"},
        {{"work", "--run", "8"}, 2, "no run 8"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        const bool ownStore = std::find(args.begin(), args.end(), "--store") != args.end();
        if (!ownStore) {
            args.push_back("--store");
            args.push_back(store());
        }
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Finished f = run(args, std::chrono::seconds(60));
        EXPECT_EQ(f.status, c.status) << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    }
    EXPECT_EQ(readFile(store()), storeBytes);
    EXPECT_EQ(readFile(text), "these are notes, not a run store\n");
    EXPECT_EQ(readFile(newer), newerBytes);
    EXPECT_FALSE(fs::exists(dir / "x.csv"));
}

TEST_F(Collect, HelpAndVersion)
{
    const Finished version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("search-collector ", 0), 0u) << version.out;
    for (const char* command : {"collect", "runs", "export"}) {
        const Finished help = run({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find(std::string("usage: search-collector ") + command), std::string::npos) << help.out;
    }
    const Finished top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("collect"), std::string::npos);
}

}  // namespace
}  // namespace cli_testing
