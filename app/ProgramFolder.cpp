/*
 * Finds a folder the program can write to, preferring the executable's own over the user's data
 * folder, and converts paths between GBK and UTF-8.
 */
#include "app/ProgramFolder.h"

#include "support/Encoding.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace app {

std::string fileSystemPath(const std::string& gbkPath) { return support::gbkToUtf8(gbkPath); }
std::string programPath(const std::string& utf8Path) { return support::utf8ToGbk(utf8Path); }

std::string chooseRunDirectory(const std::string& executableFolder, const char* xdgDataHome, const char* home) {
    namespace fs = std::filesystem;
    if (!executableFolder.empty() && ::access(executableFolder.c_str(), W_OK) == 0) return executableFolder;
    fs::path data;
    // Only absolute paths count: a relative or empty XDG_DATA_HOME falls through to HOME, and
    // without either the result is empty.
    if (xdgDataHome && *xdgDataHome == '/') data = xdgDataHome;
    else if (home && *home == '/') data = fs::path(home) / ".local" / "share";
    else return {};
    data /= kProgramName;
    std::error_code ec;
    fs::create_directories(data, ec);
    // The outcome of the creation is judged here, by whether the folder exists and can be written
    // to.
    if (!fs::is_directory(data, ec) || ::access(data.c_str(), W_OK) != 0) return {};
    return data.string();
}

std::string runDirectory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return chooseRunDirectory(ec ? std::string() : exe.parent_path().string(), std::getenv("XDG_DATA_HOME"),
                              std::getenv("HOME"));
}

}  // namespace app
