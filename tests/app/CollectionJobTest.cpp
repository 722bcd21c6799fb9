// The collection job through its view, against headless Chromium and the fake
// search engine on loopback.

#include "AppTestSupport.h"

#include "app/job/CollectionJob.h"
#include "app/job/PageVerdict.h"
#include "app/job/SearchSite.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace app_testing {
namespace {

using Row = std::array<std::string, 4>;
using namespace support::literals;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(KeywordSplit, LinesAtCrLf) {
    struct Case {
        std::string text;
        std::vector<std::string> keywords;
    };
    const std::string gbkPair = support::utf8ToGbk("中文");
    const Case cases[] = {
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\r\n", {"a"}},
        {"a", {"a"}},
        {"", {}},
        {"\r\n", {""}},
        {"a\nb\r\n", {"a\nb"}},
        {gbkPair + "\r\n" + gbkPair, {gbkPair, gbkPair}},
    };
    for (const auto& c : cases) EXPECT_EQ(app::splitKeywords(c.text), c.keywords) << c.text;
}

TEST(BoxNumber, TruncatesAndDefaultsToZero) {
    const std::pair<std::string, int> cases[] = {{"10", 10},   {"", 0},    {"-", 0},
                                                 {"abc", 0},   {"-3", -3}, {"2.9", 2},
                                                 {"-2.9", -2}, {"7x", 7},  {"99999999999", 2147483647}};
    for (const auto& [text, value] : cases) EXPECT_EQ(app::boxNumber(text), value) << text;
}

TEST(SearchSite, RootFromEnvironmentOnlyWhenUsable) {
    EXPECT_TRUE(app::isUsableSiteRoot("https://www.sogou.com/"));
    EXPECT_TRUE(app::isUsableSiteRoot("http://127.0.0.1:8080/engine/"));
    for (const char* bad : {"ftp://x/", "http://x", "http:///", "https://x/a'b/", "http://x/ a/", "x/", ""})
        EXPECT_FALSE(app::isUsableSiteRoot(bad)) << bad;
}

TEST_F(JobTest, EmptyKeywordBoxKeepsRowsAndOnlySaysSo) {
    view.setRows({Row{"1", "t", "u", "k"}});
    view.keywords = "";
    app::CollectionJob job(view, shared);
    runToEnd(job);
    EXPECT_EQ(view.status(), "运行状态：请输入关键词再开始采集！");
    EXPECT_EQ(view.rows().size(), 1u);
    EXPECT_TRUE(view.startEnabled());
    EXPECT_EQ(view.countEvents("box:"), 0);
    EXPECT_EQ(view.countEvents("clear"), 0);
}

// Without a browser nothing starts: the box says so, and the rows of the
// run before stay in the list (they may not have been exported yet).
TEST_F(JobTest, KeywordsWithoutBrowserShowTheBoxAndKeepTheList) {
    app::SharedBrowser nobody;
    nobody.setPort(1);  // nothing answers there
    view.setRows({Row{"1", "t", "u", "k"}});
    view.keywords = "alpha";
    app::CollectionJob job(view, nobody);
    runToEnd(job);
    const auto events = view.events();
    EXPECT_EQ(std::find(events.begin(), events.end(), "clear"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "box:请点击打开浏览器按钮，再重试！||16"), events.end());
    EXPECT_EQ(events.back(), "start:1");
    EXPECT_EQ(view.rows(), (std::vector<Row>{Row{"1", "t", "u", "k"}}));
    EXPECT_EQ(view.status(), "运行状态：");  // unchanged
}

TEST_F(JobTest, RunCollectsDeduplicatesAndResolvesRedirects) {
    const std::string root = app::searchSiteRoot();
    ASSERT_EQ(root, engine().root());
    view.keywords = "alpha\r\n\r\nbeta";  // three keywords, the second empty
    view.pageCount = "2";
    view.pageWait = "2";  // time enough for the next page to load before it is read
    app::CollectionJob job(view, shared);
    std::atomic<int> alerts{0};
    job.alert = [&] { ++alerts; };
    runToEnd(job);

    const std::vector<Row> expected = {
        {"1", "alpha， 第1页 & 更多", "https://target.example/alpha-1-1?a=1,2", "alpha"},
        {"2", "alpha结果1-2", "https://site.example/alpha/1/2", "alpha"},
        {"3", "alpha结果1-3", "https://target.example/alpha-1-3?a=1,2", "alpha"},
        {"4", "共同标题", "https://site.example/shared", "alpha"},
        {"5", "alpha， 第2页 & 更多", "https://target.example/alpha-2-1?a=1,2", "alpha"},
        {"6", "alpha结果2-2", "https://site.example/alpha/2/2", "alpha"},
        {"7", "alpha结果2-3", "https://target.example/alpha-2-3?a=1,2", "alpha"},
        {"8", "beta， 第1页 & 更多", "https://target.example/beta-1-1?a=1,2", "beta"},
        {"9", "beta结果1-2", "https://site.example/beta/1/2", "beta"},
        {"10", "beta结果1-3", "https://target.example/beta-1-3?a=1,2", "beta"},
        // the shared title was collected under alpha: no row under beta
        {"11", "beta， 第2页 & 更多", "https://target.example/beta-2-1?a=1,2", "beta"},
        {"12", "beta结果2-2", "https://site.example/beta/2/2", "beta"},
        {"13", "beta结果2-3", "https://target.example/beta-2-3?a=1,2", "beta"},
    };
    EXPECT_EQ(view.rows(), expected);
    EXPECT_EQ(view.status(), "运行状态：任务完成");
    EXPECT_TRUE(view.startEnabled());
    EXPECT_EQ(alerts, 0);

    const auto statuses = view.events();
    EXPECT_TRUE(contains(statuses, "status:运行状态：共3个关键词，正在采集第1个关键词：alpha，第2页，请稍后......"));
    EXPECT_TRUE(contains(statuses, "status:运行状态：共3个关键词，正在采集第2个关键词：，第1页，请稍后......"));
    EXPECT_TRUE(contains(statuses, "status:运行状态：共3个关键词，正在采集第3个关键词：beta，第2页，请稍后......"));

    const auto log = engine().log();
    // Every keyword is navigated to, the empty one included; the next-page
    // element is clicked after every page with matches, the last one too,
    // and not after the empty keyword's page without matches.
    for (const char* target : {"/web?query=alpha", "/web?query=alpha&page=2", "/web?query=alpha&page=3",
                               "/web?query=", "/web?query=beta", "/web?query=beta&page=3"})
        EXPECT_TRUE(contains(log, target)) << target;
    EXPECT_FALSE(contains(log, "/web?query=&page=2"));
    EXPECT_FALSE(contains(log, "/web?query=alpha&page=4"));

    // A new run starts its IDs at 1 and collects the shared title again; one
    // line with a line break after it is one keyword.
    view.keywords = "beta\r\n";
    view.pageCount = "1";
    view.pageWait = "0";
    runToEnd(job);
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[3], (Row{"4", "共同标题", "https://site.example/shared", "beta"}));
    EXPECT_TRUE(
        contains(view.events(), "status:运行状态：共1个关键词，正在采集第1个关键词：beta，第1页，请稍后......"));
}

