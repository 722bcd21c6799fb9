/*
 * Exercises WorkerPool through its public calls: each test starts a pool of its own with a
 * permanent worker count and a maximum, posts lambdas that record what they did, and checks that
 * record or the pool's counters. Promises and latches hold workers or report at known points, and
 * states the pool reaches in its own time are polled through eventually.
 */
#include "browser/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace browser;
using namespace std::chrono_literals;

namespace {

// Polls `condition` for up to `limit`; the bound only keeps a broken pool
// from hanging the test run.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return condition();
}

}  // namespace

TEST(WorkerPool, OneWorkerRunsItemsFirstInFirstOut) {
    WorkerPool pool;
    ASSERT_TRUE(pool.start(1, 1));
    std::mutex m;
    std::vector<int> order;
    std::promise<void> done;
    for (int i = 0; i < 50; ++i)
        pool.post([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            if (i == 49) done.set_value();
        });
    done.get_future().wait();
    // Read without the lock: item 49 fulfils the promise after its push_back, and the wait above
    // returns only after that.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, SettingsAreClampedAndStartIsOnce) {
    WorkerPool pool;
    ASSERT_TRUE(pool.start(0, 0, 5));
    EXPECT_EQ(pool.workerCount(), 1);
    EXPECT_EQ(pool.maximum(), 1);
    // A second start is refused while the pool runs; after stop, start works again, as
    // StopDropsDelayedItems shows.
    EXPECT_FALSE(pool.start());
    pool.stop();
    EXPECT_FALSE(pool.post([] {}));
    EXPECT_EQ(pool.workerCount(), 0);
}

TEST(WorkerPool, GrowsWhenItemsWaitOnEachOther) {
    // Each item waits for the one posted after it: with one permanent worker
    // this finishes only because the pool adds workers on demand.
    WorkerPool pool;
    ASSERT_TRUE(pool.start(1, 50));
    constexpr int kDepth = 8;
    std::vector<std::promise<void>> finished(kDepth);
    std::function<void(int)> chain = [&](int level) {
        if (level + 1 < kDepth) {
            pool.post([&, level] { chain(level + 1); });
            // Keeps this level's worker occupied. Level 7 posts nothing, so it finishes first and
            // releases 6, then 5, down to 0; by then eight items have been in progress at once.
            finished[level + 1].get_future().wait();
        }
        finished[level].set_value();
    };
    pool.post([&] { chain(0); });
    EXPECT_EQ(finished[0].get_future().wait_for(10s), std::future_status::ready);
    EXPECT_GE(pool.workerCount(), kDepth);
}

TEST(WorkerPool, ExtraWorkersLeaveAfterIdleTimeout) {
    WorkerPool pool;
    ASSERT_TRUE(pool.start(2, 20, 100));
    std::latch release(1);
    std::atomic<int> running{0};
    for (int i = 0; i < 6; ++i)
        pool.post([&] {
            // Counted before blocking, so running == 6 means six items hold a worker each: the 2
            // permanent ones and 4 extra.
            ++running;
            release.wait();
        });
    ASSERT_TRUE(eventually([&] { return running == 6; }));
    EXPECT_GE(pool.workerCount(), 6);
    release.count_down();
    EXPECT_TRUE(eventually([&] { return pool.workerCount() == 2; }));
    // The permanent workers still serve.
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, FiveFailedCreationsLowerTheMaximum) {
    WorkerPool pool;
    ASSERT_TRUE(pool.start(2, 100));
    std::atomic<bool> refuse{true};
    // Set after start, so the two permanent workers already exist and only later creations are
    // refused.
    pool.setCreationFailure([&] { return refuse.load(); });
    std::latch release(1);
    std::atomic<int> running{0};
    // Two items block both workers at the latch; the other two wait and make the pool try to grow.
    for (int i = 0; i < 4; ++i)
        pool.post([&] {
            ++running;
            release.wait();
        });
    EXPECT_TRUE(eventually([&] { return pool.maximum() == 2; }));
    EXPECT_EQ(pool.workerCount(), 2);
    release.count_down();
    // The two items left waiting were not lost: the permanent workers take them once the latch
    // opens.
    EXPECT_TRUE(eventually([&] { return running == 4; }));
}

TEST(WorkerPool, DelayedItemsRunInDueOrderWithoutHoldingAWorker) {
    // One worker, no extra ones: an item posted for later must leave it free.
    WorkerPool pool;
    ASSERT_TRUE(pool.start(1, 1));
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char* name) {
        return [&, name] {
            std::lock_guard lock(m);
            order.emplace_back(name);
        };
    };
    // Posted latest first, so the expected order can only come from due times; the two items with
    // equal delays keep their posting order.
    ASSERT_TRUE(pool.postAfter(600ms, record("late")));
    ASSERT_TRUE(pool.postAfter(300ms, record("due-1")));
    ASSERT_TRUE(pool.postAfter(300ms, record("due-2")));
    ASSERT_TRUE(pool.post(record("now")));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return order.size() == 4;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "due-1", "due-2", "late"}));
    EXPECT_EQ(pool.delayedCount(), 0);
}

TEST(WorkerPool, StopDropsDelayedItems) {
    WorkerPool pool;
    ASSERT_TRUE(pool.start(1, 2));
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.postAfter(200ms, [&] { ran = true; }));
    EXPECT_EQ(pool.delayedCount(), 1);
    pool.stop();
    EXPECT_EQ(pool.delayedCount(), 0);
    EXPECT_FALSE(pool.postAfter(0ms, [&] { ran = true; }));
    // Sleeps well past the 200 ms due time, so an item that survived stop would have shown itself.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(ran.load());
    // Started again, the pool runs delayed items as before.
    ASSERT_TRUE(pool.start(1, 2));
    std::promise<void> done;
    ASSERT_TRUE(pool.postAfter(10ms, [&] { done.set_value(); }));
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}
