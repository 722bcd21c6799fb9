#include "tools/RegexMatcher.h"

#include "support/Encoding.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace tools {
namespace {

using support::literals::operator""_gbk;

// Bounds on one search, so that a pattern that backtracks without end ends as
// "no further match" instead of hanging the caller. The match limit is about
// a tenth of a second of backtracking; ordinary patterns over a large page
// stay far below it.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKib = 128 * 1024;
// A repeated group keeps a backtracking point per repetition, so a long
// subject needs a deep stack; the maximum is only reserved, not used, until
// a search needs it.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 64 * 1024 * 1024;

struct CodeDeleter {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

// The match context with its limits and JIT stack, one per thread: a matcher
// belongs to one thread at a time and this saves creating them per run.
class MatchResources {
public:
    MatchResources() {
        m_context = pcre2_match_context_create(nullptr);
        if (!m_context) return;
        pcre2_set_match_limit(m_context, kMatchLimit);
        pcre2_set_depth_limit(m_context, kDepthLimit);
        pcre2_set_heap_limit(m_context, kHeapLimitKib);
        m_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (m_stack) pcre2_jit_stack_assign(m_context, nullptr, m_stack);
    }
    ~MatchResources() {
        if (m_stack) pcre2_jit_stack_free(m_stack);
        if (m_context) pcre2_match_context_free(m_context);
    }
    MatchResources(const MatchResources&) = delete;
    MatchResources& operator=(const MatchResources&) = delete;

    pcre2_match_context* context() const { return m_context; }

private:
    pcre2_match_context* m_context = nullptr;
    pcre2_jit_stack* m_stack = nullptr;
};

pcre2_match_context* matchContext() {
    thread_local MatchResources resources;
    return resources.context();
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
        out.append(text.substr(copied, at - copied));
        out.append(to);
        copied = at + from.size();
    }
    out.append(text.substr(copied));
    return out;
}

// Rewrites the few constructs whose meaning differs between the pattern
// dialect and PCRE2's:
// - in multiline mode "^" and "$" also match after / before a carriage
//   return, while "." still excludes only the line feed, so the anchors
//   cannot come from PCRE2's newline setting;
// - "\v" is the vertical tab alone, not PCRE2's class of vertical spaces;
// - "\Q" and "\E" are the letters themselves, not PCRE2's quoting.
// A pattern ending in a lone backslash is malformed: nullopt.
std::optional<std::string> translatePattern(std::string_view p, bool multiline) {
    std::string out;
    out.reserve(p.size() + 16);
    bool inClass = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 == p.size()) return std::nullopt;
            const char d = p[++i];
            if (d == 'Q' || d == 'E') out += d;
            else if (d == 'v') out += "\\x0b";
            else {
                out += c;
                out += d;
            }
            continue;
        }
        if (inClass) {
            if (c == ']') inClass = false;
            out += c;
            continue;
        }
        if (c == '[') {
            // "[]" is the empty class and "[^]" any character: the "]" right
            // after the opening closes the class.
            inClass = true;
            out += c;
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') {
                out += p[++i];
                inClass = false;
            }
            continue;
        }
        if (multiline && c == '^') out += "(?:^|(?<=\\r))";
        else if (multiline && c == '$') out += "(?:$|(?=\\r))";
        else out += c;
    }
    return out;
}

// Length of the character that starts at gbk[i]. It must agree with the
// GBK decoder of support/Encoding: a lead byte 0x81..0xFE followed by a trail
// byte 0x40..0xFE (not 0x7F) is one character, any other byte is one
// character on its own. Each GBK character becomes exactly one UTF-8
// character, which is what makes offsets mappable.
std::size_t gbkCharLength(std::string_view gbk, std::size_t i) {
    const auto b = static_cast<unsigned char>(gbk[i]);
    if (b < 0x81 || b == 0xFF || i + 1 >= gbk.size()) return 1;
    const auto t = static_cast<unsigned char>(gbk[i + 1]);
    return t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 1;
}

