// Every run store at work, SQLite and PostgreSQL alike: a run's life,
// numbering in any commit order, pages committed twice, leases, several
// writers and a writer killed while committing. Every test runs once over
// store files in a temporary folder and once over databases on the test
// program's own PostgreSQL server; IDs are checked against a run collected
// in order into an SQLite store.

#include "StoreBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <latch>
#include <map>
#include <thread>
#include <utility>

using namespace store_test;
using store::Claim;
using store::PageRow;
using store::RunState;

namespace {

// A page as the tests plan it.
struct PlannedPage {
    int keyword;
    int page;
    bool last;
};

// The pages of a run of three keywords whose numbering depends on order:
// keyword 2 ends after its second page (of three), keyword 3 has an empty
// second page.
const std::vector<PlannedPage> kInOrder = {
    {1, 1, false}, {1, 2, false}, {1, 3, true}, {2, 1, false}, {2, 2, true}, {3, 1, false}, {3, 2, false}, {3, 3, true},
};

std::vector<PageRow> rowsOf(const PlannedPage& page) {
    return page.keyword == 3 && page.page == 2 ? std::vector<PageRow>() : pageRows(page.keyword, page.page);
}

const PlannedPage& planned(int keyword, int page) {
    for (const PlannedPage& p : kInOrder)
        if (p.keyword == keyword && p.page == page) return p;
    ADD_FAILURE() << "no page " << page << " of keyword " << keyword;
    return kInOrder.front();
}

// The rows of the planned run committed in order into a new SQLite store at
// `path`.
std::string plannedInOrder(const std::string& path) {
    auto store = openOrFail(path);
    const auto run = store ? store->createRun(settingsFor(3, 3)) : std::nullopt;
    if (!run) return {};
    for (const PlannedPage& p : kInOrder) EXPECT_TRUE(store->commitPage(*run, p.keyword, p.page, rowsOf(p), p.last));
    return describe(store->rows(*run));
}

}  // namespace

TEST_P(EachStore, RunIsNumberedAsItIsCommitted) {
    ManualClock clock;
    const std::string path = backend->freshStore("runs");
    auto store = backend->open(path, clock.clock());
    ASSERT_TRUE(store);
    store::RunSettings settings = settingsFor(2, 2);
    settings.keywords = {"手机", "phone"};
    settings.waitSeconds = 5;
    settings.engineProfile = R"({"name":"test"})";
    const auto run = store->createRun(settings);
    ASSERT_EQ(run, std::optional<std::int64_t>(1));

    Claim claim = store->claimKeyword(*run, "w", 60'000);
    ASSERT_EQ(claim.status, Claim::Claimed);
    EXPECT_EQ(claim.keywordNumber, 1);
    EXPECT_EQ(claim.firstPage, 1);
    // Ranks arrive out of order; a title repeats within the page.
    ASSERT_TRUE(store->commitPage(*run, 1, 1, {{3, "甲", "u3"}, {1, "甲", "u1"}, {2, "乙", "u2"}}, false));
    clock.advance(1000);
    ASSERT_TRUE(store->commitPage(*run, 1, 2, {{1, "丙", "u4"}, {2, "乙", "u5"}}, true));

    claim = store->claimKeyword(*run, "w", 60'000);
    ASSERT_EQ(claim.status, Claim::Claimed);
    EXPECT_EQ(claim.keywordNumber, 2);
    ASSERT_TRUE(store->commitPage(*run, 2, 1, {{1, "丁", "u6"}, {2, "丙", "u7"}}, false));
    ASSERT_TRUE(store->commitPage(*run, 2, 2, {{1, "戊", "u8"}}, true));
    EXPECT_EQ(store->claimKeyword(*run, "w", 60'000).status, Claim::AllDone);

    const auto rows = store->rows(*run);
    EXPECT_EQ(describe(rows), "1 | 甲 | 手机 | k1 p1 r1 | u1\n"
                              "2 | 乙 | 手机 | k1 p1 r2 | u2\n"
                              "3 | 丙 | 手机 | k1 p2 r1 | u4\n"
                              "4 | 丁 | phone | k2 p1 r1 | u6\n"
                              "5 | 戊 | phone | k2 p2 r1 | u8\n");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].collectedMs, *clock.now - 1000);
    EXPECT_EQ(rows[2].collectedMs, *clock.now);

    const auto info = store->run(*run);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->state, RunState::Running);
    EXPECT_EQ(info->startedMs, *clock.now - 1000);
    EXPECT_EQ(info->endedMs, 0);
    EXPECT_EQ(info->settings.keywords, settings.keywords);
    EXPECT_EQ(info->settings.pages, 2);
    EXPECT_EQ(info->settings.waitSeconds, 5);
    EXPECT_EQ(info->settings.siteRoot, settings.siteRoot);
    EXPECT_EQ(info->settings.engineProfile, settings.engineProfile);
    EXPECT_EQ(info->keywordsDone, 2);
    EXPECT_EQ(info->rows, 5);

    const auto progress = store->progress(*run);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].number, 1);
    EXPECT_EQ(progress[0].lastPage, 2);
    EXPECT_TRUE(progress[0].done);
    EXPECT_EQ(progress[1].lastPage, 2);
    EXPECT_TRUE(progress[1].done);
}

