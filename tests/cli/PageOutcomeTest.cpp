// Every page ends in a known outcome, and no failure is stored as a result:
// a table of faults against headless Chromium and the fake search engine,
// each one met in a fresh run and again in a resumed run (the run is
// interrupted first, and the fault strikes after the resume). Each row says
// how the run must end, what its pages must show, and what a later resume
// makes of it.

#include "CliTestSupport.h"

#include "support/JsonDoc.h"

#include <csignal>
#include <functional>
#include <thread>

namespace cli_testing {
namespace {

// One page of `export --pages`.
struct PageLine {
    std::string keyword;
    int page = 0;
    std::string outcome, reason;
    int tries = 0;
    int rows = 0;
};

std::vector<PageLine> pageLines(const std::string& jsonl)
{
    std::vector<PageLine> out;
    std::istringstream in(jsonl);
    for (std::string line; std::getline(in, line);) {
        support::JsonDoc doc;
        if (!doc.parse(line, true))
            continue;
        out.push_back({doc.find_member("keyword").get_string(true), doc.find_member("page").get_int(),
                       doc.find_member("outcome").get_string(true), doc.find_member("reason").get_string(true),
                       doc.find_member("tries").get_int(), doc.find_member("rows").get_int()});
    }
    return out;
}

const PageLine* findPage(const std::vector<PageLine>& pages, const std::string& keyword, int page)
{
    for (const auto& p : pages)
        if (p.keyword == keyword && p.page == page)
            return &p;
    return nullptr;
}

enum class Mode { Fresh, Resumed };

class PageOutcomes : public CliTest, public ::testing::WithParamInterface<Mode> {
protected:
    struct Case;
    // How the fault strikes the run that `program` is, once it is under way.
    using Fault = std::function<void(Program&)>;
    // Checks of the run after the fault: its pages as export --pages writes
    // them (its rows are in rows.csv of the test's folder).
    using Check = std::function<void(const std::vector<PageLine>&)>;

    struct Case {
        std::vector<std::string> keywords;
        std::string pages, wait;
        std::vector<std::string> options;       // for every session of the run (--retries)
        std::vector<std::string> firstOptions;  // for the run's first session only (--engine)
        bool ownBrowser = false;                // the run starts its own browser instead of the test's
        std::function<void()> before;           // runs before the session the fault strikes
        Fault fault;
        int status = 0;
        Check check;
        std::function<void()> after;  // before the last resume (the site back up)
        int resumedStatus = 0;        // of the last resume; -1: no resume
        bool resumeGivesReference = true;
    };

    std::string store() const { return (dir / "runs.sqlite3").string(); }

    std::vector<std::string> browserOptions(const Case& c) const
    {
        if (c.ownBrowser)
            return {"--browser", "/usr/lib/chromium/chromium", "--headless"};
        return {"--browser-url", browserUrl()};
    }

    std::vector<PageLine> exportedPages()
    {
        const fs::path pages = dir / "pages.jsonl";
        const Finished e =
            run({"export", "1", "--out", (dir / "rows.csv").string(), "--pages", pages.string(), "--store", store()});
        EXPECT_EQ(e.status, 0) << e.err;
        return pageLines(readFile(pages));
    }

    // Plays the row: the fault in a fresh or resumed session of run 1, then
    // (the site back up) a last resume.
    void play(const Case& c)
    {
        std::vector<std::string> keywords = c.keywords;
        if (GetParam() == Mode::Resumed)
            keywords.insert(keywords.begin(), "gamma");
        const std::string expected = c.resumeGivesReference ? reference(keywords, c.pages, "0", c.firstOptions) : "";
        engine().reset();
        if (!c.ownBrowser)
            freshTab();

        std::vector<std::string> first = {"collect", "--keywords", keywordFile(keywords).string(),
                                          "--pages", c.pages,      "--wait",
                                          c.wait,    "--store",    store()};
        first.insert(first.end(), c.firstOptions.begin(), c.firstOptions.end());
        first.insert(first.end(), c.options.begin(), c.options.end());
        const std::vector<std::string> browser = browserOptions(c);
        first.insert(first.end(), browser.begin(), browser.end());
        std::vector<std::string> resume = {
            "collect", "--resume", "1", "--store", store(), "--out", (dir / "out.csv").string()};
        resume.insert(resume.end(), c.options.begin(), c.options.end());
        resume.insert(resume.end(), browser.begin(), browser.end());

        if (GetParam() == Mode::Resumed) {
            // The run is interrupted in its first keyword, before any fault.
            Program interrupted = start(first);
            std::string why;
            ASSERT_TRUE(interrupted.reaches("/web?query=gamma", why)) << why;
            interrupted.process().signal(SIGINT);
            const Finished f = interrupted.finish(std::chrono::seconds(30));
            ASSERT_EQ(f.status, 130) << f.err;
            if (!c.ownBrowser)
                freshTab();
        }
        if (c.before)
            c.before();
        std::vector<std::string> faulted = GetParam() == Mode::Resumed ? resume : first;
        if (GetParam() == Mode::Fresh) {
            faulted.push_back("--out");
            faulted.push_back((dir / "out.csv").string());
        }
        Program program = start(faulted);
        if (c.fault)
            c.fault(program);
        const Finished f = program.finish(std::chrono::seconds(240));
        EXPECT_EQ(f.status, c.status) << f.err;
        if (c.check)
            c.check(exportedPages());

        if (c.resumedStatus < 0)
            return;
        if (c.after)
            c.after();
        if (!c.ownBrowser)
            freshTab();
        const Finished resumed = run(resume, std::chrono::seconds(240));
        EXPECT_EQ(resumed.status, c.resumedStatus) << resumed.err;
        if (c.resumeGivesReference) {
            EXPECT_EQ(readFile(dir / "out.csv"), expected);
        }
    }