// Length of the (valid) UTF-8 character that starts with byte b.
std::size_t utf8CharLength(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

bool eightAscii(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

// The number of bytes from 0xE0 up (the first bytes of three-byte UTF-8
// characters) in [p, end), eight at a time.
std::size_t countThreeByteLeads(const char* p, const char* end) {
    std::size_t n = 0;
    for (; p + 8 <= end; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // Bit 7 of each byte ends up set when its bits 7, 6 and 5 all are;
        // the multiplication adds up the eight resulting 0/1 bytes.
        const std::uint64_t leads = (w & (w << 1) & (w << 2) & 0x8080808080808080ull) >> 7;
        n += static_cast<std::size_t>((leads * 0x0101010101010101ull) >> 56);
    }
    for (; p < end; ++p) n += static_cast<unsigned char>(*p) >= 0xE0;
    return n;
}

// A GBK subject in UTF-8, with the way back from UTF-8 offsets to GBK ones.
//
// The subject is converted in pieces of a few kilobytes, each cut right
// after a byte below 0x40: such a byte is neither a lead nor a trail byte,
// so it is a whole character and the next byte starts one. Each piece
// starts at a known pair of offsets, and within a piece:
// - ASCII maps one to one;
// - a double-byte GBK character becomes two or three UTF-8 bytes, so where
//   every character of a piece is a valid ASCII byte or pair (the usual
//   case), a GBK offset is the UTF-8 offset less the three-byte characters
//   before it;
// - otherwise (a stray byte, which becomes a three-byte stand-in) both texts
//   are walked character by character.
// The buffers belong to the thread and are reused, so a page-sized subject
// costs no fresh memory on every run.
class ConvertedSubject {
public:
    void convert(std::string_view gbk) {
        m_gbk = gbk;
        m_utf8.clear();
        m_pieces.clear();
        for (std::size_t begin = 0; begin < gbk.size();) {
            std::size_t end = std::min(gbk.size(), begin + kPieceSize);
            while (end < gbk.size() && static_cast<unsigned char>(gbk[end - 1]) >= 0x40) ++end;
            const std::string_view piece = gbk.substr(begin, end - begin);
            Piece record{begin, m_utf8.size(), Piece::Ascii};
            if (support::isAscii(piece)) {
                m_utf8.append(piece);
            } else {
                m_utf8 += support::gbkToUtf8(piece);
                const std::size_t utf8Length = m_utf8.size() - record.utf8;
                const std::size_t threeByte =
                    countThreeByteLeads(m_utf8.data() + record.utf8, m_utf8.data() + m_utf8.size());
                // Stray bytes make the GBK side shorter than this count says.
                record.kind = utf8Length - threeByte == piece.size() ? Piece::Pairs : Piece::Mixed;
            }
            m_pieces.push_back(record);
            begin = end;
        }
        m_pieces.push_back({gbk.size(), m_utf8.size(), Piece::Ascii});  // the end
        m_piece = 0;
        m_u = m_g = m_threeByte = 0;
    }

    std::string_view utf8() const { return m_utf8; }

    // The GBK offset of a UTF-8 offset at a character boundary; targets must
    // come in ascending order.
    std::size_t toGbk(std::size_t target) {
        while (m_piece + 1 < m_pieces.size() && m_pieces[m_piece + 1].utf8 <= target) ++m_piece;
        const Piece& piece = m_pieces[m_piece];
        if (piece.kind == Piece::Ascii) return piece.gbk + (target - piece.utf8);
        if (m_u < piece.utf8) {  // first target in this piece
            m_u = piece.utf8;
            m_g = piece.gbk;
            m_threeByte = 0;
        }
        if (piece.kind == Piece::Pairs) {
            m_threeByte += countThreeByteLeads(m_utf8.data() + m_u, m_utf8.data() + target);
            m_u = target;
            return piece.gbk + (target - piece.utf8) - m_threeByte;
        }
        const std::size_t gbkEnd = m_pieces[m_piece + 1].gbk;
        while (m_u < target && m_g < gbkEnd) {
            if (m_u + 8 <= target && m_g + 8 <= gbkEnd && eightAscii(m_gbk.data() + m_g)) {
                m_u += 8;
                m_g += 8;
                continue;
            }
            m_u += utf8CharLength(static_cast<unsigned char>(m_utf8[m_u]));
            m_g += gbkCharLength(m_gbk, m_g);
        }
        return m_g;
    }

    // Keeps a thread from holding on to the buffers of an unusually large subject.
    void release() {
        if (m_utf8.capacity() > kKeptCapacity) std::string().swap(m_utf8);
        m_gbk = {};
    }

private:
    static constexpr std::size_t kPieceSize = 4096;
    static constexpr std::size_t kKeptCapacity = 16 * 1024 * 1024;

    struct Piece {
        enum Kind { Ascii, Pairs, Mixed };
        std::size_t gbk, utf8;  // where the piece starts in either text
        Kind kind;
    };

    std::string_view m_gbk;
    std::string m_utf8;
    std::vector<Piece> m_pieces;
    // Where the mapping stands within the current piece.
    std::size_t m_piece = 0, m_u = 0, m_g = 0, m_threeByte = 0;
};

// The compiled form of a pattern with its options. The last one compiled is
// kept per thread: the collector runs one pattern over page after page, and
// compiling it, JIT included, costs about as much as a search of a page.
struct CompiledPattern {
    std::string key;  // options and the translated pattern
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
    bool jit = false;
    uint32_t captures = 0;
};

const CompiledPattern* compile(const std::string& utf8Pattern, uint32_t options) {
    thread_local CompiledPattern last;
    std::string key(reinterpret_cast<const char*>(&options), sizeof options);
    key += utf8Pattern;
    if (last.code && last.key == key) return &last;

    last = CompiledPattern{};
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context) return nullptr;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    last.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()), utf8Pattern.size(), options,
                                  &error, &errorOffset, context.get()));
    if (!last.code) return nullptr;
    last.data.reset(pcre2_match_data_create_from_pattern(last.code.get(), nullptr));
    if (!last.data) {
        last.code.reset();
        return nullptr;
    }
    last.jit = pcre2_jit_compile(last.code.get(), PCRE2_JIT_COMPLETE) == 0;
    pcre2_pattern_info(last.code.get(), PCRE2_INFO_CAPTURECOUNT, &last.captures);
    last.key = std::move(key);
    return &last;
}

