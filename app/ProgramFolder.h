#pragma once
// The program's folder, where the browser profile lives: the folder of the
// executable when the program may write there, otherwise the program's data
// folder $XDG_DATA_HOME/search-collector (~/.local/share/search-collector
// when XDG_DATA_HOME is not set), created on demand.

#include <string>

namespace app {

inline constexpr const char* kProgramName = "search-collector";

// The folder in GBK, without a trailing "/"; empty when neither can be used.
std::string runDirectory();

// A GBK path as the file system spells it (UTF-8), and back.
std::string fileSystemPath(const std::string& gbkPath);
std::string programPath(const std::string& utf8Path);

}  // namespace app