TEST_F(JobTest, PageCountDecidesThePagesRead) {
    struct Case {
        const char* pageCount;
        int pagesRead;
    };
    for (const Case c : {Case{"", 0}, Case{"0", 0}, Case{"-2", 0}, Case{"1", 1}}) {
        SCOPED_TRACE(c.pageCount);
        engine().reset();
        view.keywords = "gamma\r\ndelta";
        view.pageCount = c.pageCount;
        view.pageWait = "0";
        app::CollectionJob job(view, shared);
        runToEnd(job);
        EXPECT_EQ(view.status(), "运行状态：任务完成");
        // Both keywords are navigated to, whatever the count.
        EXPECT_EQ(engine().countRequests("/web?query=gamma"), 1 + c.pagesRead);
        EXPECT_EQ(engine().countRequests("/web?query=delta"), 1 + c.pagesRead);
        EXPECT_EQ(view.countEvents("status:运行状态：共2个关键词"), 2 * c.pagesRead);
        EXPECT_EQ(view.rows().size(), c.pagesRead ? 7u : 0u);  // 4 + 3 (the shared title once)
    }
}

TEST_F(JobTest, ChallengeWaitsForTheUserAndAlertsAtTheFifthCheckOnly) {
    view.keywords = "challenge";
    view.pageCount = "1";
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    std::atomic<int> alerts{0};
    std::atomic<int> checksAtAlert{-1};
    job.alert = [&] {
        ++alerts;
        checksAtAlert = view.countEvents("status:运行状态：出现验证码");
    };
    job.startJob();
    ASSERT_TRUE(eventually([&] { return view.countEvents("status:运行状态：出现验证码") >= 7; }));
    engine().solve();
    ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }));
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(checksAtAlert, 4);  // the alert sounds before the fifth check's status
    EXPECT_EQ(view.status(), "运行状态：任务完成");
    EXPECT_EQ(view.rows().size(), 4u);
}

TEST_F(JobTest, RedirectThatNeverAnswersKeepsTheRedirectAddress) {
    view.keywords = "hangredirect";
    view.pageCount = "1";
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    job.redirectTimeoutSeconds = 2;
    runToEnd(job);
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][2], engine().root() + "link?to=hang");
    EXPECT_EQ(rows[2][2], "https://target.example/hangredirect-1-3?a=1,2");
}