// Working memory of a run, reused by the thread's next run.
struct RunBuffers {
    ConvertedSubject subject;
    std::vector<PCRE2_SIZE> found;                          // UTF-8 offsets, a pair per group per match
    std::vector<std::pair<PCRE2_SIZE, std::size_t>> order;  // (offset, index in found), sorted
    std::vector<int> mapped;                                // GBK offsets by index in found

    // Keeps a thread from holding on to the memory of an unusually large run.
    void release() {
        subject.release();
        if (found.capacity() > kKeptEntries) {
            std::vector<PCRE2_SIZE>().swap(found);
            std::vector<std::pair<PCRE2_SIZE, std::size_t>>().swap(order);
            std::vector<int>().swap(mapped);
        }
    }

    static constexpr std::size_t kKeptEntries = 256 * 1024;
};

}  // namespace

bool RegexMatcher::execute(std::string_view pattern, std::string_view subject, bool caseSensitive,
                           bool multiline, bool global, bool quotePlaceholder) {
    if (quotePlaceholder) m_pattern = replaceAll(pattern, "#引号"_gbk, "\"");
    else m_pattern.assign(pattern);
    m_subject.assign(subject);
    m_executed = false;
    m_groupCount = 0;
    m_spans.clear();
    if (subject.size() > static_cast<std::size_t>(INT_MAX)) return false;  // offsets are ints

    const std::optional<std::string> utf8Pattern = translatePattern(support::gbkToUtf8(m_pattern), multiline);
    if (!utf8Pattern) return false;
    // UTF mode so that quantifiers count characters; no UCP, so \d \w \s and
    // \b stay ASCII. Unknown escapes are literal characters, "[]" and "[^]"
    // are the empty and the full class, \uhhhh is a character, a reference
    // to a group that has not matched matches the empty text, and "\C" (one
    // byte of a character) is refused because it would split characters.
    uint32_t options = PCRE2_UTF | PCRE2_NEVER_UCP | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                       PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (!caseSensitive) options |= PCRE2_CASELESS;
    options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
    const CompiledPattern* compiled = compile(*utf8Pattern, options);
    if (!compiled) return false;
    m_executed = true;
    m_groupCount = static_cast<int>(compiled->captures);

    thread_local RunBuffers buffers;
    buffers.subject.convert(m_subject);
    const std::string_view utf8 = buffers.subject.utf8();
    const auto* text = reinterpret_cast<PCRE2_SPTR>(utf8.data());
    const std::size_t length = utf8.size();
    const std::size_t perMatch = 2 * (compiled->captures + 1);
    std::vector<PCRE2_SIZE>& found = buffers.found;
    found.clear();
    pcre2_code* code = compiled->code.get();
    pcre2_match_data* data = compiled->data.get();
    pcre2_match_context* context = matchContext();

    for (std::size_t start = 0; start <= length;) {
        int rc = pcre2_match(code, text, length, start, PCRE2_NO_UTF_CHECK, data, context);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && compiled->jit) {
            // The interpreter keeps its backtracking on the heap, bounded by
            // the heap and depth limits, and may get through where the JIT
            // stack ran out.
            rc = pcre2_match(code, text, length, start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, context);
        }
        // No match, or a limit reached: the matches found so far stand.
        if (rc < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        found.insert(found.end(), ov, ov + perMatch);
        if (!global) break;
        if (ov[1] > ov[0]) {
            start = ov[1];
        } else {
            // After an empty match the next search starts one character on.
            if (ov[0] >= length) break;
            start = ov[0] + utf8CharLength(static_cast<unsigned char>(utf8[ov[0]]));
        }
    }

    // Map every position to the GBK subject in one forward pass.
    auto& order = buffers.order;
    order.clear();
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i] != PCRE2_UNSET) order.emplace_back(found[i], i);
    std::sort(order.begin(), order.end());
    auto& mapped = buffers.mapped;
    mapped.assign(found.size(), -1);
    for (const auto& [utf8Offset, index] : order) mapped[index] = static_cast<int>(buffers.subject.toGbk(utf8Offset));

    m_spans.resize(found.size() / 2);
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
        if (mapped[2 * i] < 0 || mapped[2 * i + 1] < 0) continue;
        m_spans[i].begin = mapped[2 * i];
        m_spans[i].end = std::max(mapped[2 * i], mapped[2 * i + 1]);
    }
    buffers.release();
    return true;
}

