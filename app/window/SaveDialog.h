#pragma once
// The export's save dialog: a small skinned window over the main window with
// the file path (its whole text selected, so typing replaces it), "保存" and
// "取消". Enter saves, Esc and the close button cancel.

#include "ui/SkinWindow.h"

#include <optional>
#include <string>

namespace app {

// "采集结果-YYYYMMDD-HHMMSS.csv" (another `stem`, UTF-8, for other exports) in
// the user's home folder (GBK).
std::string defaultExportPath(const std::string& stem = "采集结果");

// Runs the dialog modally on the window thread; the chosen path in GBK, or
// nothing when cancelled.
std::optional<std::string> runSaveDialog(ui::SkinWindow& owner, const std::string& initialPath);

// The dialog's window while it is open (tests drive it), else nullptr.
ui::SkinWindow* openSaveDialog();

}  // namespace app
