#include "app/window/WindowSettings.h"

#include "app/export/FileWrite.h"
#include "app/job/ConfigFolder.h"
#include "support/JsonDoc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace app {
namespace {

// A box's number as it may be typed: digits and "-", at most a few.
bool isBoxNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if ((c < '0' || c > '9') && c != '-') return false;
    return true;
}

}  // namespace

std::string windowSettingsPath() { return configFilePath("window.json"); }

WindowSettings loadWindowSettings(const std::string& path) {
    WindowSettings settings;
    if (path.empty()) return settings;
    std::ifstream in(path, std::ios::binary);
    if (!in) return settings;
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    support::JsonDoc doc;
    if (!doc.parse(text, true) || !doc.is_object()) return settings;
    settings.browserPath = doc.find_member("browser_path", true).get_string(true);
    const std::string pages = doc.find_member("pages", true).get_string(true);
    const std::string wait = doc.find_member("wait", true).get_string(true);
    if (isBoxNumber(pages)) settings.pages = pages;
    if (isBoxNumber(wait)) settings.wait = wait;
    return settings;
}

bool saveWindowSettings(const std::string& path, const WindowSettings& settings) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    support::JsonDoc doc;
    if (!doc.create_document()) return false;
    doc.set_object();
    const auto pool = doc.allocator();
    doc.add_member_string("browser_path", settings.browserPath, pool, true);
    doc.add_member_string("pages", settings.pages, pool, true);
    doc.add_member_string("wait", settings.wait, pool, true);
    return writeFileAtomically(path, doc.to_string(true) + "\n").error == 0;
}

}  // namespace app
