// search-collector ranks over runs the program collected from the fake
// engine, whose "move" keywords put two sites in other places on each run.

#include "CliTestSupport.h"

#include "store/RunStore.h"
#include "support/JsonDoc.h"

#include <map>

namespace cli_testing {
namespace {

class Ranks : public CliTest {
protected:
    std::string store() const { return (dir / "runs.sqlite3").string(); }

    // Collects the keywords with the engine shifted by `shift`; 2 pages each.
    void collectRun(const std::vector<std::string>& keywords, int shift)
    {
        engine().get("/shift?by=" + std::to_string(shift));
        freshTab();
        const Finished f = run({"collect", "--keywords", keywordFile(keywords).string(), "--pages", "2", "--wait", "0",
                                "--store", store(), "--browser-url", browserUrl(), "--quiet"});
        ASSERT_EQ(f.status, 0) << f.err;
    }
};

TEST_F(Ranks, PositionsAndMovesFollowTheEngineOverThreeRuns)
{
    const std::vector<std::string> keywords = {"move-a", "move-bb", "move-c"};
    for (int shift = 0; shift < 3; ++shift)
        ASSERT_NO_FATAL_FAILURE(collectRun(keywords, shift));

    const fs::path lines = dir / "ranks.jsonl";
    Finished f = run({"ranks", "--target", "mysite.example", "--target", "host:m.rival.example", "--store", store(),
                      "--out", lines.string()});
    ASSERT_EQ(f.status, 0) << f.err;
    std::map<std::pair<int, std::string>, std::pair<std::string, int>> mysite;  // (run, keyword) -> status, position
    std::istringstream in(readFile(lines));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        support::JsonDoc doc;
        ASSERT_TRUE(doc.parse(line, true)) << line;
        if (doc.find_member("target").get_string(true) != "mysite.example")
            continue;
        mysite[{doc.find_member("run").get_int(), doc.find_member("keyword").get_string(true)}] = {
            doc.find_member("status").get_string(true), doc.find_member("position").get_int()};
    }
    EXPECT_EQ(count, 3 * 3 * 2);
    for (int run = 1; run <= 3; ++run)
        for (const auto& keyword : keywords) {
            SCOPED_TRACE("run " + std::to_string(run) + ", " + keyword);
            const int expected = mysitePosition(keyword, run - 1);
            const auto& [status, position] = mysite[{run, keyword}];
            EXPECT_EQ(status, expected > 0 ? "ranked" : "not_in_top");
            EXPECT_EQ(position, expected);
        }

    // The table shows the newest run with its change against run 2.
    f = run({"ranks", "--target", "mysite.example", "--store", store()});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("run 3,"), std::string::npos) << f.out;
    for (const auto& keyword : keywords) {
        const int now = mysitePosition(keyword, 2), before = mysitePosition(keyword, 1);
        std::string cell = now > 0 ? std::to_string(now) : "> 7";
        cell.resize(7, ' ');
        if (now > 0 && before > 0)
            cell += now < before   ? "↑" + std::to_string(before - now)
                    : now > before ? "↓" + std::to_string(now - before)
                                   : "–";
        else
            cell += now > 0 ? "new" : before > 0 ? "lost" : "–";
        const auto row = f.out.find("\n" + keyword + " ");
        ASSERT_NE(row, std::string::npos) << f.out;
        EXPECT_NE(f.out.substr(row, f.out.find('\n', row + 1) - row).find(cell), std::string::npos)
            << keyword << " should show \"" << cell << "\" in:\n"
            << f.out;
    }
    EXPECT_NE(f.out.find("mysite.example: top 3:"), std::string::npos) << f.out;

    // The long format as CSV, and a chart.
    const fs::path csv = dir / "ranks.csv", chart = dir / "ranks.png";
    f = run({"ranks", "--target", "mysite.example", "--last", "2", "--store", store(), "--out", csv.string(), "--chart",
             chart.string()});
    ASSERT_EQ(f.status, 0) << f.err;
    const std::string table = readFile(csv);
    EXPECT_EQ(table.rfind("\xEF\xBB\xBFrun,run_time,keyword,target,status,position,url,", 0), 0u) << table;
    EXPECT_EQ(countOf(table, "\r\n"), 1 + 2 * 3);
    EXPECT_EQ(countOf(table, "\r\n1,"), 0);
    EXPECT_EQ(readFile(chart).rfind("\x89PNG", 0), 0u);
}

TEST_F(Ranks, RefusesWhatItCannotShow)
{
    Finished f = run({"ranks", "--target", "mysite.example", "--store", store()});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("no run store"), std::string::npos) << f.err;
    {
        std::string error;
        ASSERT_TRUE(store::openStore(store(), error)) << error;  // a store without runs
    }
    f = run({"ranks", "--target", "mysite.example", "--store", store()});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("holds no runs"), std::string::npos) << f.err;

    ASSERT_NO_FATAL_FAILURE(collectRun({"move-a"}, 0));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--runs", "5-9"}, "there is no run numbered 5-9"},
        {{"--runs", "3-1"}, "--runs takes a range"},
        {{"--runs", "1-1", "--last", "2"}, "not both"},
        {{"--target", "re:(x"}, "refused at offset"},
        {{"--target", "com.cn"}, "public suffix"},
        {{"--chart", (dir / "chart.gif").string()}, "must end in .svg or .png"},
        {{"--chart", (dir / "no" / "chart.svg").string()}, "--chart:"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"ranks", "--target", "mysite.example", "--store", store()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        f = run(args);
        EXPECT_EQ(f.status, 2) << c.message;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    }
    f = run({"ranks", "--store", store()});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("at least one --target"), std::string::npos) << f.err;
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
}  // namespace cli_testing
