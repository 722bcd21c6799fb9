#pragma once
// WindowSettings: what the main window remembers between starts, the
// browser path and the page count and wait, in
// $XDG_CONFIG_HOME/search-collector/window.json (~/.config/...). A file
// that is missing or unreadable gives the window's first values; it is
// written whole or not at all.

#include <string>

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

}  // namespace app
