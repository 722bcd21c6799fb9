#pragma once
// Polls a condition until it holds or the time is up, for tests that wait on
// another thread, process or browser.

#include <chrono>
#include <thread>

namespace testing_support {

// True as soon as `condition()` is; polls every 20 ms for at most `limit`,
// asking once more at the end.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace testing_support
