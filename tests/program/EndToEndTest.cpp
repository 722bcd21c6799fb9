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
    const auto csv = std::filesystem::temp_directory_path() / "e2e.csv";

    ProgramOnDisplay p;
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.openBrowser());
    ASSERT_TRUE(p.startRun({"alpha", "beta"}, "1", "0"));

    // The run ends; it ran with what was typed into the boxes.
    std::optional<store::RunInfo> run;
    ASSERT_TRUE(eventually(
        [&] {
            run = newestStoredRun();
            return run && run->state == store::RunState::Finished;
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(run->settings.keywords, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(run->settings.pages, 1);
    EXPECT_EQ(run->settings.waitSeconds, 0);
    EXPECT_EQ(run->rows, 7);

    // Export: the save dialog opens, takes the path, and the file appears
    // whole (it is written under another name and then renamed).
    ASSERT_TRUE(p.desktop.click(512, 360));  // "导出CSV表格"
    ASSERT_TRUE(eventually([&] { return p.windowsShown() == 2; }, std::chrono::seconds(20)));
    ASSERT_TRUE(p.desktop.type(csv.string()));  // replaces the selected default path
    ASSERT_TRUE(p.desktop.key("Return"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(csv); }, std::chrono::seconds(20)));
    const std::string table = readFile(csv);
    p.program->kill();
    endLaunchedBrowser();

    EXPECT_EQ(table.rfind("\xEF\xBB\xBFID,标题,网址,关键词\r\n", 0), 0u);
    EXPECT_EQ(countOf(table, "\r\n"), 8) << table;  // header + 4 rows of alpha + 3 new rows of beta
    EXPECT_EQ(countOf(table, "共同标题"), 1);       // the shared title once
    EXPECT_NE(table.find("\r\n1,"), std::string::npos);
    EXPECT_NE(table.find("\r\n7,"), std::string::npos);
    EXPECT_NE(table.find(",alpha\r\n"), std::string::npos);
    EXPECT_NE(table.find(",beta\r\n"), std::string::npos);
}

}  // namespace
}  // namespace program_testing
