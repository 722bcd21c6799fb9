/*
 * Keeps one fake search engine for the whole test program: the first call of engine() creates it,
 * and the environment's teardown destroys it after the last test.
 */
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace program_testing {
namespace {

std::unique_ptr<testing_support::FakeSearchEngine> g_engine;

class ProgramEnvironment : public ::testing::Environment {
public:
    void TearDown() override { g_engine.reset(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

}  // namespace

testing_support::FakeSearchEngine& engine()
{
    if (!g_engine)
        g_engine = std::make_unique<testing_support::FakeSearchEngine>();
    return *g_engine;
}

}  // namespace program_testing