    // Waits for the engine to be asked for `request`, failing the test when
    // the program ends first.
    static void await(Program& program, const std::string& request)
    {
        std::string why;
        ASSERT_TRUE(program.reaches(request, why)) << why;
    }

    // An engine profile as the built-in one with some numbers changed.
    fs::path profileWith(const std::vector<std::pair<std::string, int>>& numbers)
    {
        const Finished printed = run({"engine", "--print"});
        support::JsonDoc doc;
        EXPECT_TRUE(doc.parse(printed.out, true));
        for (const auto& [name, value] : numbers) {
            if (doc.has_member(name, true))
                doc.find_member(name, true).set_int(value);
            else
                doc.add_member_int(name, value, doc.allocator(), true);
        }
        const fs::path file = dir / "engine.json";
        writeFile(file, doc.to_string(true));
        return file;
    }
};

// The site stops answering in the middle of a keyword and comes back after
// 20 s: the page is tried again until it answers, and the run completes.
TEST_P(PageOutcomes, SiteBackAfterAnOutageCompletesTheRun)
{
    Case c;
    c.keywords = {"alpha", "beta"};
    c.pages = "3";
    c.wait = "1";
    c.fault = [](Program& program) {
        await(program, "/web?query=alpha&page=2");
        engine().get("/down?seconds=20");
    };
    c.status = 0;
    c.check = [](const std::vector<PageLine>& pages) {
        const PageLine* third = findPage(pages, "alpha", 3);
        ASSERT_TRUE(third);
        EXPECT_EQ(third->outcome, "results");
        EXPECT_GE(third->tries, 2);
        for (const auto& p : pages)
            EXPECT_TRUE(p.outcome == "results") << p.keyword << " " << p.page << " " << p.outcome;
    };
    c.resumedStatus = -1;
    c.resumeGivesReference = false;
    play(c);
    EXPECT_EQ(readFile(dir / "out.csv"),
              reference(GetParam() == Mode::Resumed ? std::vector<std::string>{"gamma", "alpha", "beta"}
                                                    : std::vector<std::string>{"alpha", "beta"},
                        "3", "0"));
}

// The site is down for good: after five pages in a row have failed the run
// stops (exit 3), resumable; once the site is back, the resume ends with the
// rows of an uninterrupted run.
TEST_P(PageOutcomes, SiteDownForGoodStopsAfterFiveFailedPages)
{
    Case c;
    c.keywords = {"alpha", "beta", "delta", "epsilon", "zeta", "eta"};
    c.pages = "1";
    c.wait = "0";
    c.options = {"--retries", "0"};
    c.before = [] { engine().get("/down?seconds=0"); };
    c.status = 3;
    c.check = [](const std::vector<PageLine>& pages) {
        int failed = 0;
        for (const auto& p : pages) {
            if (p.outcome != "failed")
                continue;
            ++failed;
            EXPECT_EQ(p.reason, "unreachable") << p.keyword;
            EXPECT_EQ(p.rows, 0);
        }
        EXPECT_EQ(failed, 5);
        EXPECT_FALSE(findPage(pages, "eta", 1));  // never reached
    };
    c.after = [] { engine().get("/up"); };
    c.resumedStatus = 0;
    play(c);
}

// A page that answers HTTP 503 once is tried again and collected.
TEST_P(PageOutcomes, PassingServerErrorIsRetried)
{
    Case c;
    c.keywords = {"alpha", "unavailable"};
    c.pages = "2";
    c.wait = "0";
    c.status = 0;
    c.check = [](const std::vector<PageLine>& pages) {
        const PageLine* first = findPage(pages, "unavailable", 1);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->outcome, "results");
        EXPECT_EQ(first->tries, 2);
        EXPECT_GT(first->rows, 0);
    };
    c.resumedStatus = -1;
    c.resumeGivesReference = false;
    play(c);
}

// HTTP 403 on every try: the page is failed with its status, the run goes on
// with the next keyword and ends incomplete (exit 5); a resume tries it
// again and stays incomplete.
TEST_P(PageOutcomes, ForbiddenPageLeavesTheRunIncomplete)
{
    Case c;
    c.keywords = {"alpha", "forbidden", "beta"};
    c.pages = "2";
    c.wait = "0";
    c.options = {"--retries", "1"};
    c.status = 5;
    c.check = [this](const std::vector<PageLine>& pages) {
        const PageLine* first = findPage(pages, "forbidden", 1);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->outcome, "failed");
        EXPECT_EQ(first->reason, "http_status");
        EXPECT_EQ(first->tries, 2);
        EXPECT_EQ(first->rows, 0);
        ASSERT_TRUE(findPage(pages, "beta", 2));  // the run went on
        const Finished listed = run({"runs", "1", "--store", store()});
        EXPECT_NE(listed.out.find("run 1: incomplete"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("page 1: failed, http_status (403), 2 tries"), std::string::npos) << listed.out;
        const Finished all = run({"runs", "--store", store()});
        EXPECT_NE(all.out.find("1 page"), std::string::npos) << all.out;
        // The other keywords' rows are there, the forbidden one's are not.
        const std::string rows = readFile(dir / "rows.csv");
        EXPECT_NE(rows.find(",alpha\r\n"), std::string::npos) << rows;
        EXPECT_NE(rows.find(",beta\r\n"), std::string::npos) << rows;
        EXPECT_EQ(rows.find(",forbidden\r\n"), std::string::npos) << rows;
    };
    c.resumedStatus = 5;
    c.resumeGivesReference = false;
    play(c);
}

// A page that never finishes loading times out, is tried again, and is
// failed; the run ends as soon as its tries allow.
TEST_P(PageOutcomes, PageThatNeverLoadsTimesOut)
{
    Case c;
    c.keywords = {"slowload"};
    c.pages = "2";
    c.wait = "0";
    c.options = {"--retries", "1"};
    c.firstOptions = {"--engine", profileWith({{"page_timeout_ms", 3000}}).string()};
    c.status = 5;
    c.check = [](const std::vector<PageLine>& pages) {
        const PageLine* second = findPage(pages, "slowload", 2);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->outcome, "failed");
        EXPECT_EQ(second->reason, "timeout");
        EXPECT_EQ(second->tries, 2);
    };
    c.resumedStatus = -1;
    c.resumeGivesReference = false;
    const auto began = std::chrono::steady_clock::now();
    play(c);
    // Two loads of 3 s and a 5 s back-off, with time to spare: not the
    // unbounded wait of a page that never loads.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(200));
}

