/*
 * Collects notification settings from notify.json, secret files and the environment into a
 * NotifySetup. readNotifyFile walks the document and fills a TargetSettings for each entry, which
 * parseTarget turns into a target. Secrets given in the file come before the one in the
 * environment.
 */
#include "app/job/NotifyConfig.h"

#include "app/job/ConfigFolder.h"
#include "support/JsonDoc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace app {
namespace {

// A std::string must not be built from null, so an unset variable becomes empty and looks the same
// as one set to nothing.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // The last position is valid, since a character that is not white space was found. For " ab "
    // first is 1 and last is 2, so the length is 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string notifyFilePath() { return configFilePath("notify.json"); }

std::string notifySecretFromEnvironment() { return environment("SEARCH_COLLECTOR_NOTIFY_SECRET"); }
std::string mailPasswordFromEnvironment() { return environment("SEARCH_COLLECTOR_SMTP_PASSWORD"); }

bool readSecretFile(const std::string& path, std::string& secret, std::string& error) {
    std::ifstream in(path);
    std::string line;
    // An empty file fails here, as there is no line to read; a blank first line is caught after
    // trimming.
    if (!in || !std::getline(in, line)) {
        error = "the secret file " + path + " cannot be read";
        return false;
    }
    secret = trimmed(line);
    if (secret.empty()) {
        error = "the secret file " + path + " holds no secret on its first line";
        return false;
    }
    return true;
}

// Targets are added as they are parsed, so after a false return `setup` may already hold the
// entries before the faulty one.
bool readNotifyFile(NotifySetup& setup, std::string& error) {
    const std::string path = notifyFilePath();
    std::error_code ec;
    // With `ec` a failed query does not throw and counts as no file, which is not an error.
    if (path.empty() || !std::filesystem::exists(path, ec)) return true;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    support::JsonDoc doc;
    if (!in || !doc.parse(text.str(), true) || !doc.is_object()) {
        error = path + " is not a JSON object";
        return false;
    }
    // `what` may be `error` itself: the new text is complete before it is assigned.
    auto fault = [&](const std::string& what) {
        error = path + ": " + what;
        return false;
    };
    const support::JsonValue list = doc.find_member("notify");
    if (doc.has_member("notify") && !list.is_array()) return fault("\"notify\" is a list of targets");
    for (int i = 0; i < (list.is_array() ? list.size() : 0); ++i) {
        const support::JsonValue entry = list.get_at(i);
        notify::TargetSettings settings;
        std::string address;
        // A plain string is short for an object with just a target.
        if (entry.is_string()) {
            address = entry.get_string(true);
        } else if (entry.is_object()) {
            address = entry.find_member("target").get_string(true);
            settings.format = entry.find_member("format").get_string(true);
            settings.secret = entry.find_member("secret").get_string(true);
            settings.from = entry.find_member("from").get_string(true);
            const std::string secretFile = entry.find_member("secret_file").get_string(true);
            // A secret file replaces a "secret" given in the same entry.
            if (!secretFile.empty() && !readSecretFile(secretFile, settings.secret, error)) return fault(error);
            // Takes one recipient as a string or several as a list.
            const support::JsonValue to = entry.find_member("to");
            if (to.is_string()) settings.recipients.push_back(to.get_string(true));
            for (int k = 0; k < (to.is_array() ? to.size() : 0); ++k)
                settings.recipients.push_back(to.get_at(k).get_string(true));
        }
        // Also catches entries that are neither a string nor an object, as they leave the address
        // empty. Entries are counted from 1 in the message.
        if (address.empty())
            return fault("entry " + std::to_string(i + 1) + " of \"notify\" names no target (\"target\": ADDRESS)");
        if (settings.secret.empty()) settings.secret = notifySecretFromEnvironment();
        settings.password = mailPasswordFromEnvironment();
        notify::Target target;
        if (!notify::parseTarget(address, settings, target, error)) return fault(error);
        setup.targets.push_back(std::move(target));
    }
    const support::JsonValue track = doc.find_member("track");
    // Elements that are not strings are passed over without an error, unlike faulty targets.
    for (int i = 0; i < (track.is_array() ? track.size() : 0); ++i)
        if (track.get_at(i).is_string()) setup.track.push_back(track.get_at(i).get_string(true));
    const support::JsonValue threshold = doc.find_member("threshold");
    // Without the member, the threshold already in `setup` stays.
    if (doc.has_member("threshold")) {
        if (!threshold.is_int() || threshold.get_int() < 1) return fault("\"threshold\" is a whole number from 1 up");
        setup.threshold = threshold.get_int();
    }
    return true;
}

}  // namespace app
