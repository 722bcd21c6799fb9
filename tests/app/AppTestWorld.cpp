/*
 * Owns the one search engine and the one Chromium that the tests share, building each on first
 * call and ending both through a gtest environment.
 */
#include "AppTestSupport.h"

#include <cstdlib>

namespace app_testing {
namespace {

std::unique_ptr<FakeEngine> g_engine;
std::unique_ptr<testing_support::ChromiumProcess> g_chromium;

// Ends the engine and the browser with the test program.
class AppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        g_chromium.reset();
        g_engine.reset();
    }
};

// Runs during static initialization, ahead of RUN_ALL_TESTS; gtest then owns the environment.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace

FakeEngine& engine() {
    if (!g_engine) {
        g_engine = std::make_unique<FakeEngine>();
        // Without a port the variable stays as it was.
        if (g_engine->port() > 0) setenv("SEARCH_SITE_ROOT", g_engine->root().c_str(), 1);
    }
    return *g_engine;
}

testing_support::ChromiumProcess& chromium() {
    if (!g_chromium) g_chromium = std::make_unique<testing_support::ChromiumProcess>();
    return *g_chromium;
}

}  // namespace app_testing
