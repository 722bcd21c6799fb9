#include "browser/ElementScript.h"

namespace browser {

std::string quoteScriptText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                out += text[i];
                out += text[++i];
                continue;
            }
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (c < 0x20) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string elementTemplate(bool xpath, const char* cssForm) {
    std::string form = cssForm;
    if (!xpath) return form;
    const std::string_view css = scripts::kCssElements;
    const auto at = form.find(css);
    if (at != std::string::npos) form.replace(at, css.size(), scripts::kXpathElements);
    return scripts::kXpathHelper + form;
}

std::string elementListScript(bool xpath, const char* cssForm, const std::string& selector) {
    const std::string form = elementTemplate(xpath, cssForm);
    return script_fill::format(form.c_str(), quoteScriptText(selector).c_str());
}

}  // namespace browser
