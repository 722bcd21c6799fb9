#pragma once
// The alert the collection job sounds when a verification challenge waits for
// the user: a short two-tone chime made by the program, 8-bit unsigned mono
// PCM at 11025 Hz, about three quarters of a second.
//
// Playing goes through a player the window layer installs (SDL audio in the
// program). Without a player, or when the player finds no audio device, the
// alert is skipped and nothing else changes.

#include <cstdint>
#include <functional>
#include <vector>

namespace app {

inline constexpr int kAlertSampleRate = 11025;

// The alert's samples (made once, then shared).
const std::vector<std::uint8_t>& alertSound();

// Starts playing 8-bit unsigned mono samples at `sampleRate` and returns
// without waiting for the end; false when nothing could be played.
using SoundPlayer = std::function<bool(const std::vector<std::uint8_t>& samples, int sampleRate)>;

void setSoundPlayer(SoundPlayer player);

// Plays the alert through the installed player; false when it was skipped.
bool playAlert();

}  // namespace app
