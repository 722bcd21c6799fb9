#pragma once
// Pacing: how long the command line's runs wait, so that they do not go at
// the fixed beat that verification challenges look for. Each page wait
// varies at random within ± jitterPercent of its length; keywords may be
// apart by a wait of their own; after a challenge has been solved the waits
// of the next five pages are doubled. The window keeps its fixed waits.
//
// The random source is given (a number in [0, 1) per call), so that tests
// can check the bounds and the back-off without sleeping.

#include <chrono>
#include <functional>
#include <mutex>

namespace app {

class Pacing {
public:
    using Random = std::function<double()>;

    // `random` defaults to a seeded generator of the process.
    Pacing(int jitterPercent, int keywordWaitSeconds, Random random = {});

    // The wait after a page whose set wait is `seconds`.
    std::chrono::milliseconds pageWait(int seconds);
    // The wait before each keyword but the first of a run.
    std::chrono::milliseconds keywordWait() const { return m_keywordWait; }
    // A challenge was solved: the next kBackOffPages page waits are doubled.
    void challengeSolved();

    static constexpr int kBackOffPages = 5;

private:
    int m_jitterPercent;
    std::chrono::milliseconds m_keywordWait;
    Random m_random;
    std::mutex m_mutex;
    int m_backOffLeft = 0;
};

}  // namespace app
