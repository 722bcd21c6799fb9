#pragma once
// Writing command texts by hand: JSON string literals of program texts and
// a params object built member by member, in the order members are added.

#include <string>
#include <string_view>

namespace browser::command_text {

// `text` (GBK) as a JSON string literal, quotes included. Double-byte
// characters are copied whole: their second byte may be a backslash.
std::string quote(std::string_view text);

// A JSON number text; "0" for NaN and infinities.
std::string number(double value);

class Params {
public:
    Params& raw(std::string_view name, const std::string& json);
    Params& text(std::string_view name, std::string_view value) { return raw(name, quote(value)); }
    Params& number(std::string_view name, double value) { return raw(name, command_text::number(value)); }
    Params& integer(std::string_view name, long long value) { return raw(name, std::to_string(value)); }
    Params& boolean(std::string_view name, bool value) { return raw(name, value ? "true" : "false"); }
    bool empty() const { return m_text.empty(); }
    std::string str() const { return m_text.empty() ? "{}" : m_text + "}"; }

private:
    std::string m_text;
};

}  // namespace browser::command_text