std::string RegexMatcher::pattern() const { return m_pattern; }

std::string RegexMatcher::replace(std::string_view replacement) const {
    if (!m_executed) return {};
    std::string out;
    out.reserve(m_subject.size());
    const std::size_t perMatch = static_cast<std::size_t>(m_groupCount) + 1;
    std::size_t copied = 0;  // subject bytes up to here are in out
    for (std::size_t m = 0; m < m_spans.size(); m += perMatch) {
        const Span& whole = m_spans[m];
        if (whole.begin < static_cast<int>(copied)) continue;  // cannot happen for ordered matches
        out.append(m_subject, copied, whole.begin - copied);
        // "$" (0x24) is never part of a double-byte GBK character, so the
        // replacement is scanned byte by byte.
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            if (c != '$' || i + 1 >= replacement.size()) {
                out += c;
                continue;
            }
            const char d = replacement[i + 1];
            if (d == '$') {
                out += '$';
                ++i;
            } else if (d == '&') {
                out += text(whole);
                ++i;
            } else if (d == '`') {
                out.append(m_subject, 0, whole.begin);
                ++i;
            } else if (d == '\'') {
                out.append(m_subject, whole.end, std::string::npos);
                ++i;
            } else if (d >= '0' && d <= '9') {
                // Two digits name a group when such a group exists, else one digit does;
                // otherwise the text stays as written.
                int group = 0;
                std::size_t used = 0;
                if (i + 2 < replacement.size() && replacement[i + 2] >= '0' && replacement[i + 2] <= '9') {
                    const int two = (d - '0') * 10 + (replacement[i + 2] - '0');
                    if (two >= 1 && two <= m_groupCount) {
                        group = two;
                        used = 2;
                    }
                }
                if (used == 0 && d - '0' >= 1 && d - '0' <= m_groupCount) {
                    group = d - '0';
                    used = 1;
                }
                if (used == 0) {
                    out += c;
                    continue;
                }
                out += text(m_spans[m + group]);
                i += used;
            } else {
                out += c;
            }
        }
        copied = whole.end;
    }
    out.append(m_subject, copied, std::string::npos);
    return out;
}

int RegexMatcher::matchCount() const {
    return static_cast<int>(m_spans.size() / (static_cast<std::size_t>(m_groupCount) + 1));
}

const RegexMatcher::Span* RegexMatcher::span(int k, int g) const {
    if (k < 1 || k > matchCount() || g < 0 || g > m_groupCount) return nullptr;
    const Span& s = m_spans[(static_cast<std::size_t>(k) - 1) * (m_groupCount + 1) + g];
    return s.begin < 0 ? nullptr : &s;
}

std::string RegexMatcher::text(const Span& s) const {
    if (s.begin < 0) return {};
    return m_subject.substr(s.begin, s.end - s.begin);
}

std::string RegexMatcher::match(int k, int* offset) const {
    const Span* s = span(k, 0);
    if (offset) *offset = s ? s->begin : -1;
    return s ? text(*s) : std::string();
}

std::string RegexMatcher::subMatch(int k, int g, int* offset) const {
    const Span* s = g >= 1 ? span(k, g) : nullptr;
    if (offset) *offset = s ? s->begin : -1;
    return s ? text(*s) : std::string();
}

int RegexMatcher::subMatchCount() const { return matchCount() > 0 ? m_groupCount : 0; }

}  // namespace tools
