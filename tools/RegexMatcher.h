#pragma once
// RegexMatcher: one regular expression run over one subject, with its list of
// matches read back by 1-based number.
//
// The pattern dialect is the ECMAScript-3 style one the collector's patterns
// are written in: "." matches any character but a line feed, "^" and "$" in
// multiline mode also match next to a line feed or a carriage return, \d \w
// \s are the ASCII classes, lazy quantifiers, non-capturing groups and
// look-ahead work, an optional group may match the empty text, and counted
// quantifiers count characters, not bytes. After an empty match the next
// search starts one character on.
// Texts in and out are GBK; offsets are 0-based byte offsets in the GBK
// subject. A matcher made for UTF-8 takes and gives UTF-8 instead (offsets
// in the UTF-8 subject), so that no character GBK lacks is lost. Matching runs on PCRE2 (UTF-8 mode, JIT) with match
// limits, so a pattern that backtracks without end gives up instead of hanging.
//
// The matcher owns copies of its pattern, its subject and the match
// positions; copying a matcher copies all of them. A matcher is used by one
// thread at a time.

#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The encoding of a matcher's texts.
enum class RegexText { Gbk, Utf8 };

class RegexMatcher {
public:
    explicit RegexMatcher(RegexText text = RegexText::Gbk) : m_text(text) {}

    // Runs `pattern` over `subject`, replacing the result of any earlier run.
    // With `global` all matches are kept, otherwise only the first. With
    // `quotePlaceholder` every "#引号" in the pattern stands for a double
    // quote. False when the pattern is rejected; true otherwise, also when
    // nothing matched.
    bool execute(std::string_view pattern, std::string_view subject, bool caseSensitive = false, bool multiline = true,
                 bool global = true, bool quotePlaceholder = false);

    // The pattern of the last run as it was used (placeholders replaced);
    // "" before the first run.
    std::string pattern() const;
    // Why the last run's pattern was rejected; "" when it was not.
    const std::string& patternError() const { return m_error; }

    // The subject of the last run with each kept match replaced by
    // `replacement`, in which $1..$99 stand for groups, $& for the match, $`
    // and $' for the text before and after it, and $$ for "$". "" when the
    // last run's pattern was rejected or there was no run.
    std::string replace(std::string_view replacement) const;

    int matchCount() const;

    // Match k (1-based); "" when there is no such match. `offset` receives its
    // 0-based byte offset in the subject, or -1.
    std::string match(int k, int* offset = nullptr) const;

    // Group g (1-based) of match k; "" for a group that took no part or does
    // not exist. `offset` receives its byte offset, or -1 in those cases.
    std::string subMatch(int k, int g, int* offset = nullptr) const;

    // The number of groups of the first match; 0 when nothing matched.
    int subMatchCount() const;

    // The number of groups the last run's pattern has, whether or not it
    // matched; 0 before the first run or when the pattern was rejected.
    int groupCount() const { return m_groupCount; }

private:
    // A piece of the subject in its bytes; begin < 0 for a group that took no part.
    struct Span {
        int begin = -1;
        int end = -1;
    };

    const Span* span(int k, int g) const;
    std::string text(const Span& s) const;

    RegexText m_text;
    std::string m_pattern;
    std::string m_subject;
    bool m_executed = false;  // the last run compiled its pattern
    std::string m_error;      // why it did not
    int m_groupCount = 0;
    std::vector<Span> m_spans;  // (m_groupCount + 1) spans per match, match first
};

}  // namespace tools
