// A verification challenge in a browser with a window, on a keyword that is
// not the first: once it clears by itself, the page that follows is waited
// for and read, and the keyword's rows are all there.

#include "CliTestSupport.h"

#include "../common/XvfbDisplay.h"

namespace cli_testing {
namespace {

class HeadedChallenge : public CliTest {};

TEST_F(HeadedChallenge, AChallengeThatClearsLosesNoRowsOfItsKeyword)
{
    testing_support::XvfbDisplay display;
    ASSERT_TRUE(display.running());
    const std::vector<std::string> keywords = {"alpha", "beta", "clearing", "delta"};
    const std::string expected = reference(keywords, "2", "0");
    engine().reset();
    extraEnv.push_back(display.env());
    const fs::path out = dir / "out.csv";
    const Finished f = run({"collect", "--keywords", keywordFile(keywords).string(), "--pages", "2", "--wait", "2",
                            "--store", (dir / "runs.sqlite3").string(), "--out", out.string(), "--browser",
                            "/usr/lib/chromium/chromium", "--headed", "--quiet"},
                           std::chrono::seconds(240));
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_GT(engine().countRequests("/web?query=clearing"), 1);  // the challenge, then the results
    EXPECT_EQ(readFile(out), expected);
    EXPECT_FALSE(fs::exists(dir / "unrecognised"));
}

}  // namespace
}  // namespace cli_testing
