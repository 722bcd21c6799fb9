/*
 * Finds the folder the program writes to and the folder it reads its resources from, both judged
 * from where the executable lies. installedResourceDirectory decides for both: a share folder
 * found beside the executable's folder marks an installed copy, which supplies the resources and
 * rules out writing next to the executable. runDirectory and resourceDirectory feed the real
 * process and environment values into the choose functions; nothing is cached, so each call looks
 * at the disk again.
 */
#include "app/launch/ProgramFolder.h"

#include "support/Encoding.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace app {

std::string fileSystemPath(const std::string& gbkPath) { return support::gbkToUtf8(gbkPath); }
std::string programPath(const std::string& utf8Path) { return support::utf8ToGbk(utf8Path); }

namespace {

// The executable's folder, without a trailing "/"; empty when unknown.
std::string executableDirectory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// executableFolder/../share/search-collector, or empty when that is no folder.
std::string installedResourceDirectory(const std::string& executableFolder) {
    namespace fs = std::filesystem;
    if (executableFolder.empty()) return {};
    // The ".." is removed from the text alone: /usr/bin becomes /usr/share/search-collector.
    const fs::path folder = (fs::path(executableFolder) / ".." / "share" / kProgramName).lexically_normal();
    std::error_code ec;
    return fs::is_directory(folder, ec) ? folder.string() : std::string();
}

}  // namespace

std::string chooseRunDirectory(const std::string& executableFolder, const char* xdgDataHome, const char* home) {
    namespace fs = std::filesystem;
    // An installed program's folder is the system's or a package's: however
    // writable, it is left alone.
    if (!executableFolder.empty() && installedResourceDirectory(executableFolder).empty() &&
        ::access(executableFolder.c_str(), W_OK) == 0)
        return executableFolder;
    fs::path data;
    // Testing the first character for "/" turns down an empty value as well as a relative one, and
    // HOME is then tried.
    if (xdgDataHome && *xdgDataHome == '/')
        data = xdgDataHome;
    else if (home && *home == '/')
        data = fs::path(home) / ".local" / "share";
    else
        return {};
    data /= kProgramName;
    std::error_code ec;
    // The error is not read here, because the next line tests the outcome itself: a folder that
    // can be written to.
    fs::create_directories(data, ec);
    if (!fs::is_directory(data, ec) || ::access(data.c_str(), W_OK) != 0) return {};
    return data.string();
}

std::string runDirectory() {
    return chooseRunDirectory(executableDirectory(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::string chooseResourceDirectory(const std::string& executableFolder) {
    const std::string installed = installedResourceDirectory(executableFolder);
    return installed.empty() ? executableFolder : installed;
}

std::string resourceDirectory() { return chooseResourceDirectory(executableDirectory()); }

}  // namespace app
