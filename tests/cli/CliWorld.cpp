#include "CliTestSupport.h"

#include "browser/BrowserInstance.h"

#include <cstdlib>
#include <memory>

namespace cli_testing {
namespace {

std::unique_ptr<testing_support::FakeSearchEngine> g_engine;
std::unique_ptr<testing_support::ChromiumProcess> g_chromium;

class CliEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        g_chromium.reset();
        g_engine.reset();
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new CliEnvironment);

}  // namespace

testing_support::FakeSearchEngine& engine()
{
    if (!g_engine) {
        g_engine = std::make_unique<testing_support::FakeSearchEngine>();
        if (g_engine->port() > 0)
            setenv("SEARCH_SITE_ROOT", g_engine->root().c_str(), 1);
    }
    return *g_engine;
}

testing_support::ChromiumProcess& chromium()
{
    if (!g_chromium)
        g_chromium = std::make_unique<testing_support::ChromiumProcess>();
    return *g_chromium;
}

void CliTest::SetUp()
{
    ASSERT_GT(engine().port(), 0) << "fake engine did not start";
    engine().reset();
    char pattern[] = "/tmp/collector-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
}

void CliTest::freshTab()
{
    ASSERT_GT(chromium().port(), 0) << "Chromium did not start";
    browser::BrowserInstance control;
    control.setPort(chromium().port());
    const std::string fresh = control.newTarget("about:blank");
    ASSERT_FALSE(fresh.empty());
    // A tab a killed run left busy may take a while to go: ask again until
    // only the fresh one is left.
    std::vector<browser::PageSession> pages;
    ASSERT_TRUE(eventually(
        [&] {
            control.listPages(pages);
            for (auto& page : pages)
                if (page.targetId() != fresh)
                    control.closeTarget(page.targetId());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return control.listPages(pages) == 1;
        },
        std::chrono::seconds(60)));
}

Program CliTest::start(const std::vector<std::string>& args)
{
    return Program(args, dir / ("stderr-" + std::to_string(++errors) + ".txt"), extraEnv);
}

Finished CliTest::run(const std::vector<std::string>& args, std::chrono::seconds limit)
{
    return start(args).finish(limit);
}

fs::path CliTest::keywordFile(const std::vector<std::string>& lines, const std::string& name)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    const fs::path path = dir / name;
    writeFile(path, text);
    return path;
}

}  // namespace cli_testing
