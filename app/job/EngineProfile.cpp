/*
 * Turns a search engine profile between JSON text and a checked EngineProfile, and builds search
 * addresses and navigation scripts for the browser. One field table, kFields, drives both writing
 * and reading; textOf and numberOf map a field's name to the struct member that holds it. Loading
 * a file reads its bytes and hands them to parseEngineProfile, which checks syntax, fields and
 * then values, and stores the result when all of them pass. A refusal yields an English error and,
 * on request, a ProfileFault that profileFaultText turns into Chinese.
 */
#include "app/job/EngineProfile.h"

#include "app/job/ConfigFolder.h"
#include "browser/ScriptFill.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"
#include "tools/RegexMatcher.h"
#include "tools/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace app {
namespace {

// Text may be empty and RequiredText may not; both are reached through textOf, Number through
// numberOf.
enum class Kind { Text, RequiredText, Number };

// A field that is not optional must appear in the document; an optional one left out keeps the
// default of EngineProfile. The kind must agree with the helper that knows the name, because
// callers dereference the helper's result without a null test.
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

// Null means the name is not a text field, which engineProfileJson uses to tell texts from
// numbers. A new text field needs a line here as well as an entry in kFields.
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

// The counterpart of textOf for whole numbers. A Number entry in kFields without a line here would
// make both the writer and the parser dereference null.
int* numberOf(EngineProfile& p, const std::string& name) {
    if (name == "link_group") return &p.linkGroup;
    if (name == "title_group") return &p.titleGroup;
    if (name == "settle_ms") return &p.settleMs;
    if (name == "load_poll_ms") return &p.loadPollMs;
    if (name == "page_timeout_ms") return &p.pageTimeoutMs;
    if (name == "retries") return &p.retries;
    return nullptr;
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: it would match at every position and the loop would
// not end.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

const EngineProfile& builtInEngineProfile() {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // reference. The members not set here (noResultsMarker, pageTimeoutMs, retries) keep the
    // struct's defaults: empty, 30000 and 2.
    static const EngineProfile profile = [] {
        EngineProfile p;
        p.searchAddress = "{root}web?query={keyword}";
        p.resultPattern = R"re(vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?</a>)re";
        p.linkGroup = 1;
        p.titleGroup = 2;
        p.nextPageScript = "document.getElementsByClassName('np')[0].click()";
        p.challengeMarker = "请输入验证码";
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
    // textOf and numberOf hand out pointers to change a profile through, so they need a copy that
    // is not const.
    EngineProfile p = profile;
    std::string out = "{\n";
    bool first = true;
    for (const auto& field : kFields) {
        if (!first) out += ",\n";
        first = false;
        // Names and texts go through a JsonDoc so that quotes, backslashes and line breaks in
        // them, as in the result pattern, come out as JSON strings.
        support::JsonDoc name;
        name.create_document();
        name.set_string(field.name, name.allocator(), true);
        out += "  " + name.to_string(true) + ": ";
        if (const std::string* text = textOf(p, field.name)) {
            support::JsonDoc value;
            value.create_document();
            value.set_string(*text, value.allocator(), true);
            out += value.to_string(true);
        } else {
            // Each name in kFields that textOf does not know is known to numberOf, so the pointer
            // is not null here.
            out += std::to_string(*numberOf(p, field.name));
        }
    }
    return out + "\n}\n";
}

// The checks run from the outside in: size, syntax, field names and kinds, missing fields, then
// values that depend on each other. The first fault ends the parse. The fields are gathered in a
// local profile, so the caller's `profile` is unchanged on refusal. On success `error` and `fault`
// are not touched, so the return value decides, not their content.
bool parseEngineProfile(std::string_view json, EngineProfile& profile, std::string& error, ProfileFault* fault) {
    // Fills both forms of the message and returns false, so that each check can end with a single
    // return. The position of a syntax error is not among its parameters and is set separately.
    auto refuse = [&](ProfileFault::Kind kind, const std::string& field, const std::string& detail,
                      const std::string& text) {
        if (fault) {
            fault->kind = kind;
            fault->field = field;
            fault->detail = detail;
        }
        error = text;
        return false;
    };
    if (json.size() > kLargestEngineProfile) {
        return refuse(ProfileFault::TooLarge, {}, {},
                      "larger than a profile may be (" + std::to_string(kLargestEngineProfile / 1024) + " KiB)");
    }
    support::JsonDoc doc;
    if (!doc.parse(std::string(json), true)) {
        // Where, as an editor shows it: line and column, from 1.
        const std::size_t at =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(doc.error_offset(), 0)), json.size());
        int line = 1, column = 1;
        for (std::size_t i = 0; i < at; ++i) {
            if (json[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(json[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        if (fault) {
            fault->line = line;
            fault->column = column;
        }
        return refuse(ProfileFault::NotJson, {}, doc.parse_error_text(),
                      "not a JSON document: line " + std::to_string(line) + ", column " + std::to_string(column) +
                          ": " + doc.parse_error_text());
    }
    if (!doc.is_object()) {
        return refuse(ProfileFault::NotObject, {}, {}, "not a JSON object");
    }
    std::vector<std::string> names;
    std::vector<support::JsonValue> values;
    doc.get_members(&names, &values, true);
    // Serves two checks: a name already in it is a duplicate, and a required name not in it after
    // the loop is missing.
    std::set<std::string> seen;
    // Starts with the struct's defaults, which is what optional fields left out of the document
    // keep.
    EngineProfile p;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Field* field = nullptr;
        for (const auto& f : kFields)
            if (names[i] == f.name) field = &f;
        if (!field) {
            return refuse(ProfileFault::UnknownField, names[i], {}, "unknown field \"" + names[i] + "\"");
        }
        if (!seen.insert(names[i]).second) {
            return refuse(ProfileFault::FieldTwice, names[i], {}, "field \"" + names[i] + "\" given twice");
        }
        const support::JsonValue& v = values[i];
        if (field->kind == Kind::Number) {
            // The type is tested before the value is read, and the range keeps the cast to int
            // below from overflowing. Tighter limits of single fields are checked after the loop.
            if (!v.is_int64() || v.get_int64() < 0 || v.get_int64() > 1000000) {
                return refuse(ProfileFault::NotNumber, names[i], {},
                              "field \"" + names[i] + "\" must be a whole number from 0 to 1000000");
            }
            *numberOf(p, names[i]) = static_cast<int>(v.get_int64());
        } else {
            if (!v.is_string()) {
                return refuse(ProfileFault::NotText, names[i], {}, "field \"" + names[i] + "\" must be a text");
            }
            const std::string text = v.get_string(true);
            // An empty no_results_marker passes, since its kind is Text; it means that there is no
            // such marker.
            if (field->kind == Kind::RequiredText && text.empty()) {
                return refuse(ProfileFault::EmptyText, names[i], {}, "field \"" + names[i] + "\" must not be empty");
            }
            *textOf(p, names[i]) = text;
        }
    }
    for (const auto& field : kFields) {
        if (!field.optional && !seen.count(field.name)) {
            return refuse(ProfileFault::MissingField, field.name, {},
                          std::string("missing field \"") + field.name + "\"");
        }
    }
    // {root} is not required: an address may name its site in full, but without {keyword} every
    // search would load the same page.
    if (p.searchAddress.find("{keyword}") == std::string::npos) {
        return refuse(ProfileFault::NoKeyword, "search_address", {}, "field \"search_address\" has no {keyword}");
    }
    // The search site is a web site: other schemes (javascript:, file:)
    // would run or open something else in the browser.
    if (p.searchAddress.rfind("{root}", 0) != 0 && p.searchAddress.rfind("http://", 0) != 0 &&
        p.searchAddress.rfind("https://", 0) != 0) {
        return refuse(ProfileFault::NotWebAddress, "search_address", {},
                      "field \"search_address\" must be an http:// or https:// address (or begin with {root})");
    }
    tools::RegexMatcher matcher(tools::RegexText::Utf8);
    // The empty subject is there to have the pattern compiled; whether it matches does not matter.
    // The group count checked below comes from this same matcher, so this must run first.
    if (!matcher.execute(p.resultPattern, "")) {
        return refuse(ProfileFault::BadPattern, "result_pattern", matcher.patternError(),
                      "field \"result_pattern\" is not a pattern that compiles: " + matcher.patternError());
    }
    for (const char* name : {"link_group", "title_group"}) {
        const int group = *numberOf(p, name);
        // Group 0 is refused, as it would be the whole match and not a group of the pattern. With
        // link_group 3 and a pattern of two groups the detail becomes "3/2", which
        // profileFaultText splits at the slash.
        if (group < 1 || group > matcher.groupCount()) {
            return refuse(
                ProfileFault::GroupMissing, name, std::to_string(group) + "/" + std::to_string(matcher.groupCount()),
                std::string("field \"") + name + "\" is " + std::to_string(group) + ", but \"result_pattern\" has " +
                    std::to_string(matcher.groupCount()) + " group" + (matcher.groupCount() == 1 ? "" : "s"));
        }
    }
    // Zero passes the general number check but not this one. settle_ms has no such check, so a
    // wait of 0 is allowed.
    if (p.loadPollMs < 1) {
        return refuse(ProfileFault::TooSmall, "load_poll_ms", {}, "field \"load_poll_ms\" must be 1 or more");
    }
    if (p.pageTimeoutMs < 1) {
        return refuse(ProfileFault::TooSmall, "page_timeout_ms", {}, "field \"page_timeout_ms\" must be 1 or more");
    }
    // Negative values were already refused by the general number check, so the upper limit is
    // enough.
    if (p.retries > kMostRetries) {
        return refuse(ProfileFault::RetriesRange, "retries", {},
                      "field \"retries\" must be from 0 to " + std::to_string(kMostRetries));
    }
    // The one place where the caller's profile is written, after the last check.
    profile = std::move(p);
    return true;
}

// Adds the path to whatever parseEngineProfile reports; `fault` passes through without it, which
// is why profileFaultText takes the path as an argument.
bool loadEngineProfile(const std::string& path, EngineProfile& profile, std::string& error, ProfileFault* fault) {
    std::error_code ec;
    // Asked before opening, because on some systems a folder opens like a file and fails only when
    // read. With `ec` a failed query does not throw but counts as no folder, and the open below
    // reports the reason.
    if (std::filesystem::is_directory(path, ec)) {
        if (fault) fault->kind = ProfileFault::IsFolder;
        error = "the engine profile " + path + " is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (fault) {
            fault->kind = ProfileFault::Unreadable;
            fault->detail = std::strerror(errno);
        }
        error = "cannot read the engine profile " + path + ": " + std::strerror(errno);
        return false;
    }
    // Read no further than a profile may be long.
    std::string json(kLargestEngineProfile + 1, '\0');
    // A short read is the normal case, and gcount gives the file's real length. A file above the
    // limit fills the buffer with 1048577 bytes, one more than allowed, so the parser refuses it
    // as TooLarge.
    in.read(json.data(), static_cast<std::streamsize>(json.size()));
    json.resize(static_cast<std::size_t>(in.gcount()));
    std::string why;
    if (!parseEngineProfile(json, profile, why, fault)) {
        error = "engine profile " + path + ": " + why;
        return false;
    }
    return true;
}

std::string profileFaultText(const ProfileFault& fault, const std::string& path) {
    const std::string field = "字段“" + fault.field + "”";
    std::string what;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new fault kind without a text here.
    switch (fault.kind) {
    case ProfileFault::None: break;
    // The limit is written out in the text, so it has to be changed together with
    // kLargestEngineProfile.
    case ProfileFault::TooLarge: what = "文件超过 1 MiB，不是引擎配置"; break;
    case ProfileFault::NotJson:
        what =
            "不是有效的 JSON（第 " + std::to_string(fault.line) + " 行第 " + std::to_string(fault.column) + " 列有错）";
        break;
    case ProfileFault::NotObject: what = "内容不是 JSON 对象"; break;
    case ProfileFault::UnknownField: what = "有未知的" + field; break;
    case ProfileFault::FieldTwice: what = field + "出现了两次"; break;
    case ProfileFault::NotNumber: what = field + "必须是 0 到 1000000 之间的整数"; break;
    case ProfileFault::NotText: what = field + "必须是文本"; break;
    case ProfileFault::EmptyText: what = field + "不能为空"; break;
    case ProfileFault::MissingField: what = "缺少" + field; break;
    case ProfileFault::NoKeyword: what = field + "中没有 {keyword}"; break;
    case ProfileFault::NotWebAddress: what = field + "必须是 http:// 或 https:// 网址（或以 {root} 开头）"; break;
    case ProfileFault::BadPattern: what = field + "不是有效的正则表达式（" + fault.detail + "）"; break;
    case ProfileFault::GroupMissing: {
        // The detail "3/2" gives 3 as the number asked for and 2 as the number of groups in the
        // pattern.
        const auto slash = fault.detail.find('/');
        what = field + "为 " + fault.detail.substr(0, slash) + "，但“result_pattern”只有 " +
               fault.detail.substr(slash + 1) + " 个分组";
        break;
    }
    case ProfileFault::TooSmall: what = field + "不能小于 1"; break;
    case ProfileFault::RetriesRange: what = field + "必须在 0 到 " + std::to_string(kMostRetries) + " 之间"; break;
    case ProfileFault::Unreadable: what = "无法读取（" + fault.detail + "）"; break;
    case ProfileFault::IsFolder: what = "这是一个文件夹"; break;
    }
    return "引擎配置文件 " + path + " 有误：" + what + "。";
}

std::string userEngineProfilePath() { return configFilePath("engine.json"); }

// Fills in a copy of the profile's address, then escapes what is not ASCII, so non-ASCII
// characters in the root are encoded too.
std::string searchAddressFor(const EngineProfile& profile, const std::string& root, const std::string& keyword) {
    std::string address = profile.searchAddress;
    // {keyword} first: the root cannot hold it, the encoded keyword cannot
    // hold "{root}" (braces are escaped).
    replaceAll(address, "{keyword}", tools::urlEncode(keyword, true, false));
    replaceAll(address, "{root}", root);
    // An address is ASCII: any other character of the profile's address is
    // sent as the browser sends it, its UTF-8 bytes percent-encoded.
    std::string ascii;
    for (char c : address) {
        // A plain char may be signed, in which case bytes from 0x80 up would be negative and pass
        // the test below as ASCII.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            ascii += c;
        } else {
            // Holds a percent sign, two hex digits and the closing null. The character é, bytes C3
            // A9, becomes "%C3%A9" in two rounds. Percent signs are ASCII and pass unchanged, so
            // the keyword's escapes are not encoded twice.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            ascii += escaped;
        }
    }
    return ascii;
}

// The address lands between single quotes in the script, so it goes through quoteScriptText first.
std::string navigationScript(const std::string& address) {
    return "document.location.assign('" + browser::script_fill::quoteScriptText(address) + "')";
}

}  // namespace app
