/*
 * Exercises waits that run tasks posted to the waiting thread's queue. A thread gets its own queue
 * from currentTaskQueue and may hand it to others, which post tasks or wake it; the owner runs
 * them while it waits or pumps. Waits return true when they run their course or their condition
 * holds, and false on a stop request or a missed deadline.
 */
#include "support/ThreadTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using namespace support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ThreadTasks, WaitPumpingRunsPostedTasksWhileWaiting) {
    std::promise<std::shared_ptr<TaskQueue>> queuePromise;
    std::atomic<int> ranOnWaiter{0};
    std::thread::id waiterId;
    bool finished = false;
    std::jthread waiter = startThread([&] {
        waiterId = std::this_thread::get_id();
        queuePromise.set_value(currentTaskQueue());
        finished = waitPumping(300);
    });
    auto queue = queuePromise.get_future().get();
    std::promise<std::thread::id> ranOn;
    queue->post([&] {
        ranOn.set_value(std::this_thread::get_id());
        ++ranOnWaiter;
    });
    // The task runs long before the wait is over, and on the waiting thread.
    ASSERT_EQ(ranOn.get_future().wait_for(200ms), std::future_status::ready);
    // The join must come before the read of finished, a plain bool the waiter writes last.
    waiter.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(ranOnWaiter, 1);
}

TEST(ThreadTasks, WaitLengthsAndUnits) {
    auto start = Clock::now();
    EXPECT_TRUE(waitPumping(0));
    EXPECT_TRUE(waitPumping(-5, WaitUnit::Seconds));
    EXPECT_LT(Clock::now() - start, 50ms);
    start = Clock::now();
    EXPECT_TRUE(waitPumping(120));
    EXPECT_GE(Clock::now() - start, 120ms);
    start = Clock::now();
    EXPECT_TRUE(waitPumping(1, WaitUnit::Seconds));
    EXPECT_GE(Clock::now() - start, 1000ms);
}

TEST(ThreadTasks, StopRequestEndsEveryWaitAtOnce) {
    std::promise<void> waiting;
    // Starts true so that the false expected below can only come from the interrupted wait.
    bool result = true;
    Clock::duration waited{};
    std::jthread worker = startThread([&] {
        auto start = Clock::now();
        waiting.set_value();
        result = waitPumping(1, WaitUnit::Hours);
        waited = Clock::now() - start;
        // A stopped thread's further waits return at once as well.
        EXPECT_FALSE(waitPumping(10, WaitUnit::Minutes));
        EXPECT_FALSE(pumpUntil(Clock::now() + 1h, [] { return false; }));
    });
    waiting.get_future().wait();
    // The promise is set just before the wait begins, so this pause lets the worker get into it
    // before the stop arrives.
    std::this_thread::sleep_for(50ms);
    worker.request_stop();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_LT(waited, 30s);
}

TEST(ThreadTasks, PumpUntilWakesWhenConditionIsMet) {
    std::atomic<bool> done{false};
    // Taken on the test's thread, since the same call inside the lambda would give the other
    // thread's queue.
    auto queue = currentTaskQueue();
    std::jthread other([&] {
        std::this_thread::sleep_for(50ms);
        done = true;
        queue->wake();
    });
    auto start = Clock::now();
    EXPECT_TRUE(pumpUntil(Clock::now() + 10s, [&] { return done.load(); }));
    // Half the 10 s deadline, so a wait that merely ran out would fail here.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(pumpUntil(Clock::now() + 20ms, [] { return false; }));
}

TEST(ThreadTasks, TasksPostedByTasksRunOnTheNextPump) {
    auto queue = currentTaskQueue();
    int order = 0, first = 0, second = 0;
    queue->post([&] {
        first = ++order;
        // Posted while the first pump runs, so second stays 0 until the next pump makes it 2.
        queue->post([&] { second = ++order; });
    });
    pumpPendingMessages();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    pumpPendingMessages();
    EXPECT_EQ(second, 2);
}
