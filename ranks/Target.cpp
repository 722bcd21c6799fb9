/*
 * Reads a target from text and decides whether a result's address belongs to it. Target::parse
 * sorts the text into a pattern, a host, an address prefix or a whole site, and refuses text that
 * fits none. Target::matches then tests an address together with its host, which the caller cuts
 * out beforehand with hostPart. Whole-site targets depend on the public suffix list, loaded on
 * first use and asked through a cache that all callers share under a mutex.
 */
#include "ranks/Target.h"

// Has to precede pcre2.h, where it maps the generic function names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <libpsl.h>
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

namespace ranks {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool isIpAddress(std::string_view host) {
    // A colon is enough to tell an IPv6 address, since hostPart has already removed any port from
    // a name.
    if (host.find(':') != std::string_view::npos || host.starts_with('[')) return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

const psl_ctx_t* publicSuffixes() {
    // Initialised once, even with several threads calling, and kept until the process ends. It can
    // still be null when neither source gives a list, which lookUp handles.
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// Rank tables ask for the same few hundred hosts millions of times; the
// list's answer for each is kept.
class DomainCache {
public:
    std::string domainOf(const std::string& host) {
        // Held during the lookup too. The result is returned as a copy, so a later clear cannot
        // affect it.
        std::lock_guard lock(m_mutex);
        auto it = m_known.find(host);
        if (it != m_known.end()) return it->second;
        // Bounds the memory by starting over instead of tracking which hosts were used last.
        if (m_known.size() > 100000) m_known.clear();
        return m_known.emplace(host, lookUp(host)).first->second;
    }

private:
    static std::string lookUp(const std::string& host) {
        if (host.empty()) return {};
        if (isIpAddress(host)) return host;
        const psl_ctx_t* list = publicSuffixes();
        // Without a list each host counts as its own site.
        if (list == nullptr) return host;
        const char* domain = psl_registrable_domain(list, host.c_str());
        return domain ? std::string(domain) : std::string();
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_known;
};

DomainCache& domainCache() {
    static DomainCache cache;
    return cache;
}

}  // namespace

// A compiled pattern with a match limit, so that one that backtracks without
// end gives up on an address instead of hanging the table.
struct Target::Pattern {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    // Owns both pointers, so a Pattern must not be copied by value; parse passes it on in a
    // shared_ptr. Both free functions accept null.
    ~Pattern() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

// Returns a view into url with its letter case kept, valid only as long as url's text is. Without
// "://" it is empty. After the scheme, "Shop.example.:8080/x" gives "Shop.example".
std::string_view Target::hostPart(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') ++end;
    rest = rest.substr(0, end);
    // User information goes before the port is looked for, since it may contain a colon itself.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // An IPv6 host keeps its brackets; its inner colons must not be taken for the start of a port.
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        return close == std::string_view::npos ? std::string_view() : rest.substr(0, close + 1);
    }
    rest = rest.substr(0, rest.find(':'));
    while (rest.ends_with('.')) rest.remove_suffix(1);
    return rest;
}

namespace {

// Lowers only a, so b must already be lower case, as parse stores hosts and domains. This compares
// without building a string.
bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
    return true;
}

}  // namespace

std::string hostOf(std::string_view url) { return lower(Target::hostPart(url)); }

std::string registrableDomain(const std::string& host) { return domainCache().domainOf(host); }

std::optional<Target> Target::parse(std::string_view given, std::string& error) {
    const std::string_view text = trimmed(given);
    Target target;
    target.m_text = std::string(text);
    if (text.empty()) {
        error = "a target cannot be empty";
        return std::nullopt;
    }
    // The two markers are tested before "://", so a pattern that contains "://" is still read as a
    // pattern.
    if (text.starts_with("re:")) {
        target.m_kind = Kind::Regex;
        target.m_value = std::string(text.substr(3));
        int code = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_MATCH_INVALID_UTF lets addresses with broken UTF-8 be searched instead of ending
        // in an error.
        pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(target.m_value.data()), target.m_value.size(),
                                             PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
        if (compiled == nullptr) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(code, message, sizeof message);
            error = "the pattern of target \"" + target.m_text + "\" is refused at offset " + std::to_string(offset) +
                    ": " + reinterpret_cast<const char*>(message);
            return std::nullopt;
        }
        // The result can be ignored: without JIT support pcre2_match uses its interpreter.
        pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
        auto pattern = std::make_shared<Pattern>();
        pattern->code = compiled;
        pattern->context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(pattern->context, 1000000);
        target.m_pattern = std::move(pattern);
        return target;
    }
    if (text.starts_with("host:")) {
        target.m_kind = Kind::Host;
        target.m_value = lower(trimmed(text.substr(5)));
        while (target.m_value.ends_with('.')) target.m_value.pop_back();
        if (target.m_value.empty() || target.m_value.find_first_of("/ ") != std::string::npos) {
            error = "\"" + target.m_text + "\" names no host";
            return std::nullopt;
        }
        return target;
    }
    if (text.find("://") != std::string_view::npos) {
        target.m_kind = Kind::Prefix;
        // Kept in the case given, because matches compares prefixes byte for byte.
        target.m_value = std::string(text);
        if (hostOf(text).empty()) {
            error = "the address \"" + target.m_text + "\" names no host";
            return std::nullopt;
        }
        return target;
    }
    target.m_kind = Kind::Domain;
    target.m_value = lower(text);
    while (target.m_value.ends_with('.')) target.m_value.pop_back();
    if (target.m_value.empty() || target.m_value.find_first_of("/ :?#@") != std::string::npos) {
        error = "\"" + target.m_text + "\" is not a domain, a host:NAME, an address or an re:PATTERN";
        return std::nullopt;
    }
    // Three outcomes: empty for a public suffix, a shorter name for a host within a site, or the
    // same name, which alone is accepted.
    const std::string domain = registrableDomain(target.m_value);
    if (domain.empty()) {
        error = "\"" + target.m_text + "\" is a public suffix, shared by many sites; name one site under it";
        return std::nullopt;
    }
    if (domain != target.m_value) {
        error = "\"" + target.m_text + "\" is a host of the site " + domain + "; give " + domain +
                " for the whole site or host:" + target.m_value + " for that host";
        return std::nullopt;
    }
    return target;
}

// host must be the hostPart of the same url; the Host and Domain kinds look at nothing else.
bool Target::matches(std::string_view url, std::string_view host) const {
    switch (m_kind) {
    case Kind::Prefix: return url.starts_with(m_value);
    case Kind::Host: return sameLetters(host, m_value);
    case Kind::Domain: {
        // Only hosts ending in the domain can belong to it; the list is asked
        // for those alone.
        if (host.size() < m_value.size() || !sameLetters(host.substr(host.size() - m_value.size()), m_value))
            return false;
        if (host.size() == m_value.size()) return true;
        // The dot keeps "myexample.com" from counting as part of "example.com".
        if (host[host.size() - m_value.size() - 1] != '.') return false;
        // A longer public suffix may lie below the domain, and hosts under it are separate sites,
        // so the list decides.
        return registrableDomain(lower(host)) == m_value;
    }
    case Kind::Regex: {
        // Match data is made for each call, so concurrent calls do not share a result buffer.
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(m_pattern->code, nullptr);
        const int rc = pcre2_match(m_pattern->code, reinterpret_cast<PCRE2_SPTR>(url.data()), url.size(), 0, 0, data,
                                   m_pattern->context);
        pcre2_match_data_free(data);
        // Negative codes cover both no match and errors such as reaching the match limit; either
        // way the address does not belong.
        return rc >= 0;
    }
    }
    return false;
}

}  // namespace ranks
