#include "support/TerminationSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

// A routine that is running when the watch stops has returned by the time
// stopping returns: callers hand the routine their own locals (a flag, a
// mutex, their jobs), which go right after they stop watching.
TEST(TerminationSignals, StoppingWaitsForTheRoutineUnderWay) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> routineDone{false};
    ASSERT_TRUE(support::watchTerminationSignals([&](int signal) {
        if (signal != SIGTERM) return;
        entered.set_value();
        released.wait();
        routineDone = true;
    }));
    ASSERT_EQ(std::raise(SIGTERM), 0);
    entered.get_future().wait();

    std::atomic<bool> stopped{false};
    bool doneWhenStopped = false;
    std::thread stopper([&] {
        support::stopWatchingTerminationSignals();
        doneWhenStopped = routineDone;
        stopped = true;
    });
    EXPECT_FALSE(stopped);
    release.set_value();
    stopper.join();
    EXPECT_TRUE(doneWhenStopped);
}

// The routine may stop the watch itself without waiting for itself.
TEST(TerminationSignals, TheRoutineMayStopTheWatch) {
    std::promise<int> got;
    ASSERT_TRUE(support::watchTerminationSignals([&](int signal) {
        support::stopWatchingTerminationSignals();
        got.set_value(signal);
    }));
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_EQ(got.get_future().get(), SIGHUP);
}