// The tab's renderer is killed while the run waits between pages: a new tab
// takes its place and the run completes.
TEST_P(PageOutcomes, CrashedTabIsReplacedAndTheRunCompletes)
{
    Case c;
    c.keywords = {"alpha", "beta"};
    c.pages = "2";
    c.wait = "3";
    c.fault = [](Program& program) {
        await(program, "/web?query=alpha&page=2");
        std::vector<pid_t> renderers;
        processWith(chromium().pid(), "--type=renderer", &renderers);
        ASSERT_FALSE(renderers.empty());
        for (pid_t pid : renderers)
            ::kill(pid, SIGKILL);
    };
    c.status = 0;
    c.check = [](const std::vector<PageLine>& pages) {
        const PageLine* second = findPage(pages, "alpha", 2);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->outcome, "results");
        EXPECT_EQ(second->tries, 2);
    };
    c.resumedStatus = -1;
    c.resumeGivesReference = false;
    play(c);
    EXPECT_EQ(readFile(dir / "out.csv"),
              reference(GetParam() == Mode::Resumed ? std::vector<std::string>{"gamma", "alpha", "beta"}
                                                    : std::vector<std::string>{"alpha", "beta"},
                        "2", "0"));
}

// The browser dies between a page's load and its reading: the page is
// neither a row nor an unrecognised page; the run stops resumable (exit 3)
// and the resume collects it.
TEST_P(PageOutcomes, BrowserKilledBeforeTheReadLeavesThePageToTheResume)
{
    Case c;
    c.keywords = {"alpha", "beta"};
    c.pages = "1";
    c.wait = "0";
    c.ownBrowser = true;
    // The page waits 4 s after its load before it is read.
    c.firstOptions = {"--engine", profileWith({{"settle_ms", 4000}}).string()};
    c.fault = [](Program& program) {
        await(program, "/web?query=alpha");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const pid_t browser = childWith(program.process().pid(), "search-collector-profile-");
        ASSERT_GT(browser, 0);
        ::kill(browser, SIGKILL);
    };
    c.status = 3;
    c.check = [this](const std::vector<PageLine>& pages) {
        EXPECT_FALSE(findPage(pages, "alpha", 1));
        EXPECT_FALSE(fs::exists(dir / "unrecognised"));
        const std::string rows = readFile(dir / "rows.csv");
        EXPECT_EQ(rows.find(",alpha\r\n"), std::string::npos) << rows;
    };
    c.resumedStatus = 0;
    play(c);
}

INSTANTIATE_TEST_SUITE_P(Runs, PageOutcomes, ::testing::Values(Mode::Fresh, Mode::Resumed),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::Fresh ? "Fresh" : "Resumed";
                         });

}  // namespace
}  // namespace cli_testing
