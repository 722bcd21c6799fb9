#include "support/Encoding.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define SUPPORT_HAVE_ICONV 1
#endif

namespace support {
namespace {

// The double-byte half of code page 936: 126 lead bytes (0x81..0xFE) by 191
// trail bytes (0x40..0xFE), 0 where a pair is undefined.
constexpr int kTrailCount = 0xFE - 0x40 + 1;
const std::uint16_t kGbkToUnicode[] = {
#include "support/GbkTable.inc"
};
static_assert(sizeof kGbkToUnicode / sizeof kGbkToUnicode[0] == 126 * kTrailCount);

constexpr char16_t kGbkInvalid = 0x30FB;  // code page 936's Unicode default character
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kEuro = 0x20AC;         // the single byte 0x80 of code page 936

// Inverse of kGbkToUnicode, built once on first use. 0 means unmapped.
const std::uint16_t* unicodeToGbk() {
    static const std::unique_ptr<std::uint16_t[]> table = [] {
        auto t = std::make_unique<std::uint16_t[]>(0x10000);
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                std::uint16_t u = kGbkToUnicode[(lead - 0x81) * kTrailCount + (trail - 0x40)];
                if (u != 0 && t[u] == 0) t[u] = static_cast<std::uint16_t>(lead << 8 | trail);
            }
        t[kEuro] = 0x80;
        return t;
    }();
    return table.get();
}

// The UTF-8 bytes of every defined double-byte pair (three bytes each, all
// pairs lie in the BMP above U+07FF or are undefined), packed low byte first;
// 0 where the pair is undefined. Built once on first use.
const std::uint32_t* gbkToUtf8Table() {
    static const std::unique_ptr<std::uint32_t[]> table = [] {
        auto t = std::make_unique<std::uint32_t[]>(126 * kTrailCount);
        for (int k = 0; k < 126 * kTrailCount; ++k) {
            const std::uint32_t c = kGbkToUnicode[k];
            if (c < 0x800) continue;  // undefined (0); no defined pair lies below U+0800
            t[k] = (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
        }
        return t;
    }();
    return table.get();
}

// Length of the leading ASCII run.
std::size_t asciiPrefix(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) break;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

bool isGbkTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// Decodes one GBK character at s[i], advancing i.
char16_t decodeGbk(std::string_view s, std::size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    if (b == 0x80) return kEuro;
    if (b == 0xFF || i >= s.size() || !isGbkTrail(static_cast<unsigned char>(s[i])))
        return kGbkInvalid;  // a lone lead byte; what follows is decoded on its own
    unsigned char t = static_cast<unsigned char>(s[i++]);
    std::uint16_t u = kGbkToUnicode[(b - 0x81) * kTrailCount + (t - 0x40)];
    return u ? u : kGbkInvalid;
}

// Decodes one UTF-8 character at s[i], advancing i. Invalid sequences become
// U+FFFD, one per maximal ill-formed subpart, as Unicode recommends.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int more;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) { more = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) {
        more = 2; c = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3; c = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else return kReplacement;
    for (int k = 0; k < more; ++k) {
        if (i >= s.size()) return kReplacement;
        unsigned char t = static_cast<unsigned char>(s[i]);
        if (t < lo || t > hi) return kReplacement;
        lo = 0x80; hi = 0xBF;
        c = c << 6 | (t & 0x3F);
        ++i;
    }
    return c;
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

char* putUtf8(char* o, char32_t c) {
    if (c < 0x80) {
        *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | c >> 6);
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = static_cast<char>(0xE0 | c >> 12);
        *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | c >> 18);
        *o++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}

char* putGbk(char* o, char32_t c) {
    if (c < 0x80) {
        *o++ = static_cast<char>(c);
        return o;
    }
    const std::uint16_t g = c < 0x10000 ? unicodeToGbk()[c] : 0;
    if (g == 0) {
        *o++ = '?';
    } else if (g < 0x100) {
        *o++ = static_cast<char>(g);
    } else {
        *o++ = static_cast<char>(g >> 8);
        *o++ = static_cast<char>(g & 0xFF);
    }
    return o;
}

// Decodes one UTF-16 character at s[i], advancing i; a lone surrogate becomes U+FFFD.
char32_t decodeUtf16(std::u16string_view s, std::size_t& i) {
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    if (c >= 0xD800 && c <= 0xDFFF) return kReplacement;
    return c;
}

unsigned normalise(unsigned codePage) { return codePage == CodePageSystem ? CodePageGbk : codePage; }

#ifdef SUPPORT_HAVE_ICONV
// Other code pages (Big5 among them) go through the C library.
iconv_t openIconv(const char* to, unsigned codePage, bool fromCodePage) {
    std::string names[] = {"CP" + std::to_string(codePage), "WINDOWS-" + std::to_string(codePage)};
    for (const auto& name : names) {
        iconv_t cd = fromCodePage ? iconv_open(to, name.c_str()) : iconv_open(name.c_str(), to);
        if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    }
    return reinterpret_cast<iconv_t>(-1);
}

std::u16string iconvToUtf16(std::string_view bytes, unsigned codePage) {
    iconv_t cd = openIconv("UTF-16LE", codePage, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::u16string out;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char16_t buf[256];
    while (inLeft > 0) {
        char* o = reinterpret_cast<char*>(buf);
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, (sizeof buf - oLeft) / 2);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out += kReplacement;  // skip one undecodable byte
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

std::string iconvFromUtf16(std::u16string_view text, unsigned codePage) {
    iconv_t cd = openIconv("UTF-16LE", codePage, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        decodeUtf16(text, i);
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data() + start));
        size_t inLeft = (i - start) * 2;
        char buf[16];
        char* o = buf;
        size_t oLeft = sizeof buf;
        if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else out.append(buf, sizeof buf - oLeft);
    }
    iconv_close(cd);
    return out;
}
#else
std::u16string iconvToUtf16(std::string_view, unsigned) { return {}; }
std::string iconvFromUtf16(std::u16string_view, unsigned) { return {}; }
#endif

}  // namespace

