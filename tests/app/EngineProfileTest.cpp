// The engine profile: the built-in one and its JSON, and each kind of bad
// profile refused with a message naming the field.

#include "app/job/EngineProfile.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>

namespace {

using app::EngineProfile;

// The built-in profile's JSON with `field` replaced by `value` (a JSON value
// text), or removed when `value` is empty.
std::string withField(const std::string& field, const std::string& value) {
    // The edits below work on the text, not on a parsed tree: they count on the JSON having one
    // field to a line, indented by two spaces.
    std::string json = app::engineProfileJson(app::builtInEngineProfile());
    const auto at = json.find("\"" + field + "\":");
    if (at == std::string::npos) {
        // A name the profile does not have goes in as a new first field, right after the opening
        // brace. This is how the unknown field "colour" gets in.
        json.insert(json.find('{') + 1, "\n  \"" + field + "\": " + value + ",");
        return json;
    }
    const auto end = json.find('\n', at);
    // The last field's line has no comma at its end, and both edits below must keep the commas
    // right for that case.
    const bool last = json[end - 1] != ',';
    if (value.empty()) {
        // Takes the whole line: two characters of indent before the name, the text up to the line
        // end, and the line break itself, hence end - at + 3. For a line of 9 characters with its
        // indent, at is 2 and end is 9, so 10 characters go.
        json.erase(at - 2, end - at + 3);
        // With the last field gone, the field before it would end in a comma that JSON does not
        // allow there.
        if (last) json.erase(json.rfind(','), 1);
    } else {
        json.replace(at, end - at, "\"" + field + "\": " + value + (last ? "" : ","));
    }
    return json;
}

TEST(EngineProfile, BuiltInProfileRoundTripsThroughItsJson) {
    const EngineProfile& builtIn = app::builtInEngineProfile();
    EXPECT_EQ(builtIn.searchAddress, "{root}web?query={keyword}");
    EXPECT_EQ(builtIn.challengeMarker, "请输入验证码");
    EXPECT_EQ(builtIn.settleMs, 1000);
    EXPECT_EQ(builtIn.loadPollMs, 1000);
    EXPECT_TRUE(builtIn.noResultsMarker.empty());
    EngineProfile parsed;
    std::string error;
    // Writing and parsing must be exact inverses; a field that only one side handled would make
    // the comparison below fail.
    ASSERT_TRUE(app::parseEngineProfile(app::engineProfileJson(builtIn), parsed, error)) << error;
    EXPECT_EQ(parsed, builtIn);
    // The optional marker may be left out.
    ASSERT_TRUE(app::parseEngineProfile(withField("no_results_marker", ""), parsed, error)) << error;
    EXPECT_EQ(parsed, builtIn);
}

TEST(EngineProfile, BadProfilesAreRefusedNamingTheField) {
    struct Row {
        std::string json;
        std::string says;
    };
    // The places in the messages count from 1. In the second row the name fills columns 3 to 18
    // and a space column 19, so the missing colon is noticed at column 20. The unclosed pattern
    // has 17 characters and its fault is reported one past the end, at 18. The row of spaces is
    // one byte over the 1024 KiB limit, and so is refused for its size before its content matters.
    const Row rows[] = {
        {"not json", "not a JSON document: line 1, column 2: Invalid value."},
        {"{\n  \"search_address\": \"a\",\n  \"result_pattern\" \"b\"\n}",
         "not a JSON document: line 3, column 20: Missing a colon after a name of object member."},
        {"[1, 2]", "not a JSON object"},
        {withField("colour", "\"blue\""), "unknown field \"colour\""},
        {withField("result_pattern", ""), "missing field \"result_pattern\""},
        {withField("settle_ms", ""), "missing field \"settle_ms\""},
        {withField("result_pattern", "\"vr-title(unclosed\""),
         "\"result_pattern\" is not a pattern that compiles: missing closing parenthesis (at character 18)"},
        {withField("search_address", "\"javascript:alert({keyword})\""),
         "\"search_address\" must be an http:// or https:// address"},
        {withField("search_address", "\"file:///etc/{keyword}\""), "\"search_address\" must be an http:// or https://"},
        {withField("retries", "11"), "\"retries\" must be from 0 to 10"},
        {withField("page_timeout_ms", "0"), "\"page_timeout_ms\" must be 1 or more"},
        {std::string(1024 * 1024 + 1, ' '), "larger than a profile may be (1024 KiB)"},
        {withField("title_group", "3"), "\"title_group\" is 3, but \"result_pattern\" has 2 groups"},
        {withField("link_group", "0"), "\"link_group\" is 0"},
        {withField("search_address", "\"{root}web?query=x\""), "\"search_address\" has no {keyword}"},
        {withField("settle_ms", "-5"), "\"settle_ms\" must be a whole number"},
        {withField("load_poll_ms", "1.5"), "\"load_poll_ms\" must be a whole number"},
        {withField("load_poll_ms", "0"), "\"load_poll_ms\" must be 1 or more"},
        {withField("challenge_marker", "7"), "\"challenge_marker\" must be a text"},
        {withField("next_page_script", "\"\""), "\"next_page_script\" must not be empty"},
    };
    for (const auto& row : rows) {
        // Each row starts from a complete, valid profile, so a parser that filled in fields before
        // it found the fault would be seen to change it.
        EngineProfile profile = app::builtInEngineProfile();
        profile.settleMs = 12345;  // untouched by a refused parse
        std::string error;
        EXPECT_FALSE(app::parseEngineProfile(row.json, profile, error)) << row.json;
        // A part of the message is enough here, since some rows give only its beginning.
        EXPECT_NE(error.find(row.says), std::string::npos) << error << "\n" << row.json;
        EXPECT_EQ(profile.settleMs, 12345);
    }
    std::string error;
    EngineProfile profile;
    // The loader adds the file's path to the message, which parsing alone could not know.
    EXPECT_FALSE(app::loadEngineProfile("/nonexistent/engine.json", profile, error));
    EXPECT_NE(error.find("/nonexistent/engine.json"), std::string::npos) << error;
    // A folder exists but cannot be read as a file, and must be told apart from a path that is not
    // there.
    const std::string folder = std::filesystem::temp_directory_path().string();
    EXPECT_FALSE(app::loadEngineProfile(folder, profile, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
    // A profile with addresses of the site's own, https or http, is fine.
    EXPECT_TRUE(
        app::parseEngineProfile(withField("search_address", "\"https://s.example/q={keyword}\""), profile, error))
        << error;
}

// The window says what is wrong in Chinese, naming the file and the field.
TEST(EngineProfile, FaultsAreToldInChineseForTheWindow) {
    struct Row {
        std::string json;
        std::string says;
    };
    const Row rows[] = {
        {"{\n  \"a\" 1\n}", "引擎配置文件 /cfg/engine.json 有误：不是有效的 JSON（第 2 行第 7 列有错）。"},
        {withField("colour", "\"blue\""), "引擎配置文件 /cfg/engine.json 有误：有未知的字段“colour”。"},
        {withField("title_group", "3"),
         "引擎配置文件 /cfg/engine.json 有误：字段“title_group”为 3，但“result_pattern”只有 2 个分组。"},
        {withField("result_pattern", "\"(\""),
         "引擎配置文件 /cfg/engine.json 有误：字段“result_pattern”不是有效的正则表达式（missing closing parenthesis "
         "(at character 2)）。"},
        {withField("settle_ms", ""), "引擎配置文件 /cfg/engine.json 有误：缺少字段“settle_ms”。"},
    };
    for (const Row& row : rows) {
        EngineProfile profile;
        std::string error;
        // The fault is an optional fourth argument: it carries what went wrong as data, so that
        // the same failure can be worded in another language than the error string.
        app::ProfileFault fault;
        EXPECT_FALSE(app::parseEngineProfile(row.json, profile, error, &fault));
        // The whole sentence must match here, unlike the English messages above, which are
        // searched for a part.
        EXPECT_EQ(app::profileFaultText(fault, "/cfg/engine.json"), row.says) << error;
    }
}

TEST(EngineProfile, AddressesAndNavigation) {
    EngineProfile profile = app::builtInEngineProfile();
    // Each Chinese character becomes three escaped bytes, and the space becomes %20, not a plus
    // sign.
    EXPECT_EQ(app::searchAddressFor(profile, "https://s.example/", "手机 a"),
              "https://s.example/web?query=%E6%89%8B%E6%9C%BA%20a");
    // Every character, GBK's or not, goes as UTF-8.
    EXPECT_EQ(app::searchAddressFor(profile, "https://s.example/", "한국😀"),
              "https://s.example/web?query=%ED%95%9C%EA%B5%AD%F0%9F%98%80");
    // An address written with other characters than ASCII is sent encoded.
    profile.searchAddress = "{root}搜索?q={keyword}";
    // Only the characters outside ASCII are escaped in the address itself; its ? and = keep their
    // meaning.
    EXPECT_EQ(app::searchAddressFor(profile, "http://h/", "a"), "http://h/%E6%90%9C%E7%B4%A2?q=a");
    profile = app::builtInEngineProfile();
    profile.searchAddress = "{root}find?q={keyword}&from={root}";
    // A keyword that looks like a placeholder must not be filled in: its braces are escaped to %7B
    // and %7D. The template's own second {root} is filled in, and the root goes in unescaped.
    EXPECT_EQ(app::searchAddressFor(profile, "http://h/", "{root}"), "http://h/find?q=%7Broot%7D&from=http://h/");
    // As it always was for the built-in address; a quote cannot end the script's string.
    EXPECT_EQ(app::navigationScript("http://h/web?query=a"), "document.location.assign('http://h/web?query=a')");
    // The quote gets a backslash in the script, so the string literal runs on to its real end.
    EXPECT_EQ(app::navigationScript("http://h/it's"), "document.location.assign('http://h/it\\'s')");
}

}  // namespace