// Texts come back byte for byte, whatever characters they hold, and titles
// that differ only in such characters are different titles.
TEST_P(EachStore, TextsComeBackAsTheyWent) {
    const std::vector<std::string> texts = {
        "",
        "NULL",
        "null",
        "\"",
        "\\\"",
        "a\\",
        "{}",
        "{\"a\",\"b\"}",
        "a,b",
        " padded ",
        "it's",
        "$1",
        "line\nbreak\ttab",
        "标题 \u2014 😀",
        "%00%zz",
        "'); DROP TABLE runs; --",
    };
    store::RunSettings settings = settingsFor(1, 1);
    settings.keywords = {texts.begin() + 1, texts.end()};
    settings.siteRoot = texts[8];
    settings.engineProfile = R"({"pattern":"<a href=\"(.*?)\">","marker":"\\u4e2d"})";
    settings.output = "/tmp/" + texts[13] + ".csv";
    settings.outputFormat = "jsonl";
    settings.schedule = "每日-" + texts[2];
    const std::string path = backend->freshStore("texts");
    auto store = backend->open(path);
    ASSERT_TRUE(store);
    const auto run = store->createRun(settings);
    ASSERT_TRUE(run);
    const auto info = store->run(*run);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->settings.keywords, settings.keywords);
    EXPECT_EQ(info->settings.siteRoot, settings.siteRoot);
    EXPECT_EQ(info->settings.engineProfile, settings.engineProfile);
    EXPECT_EQ(info->settings.output, settings.output);
    EXPECT_EQ(info->settings.outputFormat, "jsonl");
    EXPECT_EQ(info->settings.schedule, settings.schedule);
    EXPECT_EQ(store->runs().front().settings.schedule, settings.schedule);
    EXPECT_TRUE(info->notes.empty());
    EXPECT_TRUE(store->addRunNote(*run, texts[13]));
    EXPECT_TRUE(store->addRunNote(*run, texts[15]));
    EXPECT_EQ(store->run(*run)->notes, texts[13] + "\n" + texts[15]);
    EXPECT_EQ(store->runs().front().notes, texts[13] + "\n" + texts[15]);
    EXPECT_FALSE(store->addRunNote(*run + 1, "x"));
    ASSERT_TRUE(store->setRunOutput(*run, texts[15], "csv"));
    EXPECT_EQ(store->run(*run)->settings.output, texts[15]);
    EXPECT_EQ(store->run(*run)->settings.outputFormat, "csv");
    EXPECT_FALSE(store->setRunOutput(*run + 1, "x", "csv"));

    // Every text as a title and an address, each title twice.
    std::vector<PageRow> rows;
    // Addresses a redirect page named (every other one) keep that mark.
    for (const std::string& text : texts)
        rows.push_back({static_cast<int>(rows.size()) + 1, text, "u " + text, rows.size() % 2 == 1});
    for (const std::string& text : texts) rows.push_back({static_cast<int>(rows.size()) + 1, text, "again"});
    ASSERT_TRUE(store->commitPage(*run, 1, 1, rows, true)) << store->lastError();
    const auto stored = store->rows(*run);
    ASSERT_EQ(stored.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(stored[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(stored[i].title, texts[i]);
        EXPECT_EQ(stored[i].url, "u " + texts[i]);
        EXPECT_EQ(stored[i].redirected, i % 2 == 1);
        EXPECT_EQ(stored[i].keyword, settings.keywords[0]);
    }
    EXPECT_EQ(store->progress(*run)[0].lastPage, 1);

    // A worker's name is a text too.
    for (const std::string& worker : {texts[3], texts[4], texts[15]}) {
        const auto next = store->createRun(settingsFor(1, 1));
        ASSERT_TRUE(next);
        EXPECT_EQ(store->claimKeyword(*next, worker, 60'000).status, Claim::Claimed);
        EXPECT_EQ(store->progress(*next)[0].leaseOwner, worker);
        EXPECT_TRUE(store->releaseKeyword(*next, 1, worker)) << store->lastError();
    }
}

TEST_P(EachStore, RunsAreListedNewestFirstWithTheirStates) {
    ManualClock clock;
    const std::string path = backend->freshStore("runs");
    auto store = backend->open(path, clock.clock());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->runs().empty());
    EXPECT_FALSE(store->latestUnfinishedRun());

    const auto first = store->createRun(settingsFor(1, 1));
    clock.advance(10);
    const auto second = store->createRun(settingsFor(2, 1));
    clock.advance(10);
    const auto third = store->createRun(settingsFor(3, 1));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*second, 2);
    EXPECT_EQ(*third, 3);
    EXPECT_EQ(store->latestUnfinishedRun(), third);

    ASSERT_TRUE(store->commitPage(*first, 1, 1, {{1, "a", "u"}, {2, "b", "u"}}, true));
    clock.advance(10);
    ASSERT_TRUE(store->setRunState(*first, RunState::Finished));
    ASSERT_TRUE(store->setRunState(*second, RunState::Stopped));
    ASSERT_TRUE(store->setRunState(*third, RunState::Finished));
    EXPECT_EQ(store->latestUnfinishedRun(), second);

    const auto runs = store->runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id, 3);
    EXPECT_EQ(runs[1].id, 2);
    EXPECT_EQ(runs[2].id, 1);
    EXPECT_EQ(runs[0].state, RunState::Finished);
    EXPECT_EQ(runs[1].state, RunState::Stopped);
    EXPECT_EQ(runs[1].settings.keywords.size(), 2u);
    EXPECT_EQ(runs[2].rows, 2);
    EXPECT_EQ(runs[2].keywordsDone, 1);
    EXPECT_EQ(runs[2].endedMs, *clock.now);
    EXPECT_EQ(runs[2].startedMs, *clock.now - 30);

    // A resume marks the run running again and clears its end.
    ASSERT_TRUE(store->setRunState(*second, RunState::Failed));
    ASSERT_TRUE(store->setRunState(*first, RunState::Running));
    EXPECT_EQ(store->latestUnfinishedRun(), second);  // the newest that is not finished
    const auto resumed = store->run(*first);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->state, RunState::Running);
    EXPECT_EQ(resumed->endedMs, 0);
    EXPECT_EQ(store->run(*second)->state, RunState::Failed);

    EXPECT_FALSE(store->setRunState(99, RunState::Stopped));
    EXPECT_EQ(store->lastError().rfind(store->location() + ": ", 0), 0u) << store->lastError();
    EXPECT_FALSE(store->run(99));
    EXPECT_TRUE(store->progress(99).empty());
    EXPECT_TRUE(store->rows(99).empty());
    EXPECT_EQ(store->claimKeyword(99, "w", 1000).status, Claim::Failed);
}

