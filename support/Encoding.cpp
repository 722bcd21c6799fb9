#include "support/Encoding.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr char16_t kEuro = 0x20AC;  // the single byte 0x80 of code page 936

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

// The three UTF-8 bytes of a character from U+0800 to U+FFFF, packed low byte first.
constexpr std::uint32_t packUtf8(char16_t c) {
    return (0xE0u | c >> 12) | (0x80u | (c >> 6 & 0x3F)) << 8 | (0x80u | (c & 0x3F)) << 16;
}

// The UTF-8 bytes of the double-byte pairs that become three UTF-8 bytes,
// packed low byte first; 0 for undefined pairs and for the few (Latin, Greek,
// Cyrillic, ·, ×) that become two bytes, which take the general path.
// Built once on first use.
const std::uint32_t* gbkToUtf8Table() {
    static const std::unique_ptr<std::uint32_t[]> table = [] {
        auto t = std::make_unique<std::uint32_t[]>(126 * kTrailCount);
        for (int k = 0; k < 126 * kTrailCount; ++k) {
            const std::uint32_t c = kGbkToUnicode[k];
            if (c < 0x800) continue;  // undefined, or two UTF-8 bytes
            t[k] = (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
        }
        return t;
    }();
    return table.get();
}

// What a lead byte 0x81..0xFE followed by any byte becomes in UTF-8, 256
// entries per lead: 0 where the byte is no trail byte (the lead then stands
// alone); otherwise the pair's character (the default character for an
// undefined pair), packed low byte first. Three-byte characters are below
// 2^24; a two-byte one (a pair below U+0800) carries kTwoBytes on top.
constexpr std::uint32_t kTwoBytes = 0x02000000;

const std::uint32_t* gbkPairsUtf8() {
    static const std::unique_ptr<std::uint32_t[]> table = [] {
        auto t = std::make_unique<std::uint32_t[]>(126 * 256);
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                const std::uint32_t c = kGbkToUnicode[(lead - 0x81) * kTrailCount + (trail - 0x40)];
                std::uint32_t& entry = t[(lead - 0x81) * 256 + trail];
                if (c == 0)
                    entry = packUtf8(kGbkInvalid);
                else if (c < 0x800)
                    entry = (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8 | kTwoBytes;
                else
                    entry = packUtf8(static_cast<char16_t>(c));
            }
        return t;
    }();
    return table.get();
}

// Writes the bytes of a packed character at o: four bytes, of which those
// past the character are scratch.
inline void putPacked(char* o, std::uint32_t u) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &u, 4);
    } else {
        o[0] = static_cast<char>(u);
        o[1] = static_cast<char>(u >> 8);
        o[2] = static_cast<char>(u >> 16);
    }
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
    if (b >= 0xC2 && b <= 0xDF) {
        more = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        more = 2;
        c = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3;
        c = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else
        return kReplacement;
    for (int k = 0; k < more; ++k) {
        if (i >= s.size()) return kReplacement;
        unsigned char t = static_cast<unsigned char>(s[i]);
        if (t < lo || t > hi) return kReplacement;
        lo = 0x80;
        hi = 0xBF;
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
        } else
            out.append(buf, sizeof buf - oLeft);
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
            if (codePage == CodePageGbk)
                out += decodeGbk(bytes, i);
            else
                appendUtf16(out, decodeUtf8(bytes, i));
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

void GbkInUtf8::assign(std::string_view gbk) {
    const std::size_t n = gbk.size();
    // No character grows to more than three bytes; the slack takes the
    // surplus of the wide stores below.
    const std::size_t needed = 3 * n + 16;
    if (m_capacity < needed) {
        m_utf8.reset();  // the old buffer goes before the new one comes
        m_utf8.reset(new char[needed]);
        m_capacity = needed;
    }
    m_count = 0;
    m_hint = 0;
    const auto* const p = reinterpret_cast<const unsigned char*>(gbk.data());
    char* const begin = m_utf8.get();
    char* o = begin;
    const std::uint32_t* const pairs = gbkPairsUtf8();
    std::size_t i = 0;

    // The stretch being built; while its width is 0 all of it so far maps
    // byte for byte.
    Stretch stretch{0, 0, 0, 0};
    const auto add = [this](const Stretch& s) {
        if (m_count == m_stretches.size()) [[unlikely]]
            m_stretches.resize(std::max<std::size_t>(64, 2 * m_count));
        m_stretches[m_count++] = s;
    };
    // Bytes that map one for one (ASCII, pairs of two UTF-8 bytes) from GBK offset g on.
    const auto oneForOne = [&](std::size_t g, const char* u) {
        if (stretch.width == 0) return;
        add(stretch);
        stretch = Stretch{static_cast<std::size_t>(u - begin), g, 0, 0};
    };
    // Three-byte characters of `width` GBK bytes from GBK offset g on.
    const auto threeBytes = [&](std::size_t width, std::size_t g, const char* u) {
        if (stretch.width == width) return;
        if (stretch.width == 0) {
            stretch.oneForOne = g - stretch.gbk;
            stretch.width = width;
            return;
        }
        add(stretch);
        stretch = Stretch{static_cast<std::size_t>(u - begin), g, 0, width};
    };

    while (i < n) {
        if (p[i] < 0x80) {
            // An ASCII run, copied sixteen (or eight) bytes at a time; a run
            // that ends inside a block is copied whole and the positions move
            // by its length.
            oneForOne(i, o);
            for (;;) {
#if defined(__SSE2__)
                if (i + 16 <= n) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
                    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
                    const std::size_t run = high == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(high));
                    o += run;
                    i += run;
                    if (run == 16) continue;
                    break;
                }
#endif
                if (i + 8 <= n && std::endian::native == std::endian::little) {
                    std::uint64_t w;
                    std::memcpy(&w, p + i, 8);
                    std::memcpy(o, &w, 8);
                    const std::uint64_t high = w & 0x8080808080808080ull;
                    const std::size_t run = high == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(high)) >> 3;
                    o += run;
                    i += run;
                    if (run == 8) continue;
                    break;
                }
                while (i < n && p[i] < 0x80) *o++ = static_cast<char>(p[i++]);
                break;
            }
            continue;
        }
        // A run of pairs of three UTF-8 bytes, the usual case, two at a time.
        const std::size_t runGbk = i;
        char* const runUtf8 = o;
        while (i + 3 < n) {
            const unsigned lead0 = p[i] - 0x81u, lead1 = p[i + 2] - 0x81u;
            if ((lead0 | lead1) >= 0x7E) break;
            const std::uint32_t u0 = pairs[lead0 << 8 | p[i + 1]], u1 = pairs[lead1 << 8 | p[i + 3]];
            if (u0 - 1 >= 0xFFFFFF || u1 - 1 >= 0xFFFFFF) break;
            putPacked(o, u0);
            putPacked(o + 3, u1);
            o += 6;
            i += 4;
        }
        while (i + 1 < n) {
            const unsigned lead = p[i] - 0x81u;
            if (lead >= 0x7E) break;
            const std::uint32_t u = pairs[lead << 8 | p[i + 1]];
            if (u - 1 >= 0xFFFFFF) break;
            putPacked(o, u);
            o += 3;
            i += 2;
        }
        if (i > runGbk) {
            threeBytes(2, runGbk, runUtf8);
            continue;
        }
        // Otherwise one character: a pair of two UTF-8 bytes, or a byte that
        // stands alone (0x80 is the euro sign, any other the default character).
        if (i + 1 < n && p[i] >= 0x81 && p[i] <= 0xFE) {
            if (const std::uint32_t u = pairs[(p[i] - 0x81u) << 8 | p[i + 1]]; u != 0) {
                oneForOne(i, o);
                putPacked(o, u);
                o += 2;
                i += 2;
                continue;
            }
        }
        threeBytes(1, i, o);
        putPacked(o, packUtf8(p[i] == 0x80 ? kEuro : kGbkInvalid));
        o += 3;
        ++i;
    }
    if (stretch.width == 0) stretch.oneForOne = i - stretch.gbk;
    add(stretch);
    m_length = static_cast<std::size_t>(o - begin);
}

