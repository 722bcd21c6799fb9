#pragma once
// The program's folder, where the browser profile lives: the folder of the
// executable when the program may write there, otherwise the program's data
// folder $XDG_DATA_HOME/search-collector (~/.local/share/search-collector
// when XDG_DATA_HOME is not set), created on demand. An installed copy never
// writes beside itself: its profile is always in the data folder.
//
// The files the program reads at run time (the help page) are in its
// resource folder: share/search-collector beside the bin folder of an
// installed copy (found relative to the executable, so any prefix and an
// unpacked package work), or the executable's own folder in the build tree.
//
// Folders are file-system paths in the system's encoding, kept as the bytes
// the system gives: a name the window's code page (GBK) cannot spell must
// still name the same folder. Only what the window shows is GBK.

#include <string>

namespace app {

inline constexpr const char* kProgramName = "search-collector";

// The folder, without a trailing "/"; empty when none can be used.
std::string runDirectory();

// The choice runDirectory makes, from the executable's folder and the values
// of XDG_DATA_HOME and HOME (null when unset). Either data variable counts
// only when it holds an absolute path.
std::string chooseRunDirectory(const std::string& executableFolder, const char* xdgDataHome, const char* home);

// The resource folder, without a trailing "/".
std::string resourceDirectory();

// The choice resourceDirectory makes from the executable's folder:
// executableFolder/../share/search-collector when that folder exists (the
// executable is installed), otherwise the executable's folder.
std::string chooseResourceDirectory(const std::string& executableFolder);

// A GBK text as the file system spells it (UTF-8), and back; for texts the
// user typed or the window shows, never for a path the system gave.
std::string fileSystemPath(const std::string& gbkPath);
std::string programPath(const std::string& utf8Path);

}  // namespace app