TEST_P(EachStore, AnyCommitOrderEndsWithTheSameIds) {
    const std::string inOrder = plannedInOrder(folder.file("in-order.sqlite3"));
    ASSERT_FALSE(inOrder.empty());

    // (keyword, page) in commit order; each keyword's pages stay in order.
    const std::vector<std::vector<std::pair<int, int>>> orders = {
        {{3, 1}, {3, 2}, {3, 3}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}},
        {{2, 1}, {3, 1}, {1, 1}, {2, 2}, {3, 2}, {1, 2}, {3, 3}, {1, 3}},
        {{3, 1}, {2, 1}, {3, 2}, {2, 2}, {3, 3}, {1, 1}, {1, 2}, {1, 3}},
        {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {3, 1}, {3, 2}, {3, 3}, {1, 3}},
    };
    for (std::size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE("order " + std::to_string(i));
        const std::string path = backend->freshStore("order" + std::to_string(i));
        // Two workers, each with its own connection to the store.
        auto first = backend->open(path);
        auto second = backend->open(path);
        ASSERT_TRUE(first && second);
        const auto run = first->createRun(settingsFor(3, 3));
        ASSERT_TRUE(run);
        for (const auto& [keyword, page] : orders[i]) {
            store::RunStore& worker = keyword == 2 ? *second : *first;
            ASSERT_TRUE(
                worker.commitPage(*run, keyword, page, rowsOf(planned(keyword, page)), planned(keyword, page).last))
                << worker.lastError();
        }
        EXPECT_EQ(describe(first->rows(*run)), inOrder);
        EXPECT_EQ(describe(second->rows(*run)), inOrder);
        EXPECT_EQ(first->run(*run)->keywordsDone, 3);
    }
}

