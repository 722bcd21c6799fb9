/*
 * Computes the alert chime once and plays it through whatever player was installed last. The
 * player is shared between threads and guarded by g_playerMutex; the samples need no lock after
 * their first use, since they do not change.
 */
#include "app/window/AlertSound.h"

#include <cmath>
#include <mutex>

namespace app {
namespace {

std::mutex g_playerMutex;
SoundPlayer g_player;

std::vector<std::uint8_t> makeChime() {
    // Two tones of 0.375 s each (880 Hz, then 660 Hz), each with a short
    // attack and an exponential decay so the sound does not click.
    constexpr double kPi = 3.14159265358979323846;
    // Integer division gives 11025 * 375 / 1000 = 4134 samples a tone, 8268 in all.
    const int half = kAlertSampleRate * 375 / 1000;
    std::vector<std::uint8_t> samples;
    samples.reserve(static_cast<std::size_t>(half) * 2);
    for (int part = 0; part < 2; ++part) {
        const double frequency = part == 0 ? 880.0 : 660.0;
        for (int n = 0; n < half; ++n) {
            const double t = static_cast<double>(n) / kAlertSampleRate;
            const double attack = std::min(1.0, t / 0.01);
            const double envelope = attack * std::exp(-t * 6.0);
            const double value = std::sin(2 * kPi * frequency * t) * envelope * 100.0;
            // Silence is 128 in unsigned 8-bit sound; a swing of at most 100 keeps values within
            // 28 to 228, so the cast cannot wrap.
            samples.push_back(static_cast<std::uint8_t>(128 + std::lround(value)));
        }
    }
    return samples;
}

}  // namespace

const std::vector<std::uint8_t>& alertSound() {
    static const std::vector<std::uint8_t> samples = makeChime();
    return samples;
}

void setSoundPlayer(SoundPlayer player) {
    std::lock_guard lock(g_playerMutex);
    g_player = std::move(player);
}

bool playAlert() {
    SoundPlayer player;
    {
        std::lock_guard lock(g_playerMutex);
        // The copy lets the player run without the lock, so a slow player does not hold up
        // setSoundPlayer.
        player = g_player;
    }
    return player && player(alertSound(), kAlertSampleRate);
}

}  // namespace app
