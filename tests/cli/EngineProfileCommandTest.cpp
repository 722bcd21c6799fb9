// The engine profile from the command line: `engine --print` gives a profile
// that --engine takes back; a site whose markup changed is collected again
// by a profile naming its new classes, while the built-in profile reports
// each page it cannot read (saved, warned about, exit 5); a page that says it
// has no results is no surprise once the profile knows how it says so.

#include "CliTestSupport.h"

#include "app/job/EngineProfile.h"

#include <regex>

namespace cli_testing {
namespace {

using EngineCommand = CliTest;

// Replaces every `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST_F(EngineCommand, PrintedProfileIsTheBuiltInOne)
{
    const Finished printed = run({"engine", "--print"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    app::EngineProfile profile;
    std::string error;
    ASSERT_TRUE(app::parseEngineProfile(printed.out, profile, error)) << error << "\n" << printed.out;
    EXPECT_EQ(profile, app::builtInEngineProfile());
}

// A site whose markup changed: with the built-in profile its pages are not
// recognised, kept and warned about, and the run ends incomplete; a profile
// that knows the new markup reads them, and a resume with it collects just
// the pages the run is missing.
TEST_F(EngineCommand, ChangedMarkupIsReportedAndAMendedProfileResumesTheRun)
{
    const Finished printed = run({"engine", "--print"});
    ASSERT_EQ(printed.status, 0) << printed.err;

    // The site's new class names, and how it says a keyword has no results.
    std::string json = replaced(printed.out, "vr-title", "res-heading");
    json = replaced(json, "'np'", "'next-page'");
    json = std::regex_replace(json, std::regex("\"no_results_marker\": \"[^\"]*\""),
                              "\"no_results_marker\": \"没有找到相关结果\"");
    ASSERT_NE(json.find("没有找到相关结果"), std::string::npos) << json;
    const fs::path profile = dir / "engine.json";
    writeFile(profile, json);

    // The mended profile from the start.
    freshTab();
    const fs::path expected = dir / "user.csv";
    const Finished user =
        run({"collect", "--keywords", keywordFile({"changed", "noresults"}).string(), "--pages", "2", "--wait", "0",
             "--store", (dir / "b" / "runs.sqlite3").string(), "--out", expected.string(), "--browser-url",
             browserUrl(), "--engine", profile.string(), "--quiet"});
    ASSERT_EQ(user.status, 0) << user.err;
    EXPECT_FALSE(fs::exists(dir / "b" / "unrecognised"));
    // Three results on each page, and the shared one on page 1.
    const auto rows = lines(readFile(expected));
    ASSERT_EQ(rows.size(), 8u) << readFile(expected);  // the heading line and 7 rows
    EXPECT_NE(rows[1].find("\"https://target.example/changed-1-1?a=1,2\""), std::string::npos) << rows[1];
    EXPECT_NE(rows[7].find("changed结果2-3"), std::string::npos) << rows[7];

    // The built-in profile: both first pages are unrecognised, kept and
    // warned about, and the run is incomplete.
    freshTab();
    const std::string store = (dir / "a" / "runs.sqlite3").string();
    const fs::path builtInOut = dir / "built-in.csv";
    const Finished builtIn =
        run({"collect", "--keywords", keywordFile({"changed", "noresults"}).string(), "--pages", "2", "--wait", "0",
             "--store", store, "--out", builtInOut.string(), "--browser-url", browserUrl(), "--quiet"});
    EXPECT_EQ(builtIn.status, 5) << builtIn.err;
    EXPECT_EQ(lines(readFile(builtInOut)).size(), 1u);  // the heading line alone
    const fs::path kept = dir / "a" / "unrecognised" / "runs.sqlite3" / "1-1-1.html";
    EXPECT_NE(builtIn.err.find("2 pages had nothing the result pattern finds"), std::string::npos) << builtIn.err;
    EXPECT_NE(builtIn.err.find("--resume 1"), std::string::npos) << builtIn.err;
    EXPECT_NE(readFile(kept).find("<h3 class=\"res-heading\">"), std::string::npos);
    EXPECT_NE(readFile(dir / "a" / "unrecognised" / "runs.sqlite3" / "1-2-1.html").find("没有找到相关结果"),
              std::string::npos);
    const Finished listed = run({"runs", "1", "--store", store});
    EXPECT_NE(listed.out.find("incomplete"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("page 1: unrecognised, 1 try"), std::string::npos) << listed.out;

    // Resumed with the mended profile, the run collects what it missed and
    // writes what the mended run wrote; it keeps that profile from then on.
    freshTab();
    const fs::path resumedOut = dir / "resumed.csv";
    const Finished resumed = run({"collect", "--resume", "1", "--engine", profile.string(), "--store", store, "--out",
                                  resumedOut.string(), "--browser-url", browserUrl(), "--quiet"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(readFile(resumedOut), readFile(expected));

    // A finished run takes no profile.
    const Finished again = run({"collect", "--resume", "1", "--engine", profile.string(), "--store", store});
    EXPECT_EQ(again.status, 2) << again.err;
    EXPECT_NE(again.err.find("finished"), std::string::npos) << again.err;
}

TEST_F(EngineCommand, BadProfilesAndPacingAreRefusedBeforeTheRun)
{
    const fs::path bad = dir / "bad.json";
    writeFile(bad, "{\"search_address\": \"x\"}");
    const std::string keywords = keywordFile({"alpha"}).string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--engine", bad.string()}, "bad.json: missing field"},
        {{"--engine", (dir / "missing.json").string()}, "missing.json"},
        {{"--jitter", "150"}, "--jitter"},
        {{"--jitter", "-1"}, "--jitter"},
        {{"--keyword-wait", "soon"}, "--keyword-wait"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {
            "collect",       "--keywords", keywords, "--store", (dir / "runs.sqlite3").string(),
            "--browser-url", browserUrl()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const Finished f = run(args, std::chrono::seconds(60));
        EXPECT_EQ(f.status, 2) << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    }
    EXPECT_FALSE(fs::exists(dir / "runs.sqlite3"));
}

}  // namespace
}  // namespace cli_testing
