// Every browser test program initialises the DevTools layer the way the
// application does: debugger domain skipped, replies awaited for 10 s.

#include "browser/WebSocketLink.h"

#include <gtest/gtest.h>

namespace {

class LayerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { browser::initialiseLayer(true, true, 0, 0); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LayerEnvironment);

}  // namespace