TEST_P(EachStore, RowsAreNumberedOnceTheGapsBeforeThemClose) {
    const std::string path = backend->freshStore("runs");
    auto store = backend->open(path);
    const auto run = store->createRun(settingsFor(3, 3));
    ASSERT_TRUE(run);
    for (const PlannedPage& p : kInOrder) {
        if (p.keyword == 1) continue;
        ASSERT_TRUE(store->commitPage(*run, p.keyword, p.page, rowsOf(p), p.last));
    }
    // Nothing is numbered yet: the rows come with provisional IDs.
    const auto early = store->rows(*run);
    ASSERT_FALSE(early.empty());
    for (const auto& row : early) EXPECT_TRUE(row.provisional) << row.title;
    EXPECT_EQ(early.front().id, 1);
    EXPECT_EQ(store->run(*run)->rows, 0);

    ASSERT_TRUE(store->commitPage(*run, 1, 1, rowsOf(planned(1, 1)), false));
    ASSERT_TRUE(store->commitPage(*run, 1, 2, rowsOf(planned(1, 2)), false));
    std::vector<store::StoredRow> partial;
    for (const auto& row : store->rows(*run))
        if (!row.provisional) partial.push_back(row);
    ASSERT_FALSE(partial.empty());
    for (const auto& row : partial) EXPECT_EQ(row.keywordNumber, 1);
    EXPECT_EQ(partial.back().id, static_cast<std::int64_t>(partial.size()));

    // The last page of keyword 1 closes the gap: everything is numbered.
    ASSERT_TRUE(store->commitPage(*run, 1, 3, rowsOf(planned(1, 3)), true));
    const auto all = store->rows(*run);
    EXPECT_EQ(describe(all), plannedInOrder(folder.file("in-order.sqlite3")));
    EXPECT_EQ(store->run(*run)->rows, static_cast<std::int64_t>(all.size()));
    for (const auto& row : all) EXPECT_FALSE(row.provisional) << row.title;
}

// Pages end in outcomes. A page that failed or was not recognised leaves its
// keyword incomplete: no worker claims it again, the run's other keywords go
// on, and the run counts the page missing. Once the run is resumed the
// keyword is collected from that page on, and the run ends with the IDs of
// one collected in order.
TEST_P(EachStore, IncompleteKeywordsWaitForAResumeAndThenComeOutInOrder) {
    const std::string path = backend->freshStore("runs");
    auto store = backend->open(path);
    const auto run = store->createRun(settingsFor(3, 3));
    ASSERT_TRUE(run);
    auto claim = [&] { return store->claimKeyword(*run, "w", 60'000); };
    auto commit = [&](int keyword, int page, int tries = 1) {
        const PlannedPage& p = planned(keyword, page);
        EXPECT_TRUE(store->commitPage(*run, keyword, page, rowsOf(p), p.last, tries)) << store->lastError();
    };

    // Keyword 1 fails on its second page after three tries.
    ASSERT_EQ(claim().keywordNumber, 1);
    commit(1, 1);
    EXPECT_TRUE(store->recordPageOutcome(*run, 1, 2, store::PageOutcome::Failed, "unreachable",
                                         "net::ERR_CONNECTION_REFUSED", 3));
    EXPECT_TRUE(store->releaseKeyword(*run, 1, "w"));
    // Keyword 2 is collected; keyword 3's first page is not recognised.
    Claim next = claim();
    ASSERT_EQ(next.status, Claim::Claimed);
    ASSERT_EQ(next.keywordNumber, 2);
    commit(2, 1);
    commit(2, 2);
    EXPECT_TRUE(store->releaseKeyword(*run, 2, "w"));
    ASSERT_EQ(claim().keywordNumber, 3);
    EXPECT_TRUE(store->recordPageOutcome(*run, 3, 1, store::PageOutcome::Unrecognised, "", "", 1));
    // Only the page a keyword waits for takes an outcome; collected pages
    // are committed, never recorded.
    EXPECT_TRUE(store->recordPageOutcome(*run, 2, 1, store::PageOutcome::Failed, "timeout", "", 1));
    EXPECT_TRUE(store->recordPageOutcome(*run, 3, 3, store::PageOutcome::Failed, "timeout", "", 1));
    EXPECT_FALSE(store->recordPageOutcome(*run, 3, 1, store::PageOutcome::Results, "", "", 1));
    EXPECT_TRUE(store->releaseKeyword(*run, 3, "w"));
    EXPECT_EQ(claim().status, Claim::AllDone);

    auto info = store->run(*run);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->keywordsDone, 1);
    EXPECT_EQ(info->failedPages, 1);
    EXPECT_EQ(info->unrecognisedPages, 1);
    std::string outcomes;
    for (const auto& p : store->pages(*run))
        outcomes += std::to_string(p.keywordNumber) + "." + std::to_string(p.page) + " " +
                    store::pageOutcomeName(p.outcome) + " " + p.reason + " " + p.detail + " " +
                    std::to_string(p.tries) + " " + std::to_string(p.rows) + "\n";
    EXPECT_EQ(outcomes, "1.1 results   1 " + std::to_string(rowsOf(planned(1, 1)).size()) +
                            "\n1.2 failed unreachable net::ERR_CONNECTION_REFUSED 3 0\n2.1 results   1 " +
                            std::to_string(rowsOf(planned(2, 1)).size()) + "\n2.2 results   1 " +
                            std::to_string(rowsOf(planned(2, 2)).size()) + "\n3.1 unrecognised   1 0\n");
    std::vector<bool> marks;
    for (const auto& k : store->progress(*run)) marks.push_back(k.incomplete);
    EXPECT_EQ(marks, (std::vector<bool>{true, false, true}));
    // Every row collected is there: keyword 2's after keyword 1's page,
    // with IDs that may still move.
    const auto rows = store->rows(*run);
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(rows.front().provisional);
    EXPECT_TRUE(rows.back().provisional);
    EXPECT_EQ(rows.back().keywordNumber, 2);

    EXPECT_TRUE(store->setRunState(*run, RunState::Incomplete));
    EXPECT_EQ(store->latestUnfinishedRun(), run);
    EXPECT_EQ(store->run(*run)->state, RunState::Incomplete);

    // A resume opens the incomplete keywords again, from their missing page.
    ASSERT_TRUE(store->setRunState(*run, RunState::Running));
    next = claim();
    ASSERT_EQ(next.keywordNumber, 1);
    EXPECT_EQ(next.firstPage, 2);
    commit(1, 2);
    // A worker joining the running run does not open a keyword that failed
    // in this session again.
    EXPECT_TRUE(store->recordPageOutcome(*run, 1, 3, store::PageOutcome::Failed, "http_status", "503", 1));
    ASSERT_TRUE(store->setRunState(*run, RunState::Running));
    next = claim();
    ASSERT_EQ(next.keywordNumber, 3);
    EXPECT_EQ(next.firstPage, 1);
    for (int page = 1; page <= 3; ++page) commit(3, page);
    EXPECT_EQ(claim().status, Claim::AllDone);
    ASSERT_TRUE(store->setRunState(*run, RunState::Stopped));
    ASSERT_TRUE(store->setRunState(*run, RunState::Running));
    next = claim();
    ASSERT_EQ(next.keywordNumber, 1);
    EXPECT_EQ(next.firstPage, 3);
    commit(1, 3);
    EXPECT_EQ(claim().status, Claim::AllDone);

    info = store->run(*run);
    EXPECT_EQ(info->missingPages(), 0);
    EXPECT_EQ(info->keywordsDone, 3);
    EXPECT_EQ(describe(store->rows(*run)), plannedInOrder(folder.file("in-order.sqlite3")));
    const auto pages = store->pages(*run);
    ASSERT_EQ(pages.size(), kInOrder.size());
    EXPECT_EQ(pages[1].outcome, store::PageOutcome::Results);
    EXPECT_EQ(pages[1].tries, 4);  // three before, one now
    EXPECT_EQ(pages[1].reason, "");
}

TEST_P(EachStore, NumberingSeesRowsNumberedThroughAnotherConnection) {
    const std::string path = backend->freshStore("runs");
    auto first = backend->open(path);
    auto second = backend->open(path);
    ASSERT_TRUE(first && second);
    const auto run = first->createRun(settingsFor(3, 1));
    ASSERT_TRUE(run);
    // Each keyword repeats titles of the one before it, committed by the
    // other connection.
    ASSERT_TRUE(first->commitPage(*run, 1, 1, {{1, "a", "u"}, {2, "b", "u"}}, true));
    ASSERT_TRUE(second->commitPage(*run, 2, 1, {{1, "b", "u"}, {2, "c", "u"}}, true));
    ASSERT_TRUE(first->commitPage(*run, 3, 1, {{1, "c", "u"}, {2, "a", "u"}, {3, "d", "u"}}, true));
    EXPECT_EQ(describe(second->rows(*run)), "1 | a | 关键词 1 | k1 p1 r1 | u\n"
                                            "2 | b | 关键词 1 | k1 p1 r2 | u\n"
                                            "3 | c | 关键词 2 | k2 p1 r2 | u\n"
                                            "4 | d | 关键词 3 | k3 p1 r3 | u\n");
}

TEST_P(EachStore, APageIsStoredOnce) {
    const std::string path = backend->freshStore("runs");
    auto store = backend->open(path);
    const auto run = store->createRun(settingsFor(2, 3));
    ASSERT_TRUE(run);
    ASSERT_TRUE(store->commitPage(*run, 1, 1, {{1, "a", "first"}}, false));
    // The same page again, as a worker whose lease lapsed might send it.
    EXPECT_TRUE(store->commitPage(*run, 1, 1, {{1, "x", "second"}, {2, "y", "second"}}, false));
    EXPECT_TRUE(store->commitPage(*run, 1, 1, {{1, "a", "first"}}, true));
    EXPECT_EQ(describe(store->rows(*run)), "1 | a | 关键词 1 | k1 p1 r1 | first\n");
    EXPECT_EQ(store->progress(*run)[0].lastPage, 1);
    EXPECT_FALSE(store->progress(*run)[0].done);

    // A page ahead of the next one is a caller's mistake.
    EXPECT_FALSE(store->commitPage(*run, 1, 3, {{1, "z", "u"}}, false));
    EXPECT_NE(store->lastError().find("page 3 of keyword 1 of run 1 comes before page 2"), std::string::npos)
        << store->lastError();
    EXPECT_FALSE(store->commitPage(*run, 1, 0, {{1, "z", "u"}}, true));
    EXPECT_FALSE(store->commitPage(*run, 3, 1, {}, true));
    EXPECT_FALSE(store->commitPage(*run + 1, 1, 1, {}, true));
    // Two rows of one rank: the page is refused whole.
    EXPECT_FALSE(store->commitPage(*run, 1, 2, {{1, "p", "u"}, {1, "q", "u"}}, false));
    EXPECT_EQ(store->progress(*run)[0].lastPage, 1);

    // Page 0 ends a keyword without pages; a done keyword takes no more.
    ASSERT_TRUE(store->commitPage(*run, 2, 0, {}, true));
    EXPECT_TRUE(store->progress(*run)[1].done);
    EXPECT_EQ(store->progress(*run)[1].lastPage, 0);
    ASSERT_TRUE(store->commitPage(*run, 1, 2, {{1, "b", "u"}}, true));
    EXPECT_TRUE(store->commitPage(*run, 1, 3, {{1, "c", "u"}}, true));
    EXPECT_EQ(store->progress(*run)[0].lastPage, 2);
    EXPECT_EQ(describe(store->rows(*run)), "1 | a | 关键词 1 | k1 p1 r1 | first\n"
                                           "2 | b | 关键词 1 | k1 p2 r1 | u\n");
    EXPECT_EQ(backend->storedPageSizes(path, *run), (std::map<std::pair<int, int>, int>{{{1, 1}, 1}, {{1, 2}, 1}}));
}

TEST_P(EachStore, LeasesLapseAndAreTakenOver) {
    ManualClock clock;
    const std::string path = backend->freshStore("runs");
    auto store = backend->open(path, clock.clock());
    const auto run = store->createRun(settingsFor(2, 3));
    ASSERT_TRUE(run);

    Claim a = store->claimKeyword(*run, "a", 1000);
    Claim b = store->claimKeyword(*run, "b", 1000);
    ASSERT_EQ(a.status, Claim::Claimed);
    ASSERT_EQ(b.status, Claim::Claimed);
    EXPECT_EQ(a.keywordNumber, 1);
    EXPECT_EQ(b.keywordNumber, 2);
    EXPECT_EQ(store->claimKeyword(*run, "c", 1000).status, Claim::Waiting);
    ASSERT_TRUE(store->commitPage(*run, 2, 1, pageRows(2, 1), false));
    // Progress names who holds what, while the lease lasts.
    auto held = store->progress(*run);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].leaseOwner, "a");
    EXPECT_EQ(held[1].leaseOwner, "b");
    EXPECT_EQ(held[1].lastPage, 1);

    clock.advance(900);
    EXPECT_TRUE(store->renewLease(*run, 1, "a", 1000));  // now until 1900
    clock.advance(100);                                  // b's lease ends now, not yet lapsed
    EXPECT_EQ(store->claimKeyword(*run, "c", 1000).status, Claim::Waiting);
    clock.advance(1);
    EXPECT_EQ(store->progress(*run)[1].leaseOwner, "");  // b's lease has lapsed
    Claim c = store->claimKeyword(*run, "c", 1000);
    ASSERT_EQ(c.status, Claim::Claimed);
    EXPECT_EQ(c.keywordNumber, 2);
    EXPECT_EQ(c.firstPage, 2);  // takes over after b's committed page
    EXPECT_FALSE(store->renewLease(*run, 2, "b", 1000));
    EXPECT_NE(store->lastError().find("b does not hold keyword 2 of run 1"), std::string::npos) << store->lastError();
    EXPECT_FALSE(store->releaseKeyword(*run, 2, "b"));

    // A worker asking again gets the keyword it holds, where it stands.
    ASSERT_TRUE(store->commitPage(*run, 1, 1, pageRows(1, 1), false));
    a = store->claimKeyword(*run, "a", 1000);
    ASSERT_EQ(a.status, Claim::Claimed);
    EXPECT_EQ(a.keywordNumber, 1);
    EXPECT_EQ(a.firstPage, 2);

    // Released, the keyword goes to the next worker at once.
    EXPECT_TRUE(store->releaseKeyword(*run, 1, "a"));
    Claim d = store->claimKeyword(*run, "d", 1000);
    ASSERT_EQ(d.status, Claim::Claimed);
    EXPECT_EQ(d.keywordNumber, 1);
    EXPECT_EQ(d.firstPage, 2);

    ASSERT_TRUE(store->commitPage(*run, 2, 2, pageRows(2, 2), false));
    ASSERT_TRUE(store->commitPage(*run, 2, 3, pageRows(2, 3), true));
    ASSERT_TRUE(store->commitPage(*run, 1, 2, pageRows(1, 2), false));
    ASSERT_TRUE(store->commitPage(*run, 1, 3, pageRows(1, 3), true));
    EXPECT_EQ(store->claimKeyword(*run, "c", 1000).status, Claim::AllDone);
    EXPECT_EQ(store->run(*run)->keywordsDone, 2);
}

