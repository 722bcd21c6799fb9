// The notifier sends in the background, in order, to every target, and
// reports each failed delivery without holding up the caller.

#include "notify/Notifier.h"

#include "../common/FreePort.h"
#include "../common/HookReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace {

notify::Target webhook(const std::string& address) {
    notify::Target t;
    std::string error;
    EXPECT_TRUE(notify::parseTarget(address, {}, t, error)) << error;
    return t;
}

TEST(Notifier, SendsInOrderToEveryTargetAndReportsFailures) {
    testing_support::HookReceiver first;
    testing_support::HookReceiver second;
    const std::string down = "http://127.0.0.1:" + std::to_string(testing_support::freePort()) + "/x?token=TOKEN";
    std::mutex mutex;
    std::vector<std::string> failures;
    notify::Notifier notifier({webhook(first.url("/a")), webhook(down), webhook(second.url("/b"))},
                              [&](const std::string& error) {
                                  std::lock_guard lock(mutex);
                                  failures.push_back(error);
                              });
    const auto start = std::chrono::steady_clock::now();
    for (int run = 1; run <= 3; ++run) {
        notify::Event e;
        e.run = run;
        notifier.send(e);
    }
    // The three tries at the absent receiver take seconds; send does not wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    notifier.flush();
    for (const auto* receiver : {&first, &second}) {
        const auto requests = receiver->requests();
        ASSERT_EQ(requests.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(requests[static_cast<std::size_t>(i)].body.find("\"run\":" + std::to_string(i + 1)),
                      std::string::npos);
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(failures.size(), 3u);
    for (const auto& f : failures) EXPECT_EQ(f.find("TOKEN"), std::string::npos) << f;
    EXPECT_EQ(notifier.failures(), 3);
    EXPECT_EQ(notifier.delivered(), 0);  // no event reached every target
}

TEST(Notifier, WithoutTargetsNothingHappens) {
    notify::Notifier notifier({}, nullptr);
    EXPECT_FALSE(notifier.hasTargets());
    notifier.send({});
    notifier.flush();
    EXPECT_EQ(notifier.delivered(), 0);
}

}  // namespace
