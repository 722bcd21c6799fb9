/*
 * Keeps two small JSON files, one for the main window's boxes and one for the rank targets, each
 * with its own load and save function. Loading reads a bounded amount of text, parses it and falls
 * back to defaults or an empty list when the result is not a JSON object. Saving builds a fresh
 * document and hands it to a shared writer, so members this code does not know are not carried
 * over. Nothing is cached between calls, and the caller passes the path each time.
 */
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

// The settings file's text; empty when it is missing or unreadable. Only
// the first 64 KiB are read: the program's own files are far smaller.
std::string readSettingsFile(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short file ends the read early, so the buffer is cut to the bytes that arrived: a 200-byte
    // file would otherwise be followed by 65336 zero bytes.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool writeSettingsFile(const std::string& path, const support::JsonDoc& doc) {
    std::error_code ec;
    // The first save may come before the folder exists. An error here is not returned by itself;
    // the result depends on the write that follows.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return writeFileAtomically(path, doc.to_string(true) + "\n").error == 0;
}

// A box's number as it may be typed: digits and "-", at most a few.
bool isBoxNumber(const std::string& text) {
    // Looks at length and characters, not at the value: "10" and "1-10" pass, while "3.5", an
    // empty text and ten digits do not.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if ((c < '0' || c > '9') && c != '-') return false;
    return true;
}

}  // namespace

std::string windowSettingsPath() { return configFilePath("window.json"); }

WindowSettings loadWindowSettings(const std::string& path) {
    WindowSettings settings;
    support::JsonDoc doc;
    // A missing file arrives here as empty text and leaves the defaults in place.
    if (!doc.parse(readSettingsFile(path), true) || !doc.is_object()) return settings;
    settings.browserPath = doc.find_member("browser_path", true).get_string(true);
    const std::string pages = doc.find_member("pages", true).get_string(true);
    const std::string wait = doc.find_member("wait", true).get_string(true);
    // Each number is checked on its own, so an unusable page count keeps its default "10" without
    // losing a good wait.
    if (isBoxNumber(pages)) settings.pages = pages;
    if (isBoxNumber(wait)) settings.wait = wait;
    return settings;
}

bool saveWindowSettings(const std::string& path, const WindowSettings& settings) {
    if (path.empty()) return false;
    support::JsonDoc doc;
    if (!doc.create_document()) return false;
    doc.set_object();
    const auto pool = doc.allocator();
    doc.add_member_string("browser_path", settings.browserPath, pool, true);
    doc.add_member_string("pages", settings.pages, pool, true);
    doc.add_member_string("wait", settings.wait, pool, true);
    return writeSettingsFile(path, doc);
}

std::string rankTargetsPath() { return configFilePath("ranks.json"); }

std::vector<std::string> loadRankTargets(const std::string& path) {
    std::vector<std::string> targets;
    support::JsonDoc doc;
    if (!doc.parse(readSettingsFile(path), true) || !doc.is_object()) return targets;
    const support::JsonValue list = doc.find_member("targets", true);
    // Items that are not strings are skipped and the rest keep their order: ["a", 5, "b"] gives
    // "a" and "b".
    for (int i = 0; i < list.size(); ++i)
        if (const support::JsonValue item = list.get_at(i); item.is_string()) targets.push_back(item.get_string(true));
    return targets;
}

bool saveRankTargets(const std::string& path, const std::vector<std::string>& targets) {
    if (path.empty()) return false;
    support::JsonDoc doc;
    if (!doc.create_document()) return false;
    doc.set_object();
    const auto pool = doc.allocator();
    // The array is looked up again after it is added, to get a handle into the document; what is
    // pushed through it below is therefore part of what gets written.
    support::JsonValue list = doc.add_member_array("targets", pool, true).find_member("targets", true);
    for (const std::string& target : targets) list.push_back_string(target, pool, true);
    return writeSettingsFile(path, doc);
}

}  // namespace app