TEST_P(EachStore, TwoProgramsWritingAtOnceLoseNothing) {
    constexpr int kKeywords = 24, kPages = 5, kRows = 10;
    const std::string expected = inOrderRows(folder, kKeywords, kPages, kRows);
    const std::string path = backend->freshStore("shared");
    std::int64_t run = 0;
    {
        auto store = backend->open(path);
        ASSERT_TRUE(store);
        run = store->createRun(settingsFor(kKeywords, kPages)).value_or(0);
    }
    ASSERT_GT(run, 0);

    // Two programs, each with its own connection, started together.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (const char* worker : {"one", "two"}) {
        const pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            char byte;
            if (read(go[0], &byte, 1) != 1) _exit(3);
            auto store = backend->open(path);
            _exit(store && collectAll(*store, run, worker, kPages, kRows) ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    auto store = backend->open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(describe(store->rows(run)), expected);
    const auto sizes = backend->storedPageSizes(path, run);
    EXPECT_EQ(sizes.size(), static_cast<std::size_t>(kKeywords * kPages));
    for (const auto& [page, size] : sizes) EXPECT_EQ(size, kRows);
    EXPECT_EQ(store->run(run)->keywordsDone, kKeywords);
}

TEST_P(EachStore, ThreadsMayShareAStore) {
    constexpr int kKeywords = 16, kPages = 4, kRows = 5;
    const std::string expected = inOrderRows(folder, kKeywords, kPages, kRows);
    const std::string path = backend->freshStore("shared");
    auto first = backend->open(path);
    auto second = backend->open(path);
    ASSERT_TRUE(first && second);
    const auto run = first->createRun(settingsFor(kKeywords, kPages));
    ASSERT_TRUE(run);
    // Two threads on each of two connections.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            store::RunStore& store = i % 2 ? *second : *first;
            if (!collectAll(store, *run, "worker " + std::to_string(i), kPages, kRows)) ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0) << first->lastError() << " / " << second->lastError();
    EXPECT_EQ(describe(first->rows(*run)), expected);
}

