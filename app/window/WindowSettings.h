#pragma once
// WindowSettings: what the windows remember between starts: the main
// window's browser path and page count and wait in
// $XDG_CONFIG_HOME/search-collector/window.json (~/.config/...), and the rank
// window's targets in ranks.json beside it. A file that is missing or
// unreadable gives the window's first values; it is written whole or not at
// all.

#include <string>
#include <vector>

namespace app {

struct WindowSettings {
    std::string browserPath;  // UTF-8; empty: none yet
    std::string pages = "10";
    std::string wait = "5";

    bool operator==(const WindowSettings&) const = default;
};

// The file, or empty when no configuration folder is known.
std::string windowSettingsPath();
// What the file holds (the first values where it holds nothing usable).
WindowSettings loadWindowSettings(const std::string& path);
// Writes them; false when the file cannot be written.
bool saveWindowSettings(const std::string& path, const WindowSettings& settings);

// The rank window's file, or empty when no configuration folder is known.
std::string rankTargetsPath();
// The targets as the user typed them, one a line (UTF-8); none when the file
// holds none.
std::vector<std::string> loadRankTargets(const std::string& path);
bool saveRankTargets(const std::string& path, const std::vector<std::string>& targets);

}  // namespace app
