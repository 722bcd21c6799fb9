#include "app/ProgramFolder.h"

#include "support/Encoding.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace app {

std::string fileSystemPath(const std::string& gbkPath) { return support::gbkToUtf8(gbkPath); }
std::string programPath(const std::string& utf8Path) { return support::utf8ToGbk(utf8Path); }

std::string runDirectory() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path folder = exe.parent_path();
        if (::access(folder.c_str(), W_OK) == 0) return programPath(folder.string());
    }
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) data = fs::path(home) / ".local" / "share";
    else return {};
    data /= kProgramName;
    fs::create_directories(data, ec);
    if (!fs::is_directory(data, ec)) return {};
    return programPath(data.string());
}

}  // namespace app
