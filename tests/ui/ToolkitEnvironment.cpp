// Every toolkit test runs on the headless backend, started once for the
// test program on its main thread (the window thread of the tests).

#include "ui/HeadlessBackend.h"
#include "ui/Toolkit.h"

#include <gtest/gtest.h>

namespace {

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(ui::startToolkit(ui::makeHeadlessBackend())); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace
