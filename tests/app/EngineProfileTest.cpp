// The engine profile: the built-in one and its JSON, and each kind of bad
// profile refused with a message naming the field.

#include "app/job/EngineProfile.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using app::EngineProfile;

// The built-in profile's JSON with `field` replaced by `value` (a JSON value
// text), or removed when `value` is empty.
std::string withField(const std::string& field, const std::string& value) {
    std::string json = app::engineProfileJson(app::builtInEngineProfile());
    const auto at = json.find("\"" + field + "\":");
    if (at == std::string::npos) {
        json.insert(json.find('{') + 1, "\n  \"" + field + "\": " + value + ",");
        return json;
    }
    const auto end = json.find('\n', at);
    const bool last = json[end - 1] != ',';
    if (value.empty()) {
        json.erase(at - 2, end - at + 3);
        if (last) json.erase(json.rfind(','), 1);
    } else {
        json.replace(at, end - at, "\"" + field + "\": " + value + (last ? "" : ","));
    }
    return json;
}

TEST(EngineProfile, BuiltInProfileRoundTripsThroughItsJson) {
    const EngineProfile& builtIn = app::builtInEngineProfile();
    EXPECT_EQ(builtIn.searchAddress, "{root}web?query={keyword}");
    EXPECT_EQ(builtIn.challengeMarker, support::utf8ToGbk("请输入验证码"));
    EXPECT_EQ(builtIn.settleMs, 1000);
    EXPECT_EQ(builtIn.loadPollMs, 1000);
    EXPECT_TRUE(builtIn.noResultsMarker.empty());
    EngineProfile parsed;
    std::string error;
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
    const Row rows[] = {
        {"not json", "not a JSON document"},
        {"[1, 2]", "not a JSON object"},
        {withField("colour", "\"blue\""), "unknown field \"colour\""},
        {withField("result_pattern", ""), "missing field \"result_pattern\""},
        {withField("settle_ms", ""), "missing field \"settle_ms\""},
        {withField("result_pattern", "\"vr-title(unclosed\""), "\"result_pattern\" is not a pattern that compiles"},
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
        EngineProfile profile = app::builtInEngineProfile();
        profile.settleMs = 12345;  // untouched by a refused parse
        std::string error;
        EXPECT_FALSE(app::parseEngineProfile(row.json, profile, error)) << row.json;
        EXPECT_NE(error.find(row.says), std::string::npos) << error << "\n" << row.json;
        EXPECT_EQ(profile.settleMs, 12345);
    }
    std::string error;
    EngineProfile profile;
    EXPECT_FALSE(app::loadEngineProfile("/nonexistent/engine.json", profile, error));
    EXPECT_NE(error.find("/nonexistent/engine.json"), std::string::npos) << error;
}

TEST(EngineProfile, AddressesAndNavigation) {
    EngineProfile profile = app::builtInEngineProfile();
    EXPECT_EQ(app::searchAddressFor(profile, "https://s.example/", support::utf8ToGbk("手机 a")),
              "https://s.example/web?query=%E6%89%8B%E6%9C%BA%20a");
    profile.searchAddress = "{root}find?q={keyword}&from={root}";
    EXPECT_EQ(app::searchAddressFor(profile, "http://h/", "{root}"), "http://h/find?q=%7Broot%7D&from=http://h/");
    // As it always was for the built-in address; a quote cannot end the script's string.
    EXPECT_EQ(app::navigationScript("http://h/web?query=a"), "document.location.assign('http://h/web?query=a')");
    EXPECT_EQ(app::navigationScript("http://h/it's"), "document.location.assign('http://h/it\\'s')");
}

}  // namespace