// Workers on threads of their own, each with its own connection, started
// together: claims, commits and numbering interleave every way they can.
TEST_P(EachStore, ManyConnectionsAtOnceEndWithTheInOrderIds) {
    constexpr int kWorkers = 6, kKeywords = 30, kPages = 3, kRows = 6;
    const std::string expected = inOrderRows(folder, kKeywords, kPages, kRows);
    const std::string path = backend->freshStore("shared");
    std::vector<std::unique_ptr<store::RunStore>> stores;
    for (int i = 0; i < kWorkers; ++i) {
        stores.push_back(backend->open(path));
        ASSERT_TRUE(stores.back());
    }
    const auto run = stores[0]->createRun(settingsFor(kKeywords, kPages));
    ASSERT_TRUE(run);
    std::latch start(kWorkers);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kWorkers; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (!collectAll(*stores[i], *run, "worker " + std::to_string(i), kPages, kRows)) ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& store : stores) EXPECT_EQ(store->lastError(), "");
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(describe(stores[1]->rows(*run)), expected);
    const auto sizes = backend->storedPageSizes(path, *run);
    EXPECT_EQ(sizes.size(), static_cast<std::size_t>(kKeywords * kPages));
    for (const auto& [page, size] : sizes) EXPECT_EQ(size, kRows);
    EXPECT_EQ(stores[2]->run(*run)->keywordsDone, kKeywords);
}

