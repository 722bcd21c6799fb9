// Fuzzes htmlToText with arbitrary GBK bytes as the fragment: it must
// return without crashing, and the text it gives, escaped as HTML and run
// through again, must come back unchanged apart from white space (every
// character of rendered text renders as itself).

#include "tools/HtmlToText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

std::string withoutWhiteSpace(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fragment(reinterpret_cast<const char*>(data), size);
    const std::string text = tools::htmlToText(fragment);
    const std::string again = tools::htmlToText(escaped(text));
    if (withoutWhiteSpace(again) != withoutWhiteSpace(text)) {
        std::fprintf(stderr, "html_to_text_fuzzer: rendered text does not render as itself\n");
        std::abort();
    }
    return 0;
}
