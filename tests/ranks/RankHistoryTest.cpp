// Rank history over stored runs, on both stores: positions across pages,
// statuses, movement against the last run that measured a keyword, targets.

#include "../store/StoreBackend.h"
#include "ranks/RankHistory.h"
#include "ranks/Target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using store_test::EachStore;
using store_test::StoreKind;

// One page of a keyword as a test run stores it: its result addresses, or
// how it failed.
struct TestPage {
    // The address at index i is stored with rank i + 1, and the first address also serves as its
    // own row's title.
    std::vector<std::string> urls;
    // Decides the way into the store: a page whose outcome completes it is committed with rows,
    // any other is only recorded as an outcome.
    store::PageOutcome outcome = store::PageOutcome::Results;
};

// An empty list still carries the outcome Results, so page({}) is committed as a page with zero
// rows rather than recorded as a failure.
TestPage page(std::vector<std::string> urls) { return {std::move(urls), store::PageOutcome::Results}; }
TestPage failedPage() { return {{}, store::PageOutcome::Failed}; }
TestPage unrecognisedPage() { return {{}, store::PageOutcome::Unrecognised}; }

// Ten results on hosts that no target of these tests names, all but the
// first sharing one title (duplicates, which positions still count).
std::vector<std::string> tenOthers(const std::string& tag) {
    // The tag goes into the path only, so two pages made with different tags share their ten hosts
    // but have no address in common.
    std::vector<std::string> urls;
    // Counting starts at 1, so index 3 holds host other4.test; a test that overwrites index n puts
    // its address at rank n + 1.
    for (int i = 1; i <= 10; ++i) urls.push_back("https://other" + std::to_string(i) + ".test/" + tag);
    return urls;
}

// Stores one keyword's pages: committed in order until the first page that
// is not collected; `whole` marks the keyword done after its last page.
void storeKeyword(store::RunStore& runs, std::int64_t run, int number, const std::vector<TestPage>& pages, bool whole) {
    // A fatal check leaves only this function, which must return void for it; the caller carries
    // on with its next keyword.
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const int pageNumber = static_cast<int>(p) + 1;
        const TestPage& tp = pages[p];
        // The keyword ends here: pages listed after this one are not stored, and since the last
        // page is never committed, `whole` has no effect.
        if (!store::completesPage(tp.outcome)) {
            ASSERT_TRUE(runs.recordPageOutcome(run, number, pageNumber, tp.outcome, "unreachable", "", 1))
                << runs.lastError();
            return;
        }
        // Only the first row's title is its own address. In a page of ten the other nine share one
        // title, so eight rows repeat an earlier title in the same page, and all nine do once a
        // previous page has used it.
        std::vector<store::PageRow> rows;
        for (std::size_t i = 0; i < tp.urls.size(); ++i)
            rows.push_back({static_cast<int>(i) + 1, i == 0 ? tp.urls[i] : "same title", tp.urls[i], false});
        // The done flag travels with the commit of the last page, so with `whole` false every page
        // is stored but the keyword stays open.
        const bool last = p + 1 == pages.size();
        ASSERT_TRUE(runs.commitPage(run, number, pageNumber, rows, last && whole)) << runs.lastError();
    }
}

// A keyword's number in the run is its place in the plan list plus one, so the order of plans
// matters to tests that compare runs.
struct KeywordPlan {
    std::string keyword;
    std::vector<TestPage> pages;
    bool whole = true;  // every page collected and the keyword done
};

// Returns the new run's id, or 0 when it could not be created. `pages` is only the run's setting
// and is not checked against the plans: a plan with one page in a run of three counts as complete
// through its done flag.
std::int64_t storeRun(store::RunStore& runs, const std::vector<KeywordPlan>& plan, int pages = 3) {
    store::RunSettings settings;
    for (const auto& k : plan) settings.keywords.push_back(k.keyword);
    settings.pages = pages;
    settings.waitSeconds = 0;
    settings.siteRoot = "http://127.0.0.1:1/";
    const auto run = runs.createRun(settings);
    EXPECT_TRUE(run) << runs.lastError();
    // The check above is not fatal, because a function that returns a value cannot use the fatal
    // kind; this return keeps the empty result from being dereferenced.
    if (!run) return 0;
    for (std::size_t k = 0; k < plan.size(); ++k)
        storeKeyword(runs, *run, static_cast<int>(k) + 1, plan[k].pages, plan[k].whole);
    // The run is marked finished even when a plan holds a failed page, so a "not measured" result
    // in these tests comes from the keyword's pages and not from the run's state.
    EXPECT_TRUE(runs.setRunState(*run, store::RunState::Finished));
    return *run;
}

