/*
 * Builds the path from environment variables alone, without creating or checking anything on disk.
 */
#include "app/job/ConfigFolder.h"

#include <cstdlib>
#include <filesystem>

namespace app {

std::string configFilePath(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path folder;
    // A relative value such as "conf" counts as unset, so HOME=/home/u then gives /home/u/.config.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        folder = fs::path(home) / ".config";
    else
        return {};
    // Pass a relative name: operator/ discards the folder when its right side is absolute.
    return (folder / "search-collector" / name).string();
}

}  // namespace app
