// Several browsers on one machine: the export of a run made with three
// browsers is byte-identical to the one made with one; with a proxy file each
// browser, and the redirect fetches of its job, go through a proxy of their
// own (credentials included).

#include "CliTestSupport.h"

#include "../common/LoggingProxy.h"

#include <set>

namespace cli_testing {
namespace {

const std::vector<std::string> kKeywords = {"alpha", "beta", "gamma", "comma", "delta", "alpha", "params", "epsilon"};
const std::vector<std::string> kFewKeywords = {"alpha", "beta", "comma", "delta"};

class ScaleOut : public CliTest {
protected:
    // collect on browsers of its own, into NAME.sqlite3 and NAME.csv.
    Finished collectWith(const std::string& name, const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"collect",
                                         "--keywords",
                                         (dir / "keywords.txt").string(),
                                         "--pages",
                                         "2",
                                         "--wait",
                                         "0",
                                         "--store",
                                         (dir / (name + ".sqlite3")).string(),
                                         "--out",
                                         (dir / (name + ".csv")).string(),
                                         "--headless",
                                         "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

TEST_F(ScaleOut, ThreeBrowsersGiveTheExportOfOne)
{
    keywordFile(kKeywords);
    const Finished one = collectWith("one", {"--browsers", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    const Finished three = collectWith("three", {"--browsers", "3"});
    ASSERT_EQ(three.status, 0) << three.err;
    const std::string expected = readFile(dir / "one.csv");
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 40);
    EXPECT_EQ(readFile(dir / "three.csv"), expected);

    const Finished listed = run({"runs", "--store", (dir / "three.sqlite3").string()});
    EXPECT_NE(listed.out.find("finished"), std::string::npos) << listed.out;
}

TEST_F(ScaleOut, EachBrowserGoesThroughItsOwnProxy)
{
    testing_support::LoggingProxy open;
    testing_support::LoggingProxy locked("collector", "p@ss:wörd");
    ASSERT_GT(open.port(), 0);
    ASSERT_GT(locked.port(), 0);
    writeFile(dir / "proxies.txt",
              "# two proxies\nhttp://127.0.0.1:" + std::to_string(open.port()) +
                  "\n\nhttp://collector:p%40ss%3Aw%C3%B6rd@127.0.0.1:" + std::to_string(locked.port()) + "\n");
    keywordFile(kFewKeywords);
    const Finished direct = collectWith("direct", {"--browsers", "1"});
    ASSERT_EQ(direct.status, 0) << direct.err;

    // A made-up host name: the browsers do not send loopback addresses
    // through a proxy, and only a proxy can reach this one.
    extraEnv = {"SEARCH_SITE_ROOT=http://search.test:" + std::to_string(engine().port()) + "/"};
    const Finished proxied = collectWith("proxied", {"--browsers", "2", "--proxies", (dir / "proxies.txt").string()});
    ASSERT_EQ(proxied.status, 0) << proxied.err;
    EXPECT_EQ(readFile(dir / "proxied.csv"), readFile(dir / "direct.csv"));
    EXPECT_EQ(proxied.err.find("p@ss"), std::string::npos) << proxied.err;

    // Every search went through one proxy or the other, and each proxy
    // carried the redirect fetches of the keywords it searched.
    std::set<std::string> searchedOpen, searchedLocked;
    int redirectsOpen = 0, redirectsLocked = 0;
    for (const auto& line : open.log()) {
        if (line.find("/web?query=") != std::string::npos && line.find("page=") == std::string::npos)
            searchedOpen.insert(line.substr(line.find("query=") + 6));
        redirectsOpen += line.find("/link?to=") != std::string::npos;
    }
    for (const auto& line : locked.log()) {
        if (line.find("/web?query=") != std::string::npos && line.find("page=") == std::string::npos)
            searchedLocked.insert(line.substr(line.find("query=") + 6));
        redirectsLocked += line.find("/link?to=") != std::string::npos;
    }
    EXPECT_FALSE(searchedOpen.empty());
    EXPECT_FALSE(searchedLocked.empty());
    EXPECT_GT(redirectsOpen, 0);
    EXPECT_GT(redirectsLocked, 0);
    std::set<std::string> all = searchedOpen;
    all.insert(searchedLocked.begin(), searchedLocked.end());
    EXPECT_EQ(all.size(), kFewKeywords.size());
}

}  // namespace
}  // namespace cli_testing