// A refused text fails the test and is left out, which moves the targets behind it to lower
// indexes.
std::vector<ranks::Target> targets(const std::vector<std::string>& texts) {
    std::vector<ranks::Target> out;
    for (const auto& text : texts) {
        std::string error;
        auto target = ranks::Target::parse(text, error);
        EXPECT_TRUE(target) << text << ": " << error;
        if (target) out.push_back(*target);
    }
    return out;
}

// The order of `ids` gives the run index of history.at() and the order of `targetTexts` its target
// index. A failed computation is reported and yields an empty history, so check the size of
// `keywords` before indexing into it.
ranks::RankHistory historyOf(store::RunStore& runs, const std::vector<std::int64_t>& ids,
                             const std::vector<std::string>& targetTexts) {
    std::string error;
    auto history = ranks::RankHistory::compute(runs, ids, targets(targetTexts), {}, error);
    EXPECT_TRUE(history) << error;
    return history ? *history : ranks::RankHistory{};
}

// Folds status, position and address into one text, so one comparison covers all three: "13 " and
// the address when ranked, "> 21" when 21 results were seen without a match, "?" when not
// measured.
std::string describe(const ranks::RankEntry& e) {
    switch (e.status) {
    case ranks::RankStatus::Ranked: return std::to_string(e.position) + " " + e.url;
    case ranks::RankStatus::NotInTop: return "> " + std::to_string(e.resultsSeen);
    case ranks::RankStatus::NotMeasured: return "?";
    }
    // Reached only when the status holds none of the three values handled above.
    return "";
}

using RankHistoryOnEachStore = EachStore;