bool isAscii(std::string_view bytes) { return asciiPrefix(bytes) == bytes.size(); }

std::u16string toUtf16(std::string_view bytes, unsigned codePage) {
    codePage = normalise(codePage);
    std::u16string out;
    if (codePage != CodePageGbk && codePage != CodePageUtf8) return iconvToUtf16(bytes, codePage);
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t n = asciiPrefix(bytes.substr(i));
        out.append(bytes.begin() + i, bytes.begin() + i + n);
        i += n;
        if (i < bytes.size()) {
            if (codePage == CodePageGbk) out += decodeGbk(bytes, i);
            else appendUtf16(out, decodeUtf8(bytes, i));
        }
    }
    return out;
}

std::string fromUtf16(std::u16string_view text, unsigned codePage) {
    codePage = normalise(codePage);
    if (codePage != CodePageGbk && codePage != CodePageUtf8) return iconvFromUtf16(text, codePage);
    std::string out(text.size() * 3, '\0');  // a unit never needs more than three bytes
    char* o = out.data();
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = decodeUtf16(text, i);
        o = codePage == CodePageGbk ? putGbk(o, c) : putUtf8(o, c);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string convertCodePage(std::string_view bytes, unsigned from, unsigned to) {
    from = normalise(from);
    to = normalise(to);
    const bool fast = (from == CodePageGbk || from == CodePageUtf8) && (to == CodePageGbk || to == CodePageUtf8);
    if (!fast) {
        std::u16string wide = toUtf16(bytes, from);
        return wide.empty() ? std::string() : fromUtf16(wide, to);
    }
    std::size_t i = asciiPrefix(bytes);
    if (i == bytes.size()) return std::string(bytes);

    // No input byte grows to more than three output bytes (0x80 becomes the
    // euro sign, a bad byte the replacement character). Write into a scratch
    // buffer of that size, without clearing it first.
    thread_local std::unique_ptr<char[]> scratch;
    thread_local std::size_t scratchSize = 0;
    const std::size_t needed = bytes.size() * 3 + 8;
    if (scratchSize < needed) {
        scratch.reset(new char[needed]);
        scratchSize = needed;
    }
    char* const begin = scratch.get();
    char* o = begin;
    std::memcpy(o, bytes.data(), i);
    o += i;
    const char* const p = bytes.data();
    const std::size_t n = bytes.size();
    const std::uint32_t* const pairs = from == CodePageGbk && to == CodePageUtf8 ? gbkToUtf8Table() : nullptr;
    const std::uint16_t* const toGbk = from == CodePageUtf8 && to == CodePageGbk ? unicodeToGbk() : nullptr;
    while (i < n) {
        // ASCII eight bytes at a time; a run that ends inside the word is
        // copied whole and the pointers move by its length (the buffer has
        // room for the surplus bytes).
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t high = w & 0x8080808080808080ull;
            const std::size_t run = high == 0 ? 8
                                    : std::endian::native == std::endian::little
                                        ? static_cast<std::size_t>(std::countr_zero(high)) >> 3
                                        : 0;
            if (run > 0) {
                std::memcpy(o, &w, 8);
                o += run;
                i += run;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            *o++ = static_cast<char>(b);
            ++i;
            continue;
        }
        // The common non-ASCII cases without leaving the loop: a defined GBK
        // pair, or a three-byte UTF-8 sequence of a GBK character.
        if (pairs && b >= 0x81 && b <= 0xFE && i + 1 < n) {
            const auto t = static_cast<unsigned char>(p[i + 1]);
            if (isGbkTrail(t)) {
                if (const std::uint32_t u = pairs[(b - 0x81) * kTrailCount + (t - 0x40)]) {
                    o[0] = static_cast<char>(u);
                    o[1] = static_cast<char>(u >> 8);
                    o[2] = static_cast<char>(u >> 16);
                    o += 3;
                    i += 2;
                    continue;
                }
            }
        } else if (toGbk && b >= 0xE1 && b <= 0xEC && i + 2 < n) {
            const auto b1 = static_cast<unsigned char>(p[i + 1]);
            const auto b2 = static_cast<unsigned char>(p[i + 2]);
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                const std::uint16_t g = toGbk[(b & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)];
                if (g >= 0x100) {
                    o[0] = static_cast<char>(g >> 8);
                    o[1] = static_cast<char>(g & 0xFF);
                    o += 2;
                    i += 3;
                    continue;
                }
            }
        }
        const char32_t c = from == CodePageGbk ? decodeGbk(bytes, i) : decodeUtf8(bytes, i);
        o = to == CodePageGbk ? putGbk(o, c) : putUtf8(o, c);
    }
    std::string out(begin, static_cast<std::size_t>(o - begin));
    if (scratchSize > (std::size_t(1) << 24)) {  // do not keep a huge buffer per thread
        scratch.reset();
        scratchSize = 0;
    }
    return out;
}

std::string gbkToUtf8(std::string_view gbk) { return convertCodePage(gbk, CodePageGbk, CodePageUtf8); }
std::string utf8ToGbk(std::string_view utf8) { return convertCodePage(utf8, CodePageUtf8, CodePageGbk); }

}  // namespace support