std::size_t GbkInUtf8::gbkOffset(std::size_t at) {
    const auto startsAfter = [](std::size_t offset, const Stretch& s) { return offset < s.utf8; };
    const Stretch* const first = m_stretches.data();
    const Stretch* const end = first + m_count;
    std::size_t k = std::min(m_hint, m_count - 1);
    if (first[k].utf8 > at) {
        k = static_cast<std::size_t>(std::upper_bound(first, first + k, at, startsAfter) - first) - 1;
    } else if (k + 1 < m_count && first[k + 1].utf8 <= at) {
        // Forward in growing steps, then a binary search of the last one.
        std::size_t step = 1;
        while (k + 2 * step < m_count && first[k + 2 * step].utf8 <= at) step *= 2;
        const Stretch* const last = std::min(first + k + 2 * step + 1, end);
        k = static_cast<std::size_t>(std::upper_bound(first + k + step, last, at, startsAfter) - first) - 1;
    }
    m_hint = k;
    const Stretch& s = first[k];
    const std::size_t into = at - s.utf8;
    if (into <= s.oneForOne) return s.gbk + into;
    return s.gbk + s.oneForOne + (into - s.oneForOne) / 3 * s.width;
}

void GbkInUtf8::release(std::size_t keepBytes) {
    m_length = 0;
    m_hint = 0;
    if (m_capacity + m_stretches.size() * sizeof(Stretch) > keepBytes) {
        m_utf8.reset();
        m_capacity = 0;
        std::vector<Stretch>(1).swap(m_stretches);
    }
    m_stretches[0] = Stretch{0, 0, 0, 0};
    m_count = 1;
}
std::string utf8ToGbk(std::string_view utf8) { return convertCodePage(utf8, CodePageUtf8, CodePageGbk); }

namespace {

// The length of the well-formed UTF-8 character at `at`, or 0.
std::size_t utf8Character(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned c = b(at);
    if (c < 0x80) return 1;
    auto tail = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return tail(at + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned c1 = b(at + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
        return tail(at + 1) && tail(at + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned c1 = b(at + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 > 0x8F) return 0;  // beyond U+10FFFF
        return tail(at + 1) && tail(at + 2) && tail(at + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

bool isUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Character(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string validUtf8(std::string_view bytes) {
    if (isUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Character(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

std::string utf8SameLength(std::string_view bytes) {
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t n = utf8Character(out, i);
        if (n == 0) {
            out[i] = '?';
            ++i;
        } else {
            i += n;
        }
    }
    return out;
}

std::string utf8FromUtf8OrGbk(std::string_view bytes) { return isUtf8(bytes) ? std::string(bytes) : gbkToUtf8(bytes); }

}  // namespace support