// The redirect links of a page resolved all at once give the rows and IDs of
// resolving them one by one, duplicates and the page order kept.
TEST_F(JobTest, RedirectsResolvedAtOnceGiveTheRowsOfOneByOne) {
    auto rowsWith = [&](int concurrency) {
        SetUp();
        TestView v;
        v.keywords = "alllinks\r\nalpha\r\nalllinks\r\ncomma";
        v.pageCount = "2";
        v.pageWait = "0";
        app::CollectionJob job(v, shared);
        job.redirectConcurrency = concurrency;
        job.startJob();
        EXPECT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(120)));
        EXPECT_EQ(v.status(), "运行状态：任务完成");
        return v.rows();
    };
    const auto oneByOne = rowsWith(1);
    ASSERT_EQ(oneByOne.size(), 19u);  // the second "alllinks" adds nothing
    EXPECT_EQ(oneByOne[1][2], "https://target.example/alllinks-1-2?a=1,2");
    EXPECT_EQ(rowsWith(8), oneByOne);
}

TEST_F(JobTest, CommaInRedirectLinkIsFetchedAsFullWidthComma) {
    view.keywords = "comma";
    view.pageCount = "1";
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    runToEnd(job);
    ASSERT_FALSE(view.rows().empty());
    // The link's comma became "，" (GBK A3 AC) before the fetch, which sends
    // those bytes percent-encoded.
    const auto log = engine().log();
    EXPECT_FALSE(contains(log, "/link?to=c,d"));
    EXPECT_TRUE(contains(log, "/link?to=c%A3%ACd"));
}

// Links are attribute values: "&amp;" in the page is "&" in the address the
// row keeps and the redirect fetch asks for.
TEST_F(JobTest, LinksAreReadAsTheBrowserReadsTheirAttributes) {
    view.keywords = "params";
    view.pageCount = "1";
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    runToEnd(job);
    const auto rows = view.rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "https://target.example/params?a=1,2&src=web");
    EXPECT_EQ(rows[1][2], "https://site.example/params?a=1&b=2");
    EXPECT_TRUE(contains(engine().log(), "/link?to=params&src=web"));
}

