#include "app/job/Pacing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace app {

Pacing::Pacing(int jitterPercent, int keywordWaitSeconds, Random random)
    : m_jitterPercent(std::clamp(jitterPercent, 0, 100)),
      m_keywordWait(std::chrono::seconds(std::max(0, keywordWaitSeconds))),
      m_random(std::move(random)) {
    if (!m_random) {
        auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
        m_random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    }
}

std::chrono::milliseconds Pacing::pageWait(int seconds) {
    std::lock_guard lock(m_mutex);
    double ms = std::max(0, seconds) * 1000.0;
    if (m_jitterPercent > 0 && ms > 0) {
        const double share = m_jitterPercent / 100.0;
        const double u = std::clamp(m_random(), 0.0, 1.0);
        ms *= 1.0 + share * (2.0 * u - 1.0);  // within [1 - share, 1 + share]
    }
    if (m_backOffLeft > 0) {
        --m_backOffLeft;
        ms *= 2;
    }
    return std::chrono::milliseconds(static_cast<long long>(std::llround(ms)));
}

void Pacing::challengeSolved() {
    std::lock_guard lock(m_mutex);
    m_backOffLeft = kBackOffPages;
}

}  // namespace app
