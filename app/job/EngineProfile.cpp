#include "app/job/EngineProfile.h"

#include "browser/ScriptFill.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"
#include "tools/RegexMatcher.h"
#include "tools/TextHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace app {
namespace {

using namespace support::literals;

enum class Kind { Text, RequiredText, Number };

struct Field {
    const char* name;
    Kind kind;
    bool optional;
};

// In the order the document lists them.
const Field kFields[] = {
    {"search_address", Kind::RequiredText, false},
    {"result_pattern", Kind::RequiredText, false},
    {"link_group", Kind::Number, false},
    {"title_group", Kind::Number, false},
    {"next_page_script", Kind::RequiredText, false},
    {"challenge_marker", Kind::RequiredText, false},
    {"redirect_prefix", Kind::RequiredText, false},
    {"redirect_target_before", Kind::RequiredText, false},
    {"redirect_target_after", Kind::RequiredText, false},
    {"no_results_marker", Kind::Text, true},
    {"settle_ms", Kind::Number, false},
    {"load_poll_ms", Kind::Number, false},
    {"page_timeout_ms", Kind::Number, true},
    {"retries", Kind::Number, true},
};

std::string* textOf(EngineProfile& p, const std::string& name) {
    if (name == "search_address") return &p.searchAddress;
    if (name == "result_pattern") return &p.resultPattern;
    if (name == "next_page_script") return &p.nextPageScript;
    if (name == "challenge_marker") return &p.challengeMarker;
    if (name == "redirect_prefix") return &p.redirectPrefix;
    if (name == "redirect_target_before") return &p.redirectTargetBefore;
    if (name == "redirect_target_after") return &p.redirectTargetAfter;
    if (name == "no_results_marker") return &p.noResultsMarker;
    return nullptr;
}

int* numberOf(EngineProfile& p, const std::string& name) {
    if (name == "link_group") return &p.linkGroup;
    if (name == "title_group") return &p.titleGroup;
    if (name == "settle_ms") return &p.settleMs;
    if (name == "load_poll_ms") return &p.loadPollMs;
    if (name == "page_timeout_ms") return &p.pageTimeoutMs;
    if (name == "retries") return &p.retries;
    return nullptr;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

const EngineProfile& builtInEngineProfile() {
    static const EngineProfile profile = [] {
        EngineProfile p;
        p.searchAddress = "{root}web?query={keyword}";
        p.resultPattern = R"re(vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?</a>)re";
        p.linkGroup = 1;
        p.titleGroup = 2;
        p.nextPageScript = "document.getElementsByClassName('np')[0].click()";
        p.challengeMarker = "请输入验证码"_gbk;
        p.redirectPrefix = "/link?";
        p.redirectTargetBefore = "a href=\"";
        p.redirectTargetAfter = "\"";
        p.settleMs = 1000;
        p.loadPollMs = 1000;
        return p;
    }();
    return profile;
}

std::string engineProfileJson(const EngineProfile& profile) {
    EngineProfile p = profile;
    std::string out = "{\n";
    bool first = true;
    for (const auto& field : kFields) {
        if (!first) out += ",\n";
        first = false;
        support::JsonDoc name;
        name.create_document();
        name.set_string(field.name, name.allocator(), true);
        out += "  " + name.to_string(true) + ": ";
        if (const std::string* text = textOf(p, field.name)) {
            support::JsonDoc value;
            value.create_document();
            value.set_string(support::gbkToUtf8(*text), value.allocator(), true);
            out += value.to_string(true);
        } else {
            out += std::to_string(*numberOf(p, field.name));
        }
    }
    return out + "\n}\n";
}

bool parseEngineProfile(std::string_view json, EngineProfile& profile, std::string& error) {
    support::JsonDoc doc;
    if (!doc.parse(std::string(json), true)) {
        error = "not a JSON document (error " + std::to_string(doc.parse_error()) + " at byte " +
                std::to_string(doc.error_offset()) + ")";
        return false;
    }
    if (!doc.is_object()) {
        error = "not a JSON object";
        return false;
    }
    std::vector<std::string> names;
    std::vector<support::JsonValue> values;
    doc.get_members(&names, &values, true);
    std::set<std::string> seen;
    EngineProfile p;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Field* field = nullptr;
        for (const auto& f : kFields)
            if (names[i] == f.name) field = &f;
        if (!field) {
            error = "unknown field \"" + names[i] + "\"";
            return false;
        }
        if (!seen.insert(names[i]).second) {
            error = "field \"" + names[i] + "\" given twice";
            return false;
        }
        const support::JsonValue& v = values[i];
        if (field->kind == Kind::Number) {
            if (!v.is_int64() || v.get_int64() < 0 || v.get_int64() > 1000000) {
                error = "field \"" + names[i] + "\" must be a whole number from 0 to 1000000";
                return false;
            }
            *numberOf(p, names[i]) = static_cast<int>(v.get_int64());
        } else {
            if (!v.is_string()) {
                error = "field \"" + names[i] + "\" must be a text";
                return false;
            }
            const std::string text = v.get_string(true);
            if (field->kind == Kind::RequiredText && text.empty()) {
                error = "field \"" + names[i] + "\" must not be empty";
                return false;
            }
            *textOf(p, names[i]) = support::utf8ToGbk(text);
        }
    }
    for (const auto& field : kFields) {
        if (!field.optional && !seen.count(field.name)) {
            error = std::string("missing field \"") + field.name + "\"";
            return false;
        }
    }
    if (p.searchAddress.find("{keyword}") == std::string::npos) {
        error = "field \"search_address\" has no {keyword}";
        return false;
    }
    tools::RegexMatcher matcher;
    if (!matcher.execute(p.resultPattern, "")) {
        error = "field \"result_pattern\" is not a pattern that compiles";
        return false;
    }
    for (const char* name : {"link_group", "title_group"}) {
        const int group = *numberOf(p, name);
        if (group < 1 || group > matcher.groupCount()) {
            error = std::string("field \"") + name + "\" is " + std::to_string(group) +
                    ", but \"result_pattern\" has " + std::to_string(matcher.groupCount()) + " group" +
                    (matcher.groupCount() == 1 ? "" : "s");
            return false;
        }
    }
    if (p.loadPollMs < 1) {
        error = "field \"load_poll_ms\" must be 1 or more";
        return false;
    }
    if (p.pageTimeoutMs < 1) {
        error = "field \"page_timeout_ms\" must be 1 or more";
        return false;
    }
    if (p.retries > kMostRetries) {
        error = "field \"retries\" must be from 0 to " + std::to_string(kMostRetries);
        return false;
    }
    profile = std::move(p);
    return true;
}

bool loadEngineProfile(const std::string& path, EngineProfile& profile, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the engine profile " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    std::string why;
    if (!parseEngineProfile(json, profile, why)) {
        error = "engine profile " + path + ": " + why;
        return false;
    }
    return true;
}

std::string userEngineProfilePath() {
    namespace fs = std::filesystem;
    fs::path folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        folder = fs::path(home) / ".config";
    else
        return {};
    return (folder / "search-collector" / "engine.json").string();
}

std::string searchAddressFor(const EngineProfile& profile, const std::string& root, const std::string& keyword) {
    std::string address = profile.searchAddress;
    // {keyword} first: the root cannot hold it, the encoded keyword cannot
    // hold "{root}" (braces are escaped).
    replaceAll(address, "{keyword}", tools::urlEncode(keyword, true, true));
    replaceAll(address, "{root}", root);
    return address;
}

std::string navigationScript(const std::string& address) {
    return "document.location.assign('" + browser::script_fill::quoteScriptText(address) + "')";
}

}  // namespace app
