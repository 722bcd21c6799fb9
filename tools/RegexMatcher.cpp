#include "tools/RegexMatcher.h"

#include "support/Encoding.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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
            if (d == 'Q' || d == 'E')
                out += d;
            else if (d == 'v')
                out += "\\x0b";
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
        if (multiline && c == '^')
            out += "(?:^|(?<=\\r))";
        else if (multiline && c == '$')
            out += "(?:$|(?=\\r))";
        else
            out += c;
    }
    return out;
}

// Length of the (valid) UTF-8 character that starts with byte b.
std::size_t utf8CharLength(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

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

const CompiledPattern* compile(const std::string& utf8Pattern, uint32_t options, std::string& why) {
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
    last.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()), utf8Pattern.size(), options, &error,
                                  &errorOffset, context.get()));
    if (!last.code) {
        PCRE2_UCHAR message[256] = {};
        pcre2_get_error_message(error, message, sizeof message / sizeof message[0]);
        why = reinterpret_cast<const char*>(message);
        why += " (at character " + std::to_string(errorOffset + 1) + ")";
        return nullptr;
    }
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

// The subject in UTF-8 with the way back to GBK offsets: the thread's
// working memory, reused by its next run. Each GBK character becomes one
// UTF-8 character, which is what makes offsets mappable.
support::GbkInUtf8& convertedSubject() {
    thread_local support::GbkInUtf8 converted;
    return converted;
}

// Keeps a thread from holding on to the memory of an unusually large subject.
constexpr std::size_t kKeptBytes = 16 * 1024 * 1024;

}  // namespace

bool RegexMatcher::execute(std::string_view pattern, std::string_view subject, bool caseSensitive, bool multiline,
                           bool global, bool quotePlaceholder) {
    const bool utf8Texts = m_text == RegexText::Utf8;
    if (quotePlaceholder)
        m_pattern = replaceAll(pattern, utf8Texts ? std::string("#引号") : "#引号"_gbk, "\"");
    else
        m_pattern.assign(pattern);
    m_subject.assign(subject);
    m_executed = false;
    m_error.clear();
    m_groupCount = 0;
    m_spans.clear();
    if (subject.size() > static_cast<std::size_t>(INT_MAX)) return false;  // offsets are ints

    const std::optional<std::string> utf8Pattern =
        translatePattern(utf8Texts ? support::validUtf8(m_pattern) : support::gbkToUtf8(m_pattern), multiline);
    if (!utf8Pattern) {
        m_error = "the pattern is not one of this dialect";
        return false;
    }
    // UTF mode so that quantifiers count characters; no UCP, so \d \w \s and
    // \b stay ASCII. Unknown escapes are literal characters, "[]" and "[^]"
    // are the empty and the full class, \uhhhh is a character, a reference
    // to a group that has not matched matches the empty text, and "\C" (one
    // byte of a character) is refused because it would split characters.
    uint32_t options = PCRE2_UTF | PCRE2_NEVER_UCP | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                       PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (!caseSensitive) options |= PCRE2_CASELESS;
    options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
    const CompiledPattern* compiled = compile(*utf8Pattern, options, m_error);
    if (!compiled) return false;
    m_executed = true;
    m_groupCount = static_cast<int>(compiled->captures);

    support::GbkInUtf8& converted = convertedSubject();
    // A UTF-8 subject is matched as it is, but for bytes that belong to no
    // character, which become "?" one for one so that offsets stay the same.
    std::string sameLength;
    if (utf8Texts && !support::isUtf8(m_subject)) sameLength = support::utf8SameLength(m_subject);
    if (!utf8Texts) converted.assign(m_subject);
    const std::string_view utf8 =
        utf8Texts ? (sameLength.empty() ? std::string_view(m_subject) : std::string_view(sameLength))
                  : converted.utf8();
    const auto* text = reinterpret_cast<PCRE2_SPTR>(utf8.data());
    const std::size_t length = utf8.size();
    const std::size_t pairs = compiled->captures + 1;
    pcre2_code* code = compiled->code.get();
    pcre2_match_data* data = compiled->data.get();
    pcre2_match_context* context = matchContext();

    for (std::size_t start = 0; start <= length;) {
        // The subject is valid UTF-8 by construction, so the JIT's entry
        // without argument checks serves.
        int rc = compiled->jit ? pcre2_jit_match(code, text, length, start, 0, data, context)
                               : pcre2_match(code, text, length, start, PCRE2_NO_UTF_CHECK, data, context);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && compiled->jit) {
            // The interpreter keeps its backtracking on the heap, bounded by
            // the heap and depth limits, and may get through where the JIT
            // stack ran out.
            rc = pcre2_match(code, text, length, start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, context);
        }
        // No match, or a limit reached: the matches found so far stand.
        if (rc < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // Positions come mostly in ascending order, which the mapping to GBK
        // offsets is fastest at.
        for (std::size_t g = 0; g < pairs; ++g) {
            Span& span = m_spans.emplace_back();
            if (ov[2 * g] == PCRE2_UNSET || ov[2 * g + 1] == PCRE2_UNSET) continue;
            if (utf8Texts) {
                span.begin = static_cast<int>(ov[2 * g]);
                span.end = std::max(span.begin, static_cast<int>(ov[2 * g + 1]));
                continue;
            }
            span.begin = static_cast<int>(converted.gbkOffset(ov[2 * g]));
            span.end = std::max(span.begin, static_cast<int>(converted.gbkOffset(ov[2 * g + 1])));
        }
        if (!global) break;
        if (ov[1] > ov[0]) {
            start = ov[1];
        } else {
            // After an empty match the next search starts one character on.
            if (ov[0] >= length) break;
            start = ov[0] + utf8CharLength(static_cast<unsigned char>(utf8[ov[0]]));
        }
    }
    converted.release(kKeptBytes);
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