// Each case stores one run with one keyword and asks for one target, so its answer is at(0, 0, 0).
// A position is the number of results on earlier pages plus the rank on the page itself.
TEST_P(RankHistoryOnEachStore, PositionsCountEveryResultOfTheEarlierPages) {
    struct Case {
        const char* what;
        KeywordPlan plan;
        const char* target;
        std::string expected;
    };
    std::vector<std::string> withTwo = tenOthers("two");
    // Index 3 is rank 4 and index 1 is rank 2; both belong to example.com, and the expected answer
    // is 2.
    withTwo[3] = "https://www.example.com/later";
    withTwo[1] = "https://m.example.com/first";
    std::vector<std::string> page2 = tenOthers("p2");
    // Index 2 is rank 3. Behind a full first page that gives 10 + 3 = 13; stored as the first page
    // itself it gives 3.
    page2[2] = "https://www.example.com/page2";
    std::vector<std::string> mixed = tenOthers("mixed");
    mixed[0] = "https://shop.example.com.cn/x";
    // This host and the next contain the text example.com without belonging to it: one has it as
    // leading labels, the other as the tail of a longer label. The first true match is index 4,
    // hence position 5.
    mixed[1] = "https://example.com.evil.test/x";
    mixed[2] = "https://notexample.com/x";
    mixed[4] = "https://www.example.com/blog/post";
    mixed[5] = "https://www.example.com/shop/42";
    // Both this host and the one at index 8 end in github.io. The target a.github.io has to pass
    // over rank 7 and answer 9.
    mixed[6] = "https://b.github.io/page";
    mixed[8] = "https://a.github.io/page";
    // The results seen add up over all pages: 10 + 10 + 1 gives "> 21", and a done keyword with
    // one empty page gives "> 0". A failed page spoils only the keywords without an earlier match,
    // since nothing behind it could improve on a match already found.
    const std::vector<Case> cases = {
        {"on page 2, behind ten results of page 1, nine of them duplicates",
         {"k", {page(tenOthers("a")), page(page2), page(tenOthers("c"))}},
         "example.com",
         "13 https://www.example.com/page2"},
        {"two results of the target on one page: the better one counts",
         {"k", {page(withTwo), page(tenOthers("b")), page(tenOthers("c"))}},
         "example.com",
         "2 https://m.example.com/first"},
        {"every page collected, no match: not in the top, with the results seen",
         {"k", {page(tenOthers("a")), page(tenOthers("b")), page({"https://x.test/1"})}},
         "example.com",
         "> 21"},
        {"a page that failed before any match: not measured",
         {"k", {page(tenOthers("a")), failedPage()}, false},
         "example.com",
         "?"},
        {"an unrecognised page: not measured", {"k", {unrecognisedPage()}, false}, "example.com", "?"},
        {"a match before the page that failed is exact",
         {"k", {page(page2), failedPage()}, false},
         "example.com",
         "3 https://www.example.com/page2"},
        {"a keyword whose only page says there are no results", {"k", {page({})}}, "example.com", "> 0"},
        {"a public suffix's sites are whole sites",
         {"k", {page(mixed)}},
         "example.com.cn",
         "1 https://shop.example.com.cn/x"},
        {"a host under another site's name is not the site",
         {"k", {page(mixed)}},
         "example.com",
         "5 https://www.example.com/blog/post"},
        {"a site under a shared suffix", {"k", {page(mixed)}}, "a.github.io", "9 https://a.github.io/page"},
        {"a host", {"k", {page(mixed)}}, "host:b.github.io", "7 https://b.github.io/page"},
        {"an address prefix",
         {"k", {page(mixed)}},
         "https://www.example.com/shop/",
         "6 https://www.example.com/shop/42"},
        {"a pattern", {"k", {page(mixed)}}, R"(re:/shop/\d+$)", "6 https://www.example.com/shop/42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string location = backend->freshStore("positions");
        auto runs = backend->open(location);
        ASSERT_TRUE(runs);
        const std::int64_t run = storeRun(*runs, {c.plan});
        const auto history = historyOf(*runs, {run}, {c.target});
        ASSERT_EQ(history.keywords.size(), 1u);
        EXPECT_EQ(describe(history.at(0, 0, 0)), c.expected);
    }
}

TEST_P(RankHistoryOnEachStore, MovementComparesWithTheLastRunThatMeasuredTheKeyword) {
    const std::string location = backend->freshStore("movement");
    auto runs = backend->open(location);
    ASSERT_TRUE(runs);
    // Builds one page of ten with the target at the given position, counted from 1; at(5) replaces
    // index 4.
    auto at = [](int position) {
        std::vector<std::string> urls = tenOthers("m");
        urls[static_cast<std::size_t>(position - 1)] = "https://example.com/p" + std::to_string(position);
        return page(urls);
    };
    // A complete page without the target, which reads as "> 10" and counts as measured, unlike a
    // failed page.
    const std::vector<TestPage> nowhere = {page(tenOthers("a"))};
    // alpha: 5, not measured, 3, out of the top. beta: out, out, 8, 8.
    const std::int64_t r1 = storeRun(*runs, {{"alpha", {at(5)}}, {"beta", nowhere}}, 1);
    const std::int64_t r2 = storeRun(*runs, {{"alpha", {failedPage()}, false}, {"beta", nowhere}}, 1);
    const std::int64_t r3 = storeRun(*runs, {{"alpha", {at(3)}}, {"beta", {at(8)}}}, 1);
    // A run of other keywords between them is no part of the history.
    storeRun(*runs, {{"gamma", {at(1)}}}, 1);
    // The keywords swap places here, so beta is number 1 in this run and number 2 in the others.
    // The history has to join runs by keyword text, and it lists keywords in this newest run's
    // order.
    const std::int64_t r5 = storeRun(*runs, {{"beta", {at(8)}}, {"alpha", nowhere}}, 1);

    std::string error;
    auto all = runs->runs();
    // Expected to leave out the gamma run and to put the oldest run first, which is the order the
    // run indexes below rely on.
    const auto chosen = ranks::defaultRuns(all);
    std::vector<std::int64_t> ids;
    for (const auto& run : chosen) ids.push_back(run.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{r1, r2, r3, r5}));
    const auto history = historyOf(*runs, ids, {"example.com"});
    ASSERT_EQ(history.keywords, (std::vector<std::string>{"beta", "alpha"}));

    // `change` is the number of places gained, and 0 in `previousRun`, `best` or `bestRun` means
    // there is nothing to refer to yet.
    struct Expect {
        std::size_t run;
        std::size_t keyword;
        std::string entry;
        ranks::Movement movement;
        int change;
        std::int64_t previousRun;
        int best;
        std::int64_t bestRun;
    };
    using M = ranks::Movement;
    // Alpha's third run is compared with r1, because r2 did not measure it: 5 - 3 = 2 places up.
    // Its loss in r5 keeps the best of 3 from r3. Beta's second 8 equals the first, so the best
    // run stays r3, the earlier one.
    const std::vector<Expect> expected = {
        {0, 1, "5 https://example.com/p5", M::None, 0, 0, 5, r1},
        {1, 1, "?", M::None, 0, 0, 5, r1},
        {2, 1, "3 https://example.com/p3", M::Up, 2, r1, 3, r3},
        {3, 1, "> 10", M::Lost, 0, r3, 3, r3},
        {0, 0, "> 10", M::None, 0, 0, 0, 0},
        {1, 0, "> 10", M::StillOut, 0, r1, 0, 0},
        {2, 0, "8 https://example.com/p8", M::New, 0, r2, 8, r3},
        {3, 0, "8 https://example.com/p8", M::Same, 0, r3, 8, r3},
    };
    for (const Expect& x : expected) {
        SCOPED_TRACE("run index " + std::to_string(x.run) + ", keyword " + history.keywords[x.keyword]);
        const ranks::RankEntry& e = history.at(x.run, x.keyword, 0);
        EXPECT_EQ(describe(e), x.entry);
        EXPECT_EQ(e.movement, x.movement);
        EXPECT_EQ(e.change, x.change);
        EXPECT_EQ(e.previousRun, x.previousRun);
        EXPECT_EQ(e.bestPosition, x.best);
        EXPECT_EQ(e.bestRun, x.bestRun);
    }

    // The summary describes the newest run: beta ranks at 8 and alpha has dropped out. The average
    // covers ranked keywords only, so it is 8.0.
    const ranks::TargetSummary summary = ranks::summarize(history, 0);
    EXPECT_EQ(summary.ranked, 1);
    EXPECT_EQ(summary.top10, 1);
    EXPECT_EQ(summary.notInTop, 1);
    EXPECT_EQ(summary.lostEntries, 1);
    EXPECT_DOUBLE_EQ(summary.averagePosition, 8.0);

    // The newest two only; a range of run numbers.
    EXPECT_EQ(ranks::defaultRuns(all, 2).front().id, r3);
    // Both ends of the range belong to it, so r2 to r3 gives two runs.
    const auto range = ranks::runsBetween(all, r2, r3);
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range.front().id, r2);
    EXPECT_TRUE(ranks::runsBetween(all, 90, 99).empty());
}