// While leases are live no keyword goes to two workers: workers on their own
// connections claim at once, each ends the keyword it got (keeping its
// lease) and claims the next, until none is left.
TEST_P(EachStore, NoKeywordIsClaimedTwiceWhileItsLeaseLasts) {
    constexpr int kWorkers = 6, kKeywords = 60;
    const std::string path = backend->freshStore("claims");
    std::vector<std::unique_ptr<store::RunStore>> stores;
    for (int i = 0; i < kWorkers; ++i) {
        stores.push_back(backend->open(path));
        ASSERT_TRUE(stores.back());
    }
    const auto run = stores[0]->createRun(settingsFor(kKeywords, 1));
    ASSERT_TRUE(run);
    std::latch start(kWorkers);
    std::vector<std::vector<int>> claimed(kWorkers);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) {
        threads.emplace_back([&, i] {
            store::RunStore& store = *stores[i];
            const std::string worker = "worker " + std::to_string(i);
            start.arrive_and_wait();
            for (;;) {
                const Claim claim = store.claimKeyword(*run, worker, 600'000);
                if (claim.status == Claim::AllDone) return;
                if (claim.status == Claim::Waiting) continue;
                if (claim.status != Claim::Claimed || !store.commitPage(*run, claim.keywordNumber, 0, {}, true)) {
                    ++failures;
                    return;
                }
                claimed[i].push_back(claim.keywordNumber);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    std::map<int, std::vector<int>> workersOf;
    for (int i = 0; i < kWorkers; ++i)
        for (int keyword : claimed[i]) workersOf[keyword].push_back(i);
    EXPECT_EQ(workersOf.size(), static_cast<std::size_t>(kKeywords));
    for (const auto& [keyword, workers] : workersOf)
        EXPECT_EQ(workers.size(), 1u) << "keyword " << keyword << " went to " << workers.size() << " workers";

    // Held keywords are not given out: the next worker waits, and a holder
    // asking again gets its own keyword.
    const auto held = stores[0]->createRun(settingsFor(2, 1));
    ASSERT_TRUE(held);
    EXPECT_EQ(stores[0]->claimKeyword(*held, "a", 600'000).keywordNumber, 1);
    EXPECT_EQ(stores[1]->claimKeyword(*held, "b", 600'000).keywordNumber, 2);
    EXPECT_EQ(stores[2]->claimKeyword(*held, "c", 600'000).status, Claim::Waiting);
    EXPECT_EQ(stores[3]->claimKeyword(*held, "b", 600'000).keywordNumber, 2);
}

TEST_P(EachStore, AWriterKilledMidCommitLeavesWholePages) {
    constexpr int kKeywords = 40, kPages = 50, kRows = 10;
    const std::string path = backend->freshStore("runs");
    std::int64_t run = 0;
    {
        auto store = backend->open(path);
        ASSERT_TRUE(store);
        run = store->createRun(settingsFor(kKeywords, kPages)).value_or(0);
    }
    ASSERT_GT(run, 0);

    // Each round a child collects (resuming where the last one was killed),
    // says after every commit that it made one, and is killed at some point
    // while committing.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int beats[2];
        ASSERT_EQ(pipe(beats), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(beats[0]);
            auto store = backend->open(path);
            if (!store) _exit(1);
            for (;;) {
                const Claim claim = store->claimKeyword(run, "collector", 60'000);
                if (claim.status != Claim::Claimed) _exit(2);
                for (int page = claim.firstPage; page <= kPages; ++page) {
                    if (!store->commitPage(run, claim.keywordNumber, page, pageRows(claim.keywordNumber, page, kRows),
                                           page == kPages))
                        _exit(3);
                    if (write(beats[1], "+", 1) != 1) _exit(4);
                }
            }
        }
        ASSERT_GT(child, 0);
        close(beats[1]);
        char buffer[64];
        int commits = 0;
        while (commits < 20 + 7 * round) {
            const ssize_t n = read(beats[0], buffer, sizeof buffer);
            if (n <= 0) break;
            commits += static_cast<int>(n);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(beats[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

        // The store holds whole pages, and the progress marks say which.
        backend->settle(path);
        auto store = backend->open(path);
        ASSERT_TRUE(store);
        std::map<std::pair<int, int>, int> expectedSizes;
        for (const auto& keyword : store->progress(run)) {
            EXPECT_EQ(keyword.done, keyword.lastPage == kPages);
            for (int page = 1; page <= keyword.lastPage; ++page) expectedSizes[{keyword.number, page}] = kRows;
        }
        EXPECT_FALSE(expectedSizes.empty());
        EXPECT_EQ(backend->storedPageSizes(path, run), expectedSizes);
        const auto rows = store->rows(run);
        for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(store->run(run)->rows, static_cast<std::int64_t>(rows.size()));
    }

    // Finished by one more collector, the run is as if never interrupted.
    auto store = backend->open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(collectAll(*store, run, "collector", kPages, kRows)) << store->lastError();
    EXPECT_EQ(describe(store->rows(run)), inOrderRows(folder, kKeywords, kPages, kRows));
}

INSTANTIATE_TEST_SUITE_P(Stores, EachStore, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), eachStoreName);
