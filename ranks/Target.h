#pragma once
// Target: what a rank is kept for — a site, a host, a part of a site or any
// addresses a regular expression picks:
//
//   example.com                 a registrable domain: every host of that site
//                               (www., m., ...), decided with the public-suffix
//                               list, so example.com.cn and a.github.io are
//                               whole sites of their own
//   host:www.example.com        that host only
//   https://example.com/blog/   addresses that start with this text
//   re:PATTERN                  addresses the PCRE2 pattern finds something in
//
// A target is immutable and cheap to copy; matching is safe from several
// threads.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ranks {

class Target {
public:
    enum class Kind { Domain, Host, Prefix, Regex };

    // The target `text` names (spaces around it ignored); nothing, with
    // `error` saying why, for an empty text, a public suffix ("com.cn"), a
    // host that is not a registrable domain given as one ("www.example.com":
    // use example.com or host:www.example.com) or a pattern PCRE2 refuses.
    static std::optional<Target> parse(std::string_view text, std::string& error);

    // As the user gave it (trimmed): the name used in tables and legends.
    const std::string& text() const { return m_text; }
    Kind kind() const { return m_kind; }

    // Whether the result address `url` belongs to this target.
    bool matches(std::string_view url) const { return matches(url, hostPart(url)); }
    // The same with the address's host part (hostPart) already at hand, for
    // callers that try several targets on one address.
    bool matches(std::string_view url, std::string_view host) const;

    // The host of an address as it is written there (any case, no user or
    // port); empty when it has none.
    static std::string_view hostPart(std::string_view url);

private:
    struct Pattern;
    Kind m_kind = Kind::Domain;
    std::string m_text;
    std::string m_value;  // the domain or host (lower case), the prefix or the pattern
    std::shared_ptr<const Pattern> m_pattern;
};

// The host of an address, lower case, without user, port or a trailing dot;
// empty when it has none.
std::string hostOf(std::string_view url);

// The registrable domain of a lower-case host by the public-suffix list
// ("www.example.com.cn" -> "example.com.cn"); the host itself for an IP
// address, and empty for a public suffix or a host the list cannot place.
std::string registrableDomain(const std::string& host);

}  // namespace ranks
