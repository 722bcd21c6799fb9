#pragma once
// Small text routines of the collector: cutting text between markers,
// URL-encoding a keyword and converting between code pages. Texts are GBK
// byte strings unless a routine says otherwise; positions count from 1.
// HTML to plain text lives in HtmlToText.h.

#include "support/Encoding.h"

#include <string>
#include <string_view>

namespace tools {

// The bytes between the first `left` found at or after byte position `start`
// (1-based; 0 or less means 1) and the first `right` after it. "" when the
// text is empty, a marker is missing or `start` lies beyond the end. The
// search is byte-wise, so a marker can match across a double-byte character.
std::string textBetween(std::string_view text, std::string_view left, std::string_view right, int start = 1);

// Percent-encodes every byte as "%XX" (upper-case hex). With
// `keepUnreserved`, "-", ".", digits and ASCII letters stay as they are. With
// `asUtf8`, the GBK text is converted to UTF-8 first.
std::string urlEncode(std::string_view text, bool keepUnreserved, bool asUtf8);

// GBK text to UTF-8.
std::string gbkToUtf8(std::string_view gbk);

// Bytes in `codePage` to UTF-16; empty for an unknown code page.
std::u16string toWide(std::string_view bytes, unsigned codePage = support::CodePageUtf8);

// UTF-16 to bytes in `codePage`; characters the code page lacks become "?";
// empty for an unknown code page.
std::string toNarrow(std::u16string_view wide, unsigned codePage = support::CodePageSystem);

}  // namespace tools
