#pragma once
// Where the program's settings files live: $XDG_CONFIG_HOME/search-collector,
// or ~/.config/search-collector without it.

#include <string>

namespace app {

// The path of the settings file `name` there; empty when neither
// XDG_CONFIG_HOME nor HOME names an absolute folder.
std::string configFilePath(const std::string& name);

}  // namespace app