TEST_P(RankHistoryOnEachStore, AKeywordStillBeingCollectedIsNotMeasured) {
    const std::string location = backend->freshStore("running");
    auto runs = backend->open(location);
    ASSERT_TRUE(runs);
    store::RunSettings settings;
    settings.keywords = {"alpha"};
    settings.pages = 2;
    settings.siteRoot = "http://127.0.0.1:1/";
    const auto run = runs->createRun(settings);
    ASSERT_TRUE(run);
    // Page 1 of 2 is committed without the done flag, and the run's state is not changed after its
    // creation.
    ASSERT_TRUE(runs->commitPage(*run, 1, 1, {{1, "t", "https://x.test/1"}}, false));
    const auto history = historyOf(*runs, {*run}, {"example.com", "x.test"});
    // The target may still turn up on page 2, so "> 1" would be premature. The other target is
    // already exact at position 1, as later pages only add lower places.
    EXPECT_EQ(describe(history.at(0, 0, 0)), "?");
    EXPECT_EQ(describe(history.at(0, 0, 1)), "1 https://x.test/1");
}

INSTANTIATE_TEST_SUITE_P(Stores, RankHistoryOnEachStore, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         store_test::eachStoreName);

TEST(RankTarget, TextsAreReadOrRefusedWithAReason) {
    struct Case {
        const char* text;
        const char* refusal;  // nullptr: accepted
        const char* matching;
        const char* other;
    };
    // The accepted rows pair an address that must match with a near miss: letter case, a leading
    // www and a trailing dot do not matter for a domain, user and port do not matter for a host,
    // and a prefix ending in a slash does not cover the address without it.
    const Case cases[] = {
        {"Example.COM", nullptr, "https://WWW.example.com./a", "https://example.org/"},
        {"host:www.example.com", nullptr, "http://user@www.example.com:8080/a", "https://m.example.com/"},
        {"https://example.com/blog/", nullptr, "https://example.com/blog/x", "https://example.com/blog"},
        {"re:^https?://[^/]*\\.gov\\.cn/", nullptr, "http://www.beijing.gov.cn/x", "http://gov.cn.example.com/"},
        {"", "cannot be empty", nullptr, nullptr},
        {"com.cn", "public suffix", nullptr, nullptr},
        {"www.example.com", "host:www.example.com", nullptr, nullptr},
        {"re:(unclosed", "refused at offset", nullptr, nullptr},
        {"host:", "names no host", nullptr, nullptr},
        {"ftp://", "names no host", nullptr, nullptr},
        {"example.com/path", "is not a domain", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto target = ranks::Target::parse(c.text, error);
        // The refused rows have null pointers for both addresses, so the loop must move on before
        // matches() is reached.
        if (c.refusal != nullptr) {
            EXPECT_FALSE(target);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(target) << error;
        EXPECT_TRUE(target->matches(c.matching));
        EXPECT_FALSE(target->matches(c.other));
    }
}

TEST(RankTarget, APatternThatBacktracksWithoutEndGivesUp) {
    std::string error;
    // The nested repetition can split forty letters in an exponential number of ways, and the
    // final b makes every one of them fail. The pattern itself is accepted; matches() has to stop
    // and answer false.
    const auto target = ranks::Target::parse("re:^(a+)+$", error);
    ASSERT_TRUE(target) << error;
    EXPECT_FALSE(target->matches(std::string(40, 'a') + "b"));
}

}  // namespace
