// The rank history's long format: its columns in CSV and in JSON Lines.

#include "app/export/RankExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Two runs of the keywords "=cmd" and "b,c" for two targets; the second run
// does not hold "b,c".
ranks::RankHistory twoRuns() {
    ranks::RankHistory history;
    // Ids 3 and 7 differ from the indexes 0 and 1 used below, so an export that wrote the index
    // instead of the id would show. The times are UTC milliseconds: 1765702800000 is
    // 2025-12-14T09:00:00.000Z.
    history.runs = {{3, 1765702800000, store::RunState::Finished}, {7, 1765789200000, store::RunState::Incomplete}};
    history.keywords = {"=cmd", "b,c"};
    std::string error;
    history.targets = {*ranks::Target::parse("example.com", error), *ranks::Target::parse("re:x", error)};
    // Runs, keywords and targets are filled in before this call, and cells are touched only after
    // it.
    history.allocate();
    history.setHolds(0, 0, true);
    history.setHolds(0, 1, true);
    history.setHolds(1, 0, true);
    // Indexes are run, keyword, target.
    auto& a = history.at(0, 0, 0);
    a.status = ranks::RankStatus::Ranked;
    a.position = 4;
    a.url = "https://example.com/a?x=1,2";
    auto& b = history.at(1, 0, 0);
    b.status = ranks::RankStatus::Ranked;
    b.position = 6;
    b.url = "https://example.com/b";
    history.at(0, 0, 1).status = ranks::RankStatus::NotInTop;
    history.at(0, 0, 1).resultsSeen = 30;
    // Cells (0, 1, 1) and (1, 0, 1) are held but never given a status, so they come out as
    // not_measured.
    history.at(0, 1, 0).status = ranks::RankStatus::NotInTop;
    // Needs the positions set above: 4 then 6 gives previous 4, change 4 - 6 = -2 and "down", with
    // best still 4 from run 3.
    ranks::findMovement(history);
    return history;
}

TEST(RankExport, CsvHasOneGuardedLinePerRunKeywordAndTarget) {
    const std::string csv = app::rankCsv(twoRuns());
    // The apostrophe keeps a spreadsheet from taking =cmd as a formula; fields with a comma are
    // quoted instead.
    const std::string expected =
        "\xEF\xBB\xBF"
        "run,run_time,keyword,target,status,position,url,previous,change,movement,best,best_run,results_seen\r\n"
        "3,2025-12-14T09:00:00.000Z,'=cmd,example.com,ranked,4,\"https://example.com/a?x=1,2\",,,,4,3,0\r\n"
        "3,2025-12-14T09:00:00.000Z,'=cmd,re:x,not_in_top,,,,,,,,30\r\n"
        "3,2025-12-14T09:00:00.000Z,\"b,c\",example.com,not_in_top,,,,,,,,0\r\n"
        "3,2025-12-14T09:00:00.000Z,\"b,c\",re:x,not_measured,,,,,,,,0\r\n"
        "7,2025-12-15T09:00:00.000Z,'=cmd,example.com,ranked,6,https://example.com/b,4,-2,down,4,3,0\r\n"
        "7,2025-12-15T09:00:00.000Z,'=cmd,re:x,not_measured,,,,,,,,0\r\n";
    EXPECT_EQ(csv, expected);
}

TEST(RankExport, JsonLinesGiveNumbersAndNulls) {
    const std::string lines = app::rankJsonLines(twoRuns());
    const auto first = lines.substr(0, lines.find('\n'));
    // The keyword has no apostrophe here, and missing numbers are null while an empty movement
    // stays a string.
    EXPECT_EQ(first,
              R"({"run":3,"run_time":"2025-12-14T09:00:00.000Z","keyword":"=cmd","target":"example.com",)"
              R"("status":"ranked","position":4,"url":"https://example.com/a?x=1,2","previous":null,"change":null,)"
              R"("movement":"","best":4,"best_run":3,"results_seen":0})");
    EXPECT_NE(lines.find(R"("status":"ranked","position":6,"url":"https://example.com/b","previous":4,"change":-2,)"
                         R"("movement":"down")"),
              std::string::npos)
        << lines;
    // Run 3 gives 2 keywords x 2 targets, run 7 gives 1 x 2; the last line ends in a newline too.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6);
}

}  // namespace
