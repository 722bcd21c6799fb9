// The real program on a private X display, driven like a user with xdotool:
// type the Chrome path, open the browser, type two keywords, one page each,
// no page wait, start, wait for the run, export through the save dialog, and
// check the CSV file.

#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace program_testing {
namespace {

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(EndToEnd, CollectsTwoKeywordsAndExportsThem)
{
    ASSERT_GT(engine().port(), 0);
    engine().reset();
    const auto csv = std::filesystem::temp_directory_path() / ("collector-e2e-" + std::to_string(getpid()) + ".csv");
    std::filesystem::remove(csv);

    ProgramOnDisplay p;
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.openBrowser());
    ASSERT_TRUE(p.startRun({"alpha", "beta"}, "1", "0"));

    // The run has come to the second keyword.
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& line : engine().log())
                if (line.find("query=beta") != std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(90)));

    // Export; repeat until the file holds every row (the last rows may still
    // be on their way when the first export runs).
    std::string table;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::filesystem::remove(csv);            // a new file: no question about replacing it
        ASSERT_TRUE(p.desktop.click(512, 360));  // "导出CSV表格"
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ASSERT_TRUE(p.desktop.type(csv.string()));  // replaces the selected default path
        ASSERT_TRUE(p.desktop.key("Return"));
        if (eventually([&] { return std::filesystem::exists(csv); }, std::chrono::seconds(5))) {
            table = readFile(csv);
            if (countOf(table, "\r\n") >= 8)
                break;
        }
    }
    p.program->kill();
    endLaunchedBrowser();

    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.rfind("\xEF\xBB\xBFID,标题,网址,关键词\r\n", 0), 0u);
    EXPECT_EQ(countOf(table, "\r\n"), 8);      // header + 4 rows of alpha + 3 new rows of beta
    EXPECT_EQ(countOf(table, "共同标题"), 1);  // the shared title once
    EXPECT_NE(table.find("\r\n1,"), std::string::npos);
    EXPECT_NE(table.find("\r\n7,"), std::string::npos);
    EXPECT_NE(table.find(",alpha\r\n"), std::string::npos);
    EXPECT_NE(table.find(",beta\r\n"), std::string::npos);
    std::filesystem::remove(csv);
}

}  // namespace
}  // namespace program_testing
