// Fuzzes the regular-expression object: a pattern and a GBK subject taken
// from the input are executed with options from the input, then every
// reader is called. Each piece read with its offset must be exactly the
// subject's bytes at that offset, replace must keep the text outside the
// matches, and a copy must read the same.
//
// Input: one byte of options, one byte N, N bytes of pattern, then the
// subject. Option bits: 1 case sensitive, 2 single line, 4 first match only,
// 8 quote placeholder, 16 subject repeated past several conversion pieces.

#include "tools/RegexMatcher.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "regex_fuzzer: %s\n", what);
        std::abort();
    }
}

void checkReaders(const tools::RegexMatcher& m, const std::string& subject) {
    const int count = m.matchCount();
    require(count >= 0, "negative match count");
    const int groups = m.subMatchCount();
    require(groups >= 0 && (count > 0 || groups == 0), "group count without matches");
    int previousEnd = 0;
    for (int k = 0; k <= count + 1; ++k) {
        int offset = -2;
        const std::string text = m.match(k, &offset);
        if (k < 1 || k > count) {
            require(text.empty() && offset == -1, "match out of range gave a value");
            continue;
        }
        require(offset >= previousEnd, "matches out of order");
        require(offset >= 0 && static_cast<std::size_t>(offset) + text.size() <= subject.size(),
                "match outside the subject");
        require(subject.compare(offset, text.size(), text) == 0, "match text differs from the subject at its offset");
        previousEnd = offset + static_cast<int>(text.size());
        for (int g = 0; g <= groups + 1; ++g) {
            const std::string group = m.subMatch(k, g, &offset);
            if (g < 1 || g > groups) {
                require(group.empty() && offset == -1, "group out of range gave a value");
                continue;
            }
            if (offset < 0) {
                require(group.empty(), "unset group has text");
                continue;
            }
            require(static_cast<std::size_t>(offset) + group.size() <= subject.size(), "group outside the subject");
            require(subject.compare(offset, group.size(), group) == 0,
                    "group text differs from the subject at its offset");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned options = data[0];
    const std::size_t patternLength = std::min<std::size_t>(data[1], size - 2);
    const std::string pattern(reinterpret_cast<const char*>(data + 2), patternLength);
    std::string subject(reinterpret_cast<const char*>(data + 2 + patternLength), size - 2 - patternLength);
    if ((options & 16) && !subject.empty())
        while (subject.size() < 9000) subject += subject;

    tools::RegexMatcher m;
    const bool ok = m.execute(pattern, subject, options & 1, !(options & 2), !(options & 4), options & 8);
    if (!ok) {
        require(m.matchCount() == 0 && m.subMatchCount() == 0 && m.match(1).empty(), "rejected pattern left matches");
        require(m.replace("x").empty(), "rejected pattern replaced");
        return 0;
    }
    checkReaders(m, subject);
    if (options & 4) require(m.matchCount() <= 1, "more than one match without global");

    // Replacing every match by itself gives the subject back.
    require(m.replace("$&") == subject, "replace by the match changed the subject");
    (void)m.replace(pattern);  // references of every kind, as the input has them

    const tools::RegexMatcher copy = m;
    require(copy.matchCount() == m.matchCount() && copy.pattern() == m.pattern(), "copy differs");
    if (m.matchCount() > 0) require(copy.match(m.matchCount()) == m.match(m.matchCount()), "copy differs");
    return 0;
}