// Stop during each kind of wait: nothing of the stopped run shows afterwards
// (no row, status, click, navigation, message box or alert), and a new run
// starts at once.
TEST_F(JobTest, StopEndsTheRunAtOnceInEveryWait) {
    struct Case {
        const char* name;
        const char* keywords;
        const char* pageCount;
        const char* pageWait;
        std::function<bool(TestView&)> inWait;
    };
    const Case cases[] = {
        {"load wait", "slowload", "2", "0",
         [](TestView&) { return engine().countRequests("/web?query=slowload&page=2") == 1; }},
        {"reply wait", "busyclick", "1", "0", [](TestView& v) { return v.rows().size() == 4; }},
        {"challenge wait", "challenge", "1", "0",
         [](TestView& v) { return v.countEvents("status:运行状态：出现验证码") >= 2; }},
        {"redirect fetch", "hangredirect", "1", "0",
         [](TestView&) { return contains(engine().log(), "/link?to=hang"); }},
        {"page wait", "gamma", "3", "30", [](TestView& v) { return v.rows().size() == 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // a fresh tab: the reply-wait case leaves its page busy for good
        TestView v;
        v.keywords = c.keywords;
        v.pageCount = c.pageCount;
        v.pageWait = c.pageWait;
        app::CollectionJob job(v, shared);
        std::atomic<int> alerts{0};
        job.alert = [&] { ++alerts; };
        job.startJob();
        ASSERT_TRUE(eventually([&] { return c.inWait(v); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the wait

        const auto started = std::chrono::steady_clock::now();
        job.stopJob();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        const auto eventsAtStop = v.events();
        const auto requestsAtStop = engine().countRequests("/web");
        EXPECT_EQ(eventsAtStop.back(), "start:1");
        EXPECT_EQ(v.status(), "运行状态：任务停止");

        ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(v.events(), eventsAtStop);
        EXPECT_EQ(engine().countRequests("/web"), requestsAtStop);
        EXPECT_EQ(alerts, 0);
    }
}

TEST_F(JobTest, ClickOnStartWhileAStopWaitsStartsNoRun) {
    // The run's first visible step (emptying the list) waits until the stop
    // pumps; a click on "开始采集" arrives right then.
    struct BlockingView : TestView {
        std::atomic<bool> inStep{false};
        std::atomic<bool> release{false};
        std::function<void()> click;
        void clearRows() override {
            inStep = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            TestView::clearRows();
        }
        void pumpPendingCalls() override {
            if (auto f = std::exchange(click, nullptr)) f();
            release = true;
        }
    } v;
    v.keywords = "gamma";
    v.pageCount = "1";
    app::CollectionJob job(v, shared);
    v.click = [&] { job.startJob(); };
    job.startJob();
    ASSERT_TRUE(eventually([&] { return v.inStep.load(); }));
    job.stopJob();
    ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(v.countEvents("start:0"), 1) << "a run started inside the stop";
    EXPECT_TRUE(v.startEnabled());
    EXPECT_EQ(v.status(), "运行状态：任务停止");
    EXPECT_EQ(engine().countRequests("/web?query=gamma"), 0);
}

TEST_F(JobTest, NewRunStartsRightAfterAStop) {
    view.keywords = "slowload";
    view.pageCount = "2";
    view.pageWait = "0";
    app::CollectionJob job(view, shared);
    job.startJob();
    ASSERT_TRUE(eventually([&] { return engine().countRequests("/web?query=slowload&page=2") == 1; }));
    job.stopJob();
    view.keywords = "gamma";
    view.pageCount = "1";
    job.startJob();  // the stopped thread may still be winding down
    ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(view.status(), "运行状态：任务完成");
    const auto rows = view.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][3], "gamma");
}

// How a loaded page is judged, from what the browser and the page say.
TEST(PageVerdict, FailuresChallengesAndReadablePages) {
    using app::LoadEnd;
    using app::PageVerdict;
    const std::string marker = "请输入验证码"_gbk;
    const std::string results = "<html><body><h3 class=\"vr-title\">x</h3></body></html>";
    auto state = [](const char* url, int status) {
        browser::DocumentState s;
        s.answered = true;
        s.url = url;
        s.httpStatus = status;
        s.readyState = "complete";
        return s;
    };
    browser::DocumentState refused = state("chrome-error://chromewebdata/", 0);
    refused.errorCode = "ERR_CONNECTION_REFUSED";
    struct Row {
        const char* name;
        LoadEnd load;
        browser::DocumentState state;
        std::string html;
        PageVerdict::Kind kind;
        std::string reason, detail;
    };
    const Row rows[] = {
        {"loaded", LoadEnd::Loaded, state("https://s/web", 200), results, PageVerdict::Readable, "", ""},
        {"no status known", LoadEnd::Loaded, state("file:///x", 0), results, PageVerdict::Readable, "", ""},
        {"network error", LoadEnd::Loaded, refused, "", PageVerdict::Failed, "unreachable",
         "net::ERR_CONNECTION_REFUSED"},
        {"server error", LoadEnd::Loaded, state("https://s/web", 503), results, PageVerdict::Failed, "http_status",
         "503"},
        {"forbidden", LoadEnd::Loaded, state("https://s/web", 403), "<p>403</p>", PageVerdict::Failed, "http_status",
         "403"},
        {"challenge answered 403", LoadEnd::Loaded, state("https://s/web", 403), "<p>" + marker + "</p>",
         PageVerdict::Challenge, "", ""},
        {"timed out", LoadEnd::TimedOut, {}, "", PageVerdict::Failed, "timeout", ""},
        {"crashed", LoadEnd::Crashed, {}, "", PageVerdict::Failed, "tab_crashed", ""},
        {"no answer", LoadEnd::Loaded, {}, "", PageVerdict::Failed, "empty", ""},
        {"empty document", LoadEnd::Loaded, state("https://s/web", 200), "", PageVerdict::Failed, "empty", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PageVerdict v = app::judgeLoadedPage(row.load, row.state, row.html, marker);
        EXPECT_EQ(v.kind, row.kind);
        EXPECT_EQ(v.reason, row.reason);
        EXPECT_EQ(v.detail, row.detail);
    }

    // A readable page without matches says whether it has no results.
    const std::string noneMarker = "没有找到相关结果"_gbk;
    EXPECT_EQ(app::outcomeOfMatches(3, "", noneMarker, false), store::PageOutcome::Results);
    EXPECT_EQ(app::outcomeOfMatches(0, "<p>" + noneMarker + "</p>", noneMarker, false), store::PageOutcome::NoResults);
    EXPECT_EQ(app::outcomeOfMatches(0, "<p>new markup</p>", noneMarker, false), store::PageOutcome::Unrecognised);
    EXPECT_EQ(app::outcomeOfMatches(0, "<p>new markup</p>", "", false), store::PageOutcome::Unrecognised);
    EXPECT_EQ(app::outcomeOfMatches(0, "<p>new markup</p>", "", true), store::PageOutcome::NoResults);
}

}  // namespace
}  // namespace app_testing
