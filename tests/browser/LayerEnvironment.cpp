// Every browser test program initialises the DevTools layer the way the
// application does, with a shorter reply wait so that time-out cases run quick.

#include "browser/WebSocketLink.h"

#include <gtest/gtest.h>

namespace {

class LayerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { browser::initialiseLayer(true, true, 50, 60); }  // replies within 3 s
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LayerEnvironment);

}  // namespace
