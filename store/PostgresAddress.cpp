#include "store/PostgresAddress.h"

#include <algorithm>
#include <string_view>

namespace store {
namespace {

// Where an address's parts lie, as libpq reads them.
struct AddressParts {
    std::size_t passwordBegin = std::string::npos;  // the user information's password, when any
    std::size_t passwordEnd = std::string::npos;
    std::size_t queryBegin = std::string::npos;  // after the "?", when any
};

AddressParts partsOf(const std::string& address) {
    AddressParts parts;
    const std::size_t scheme = address.find("://");
    if (scheme == std::string::npos) return parts;
    const std::size_t start = scheme + 3;
    std::size_t rest = start;
    const std::size_t at = address.find_first_of("@/", start);
    if (at != std::string::npos && address[at] == '@') {
        const std::size_t colon = address.find(':', start);
        if (colon < at) {
            parts.passwordBegin = colon + 1;
            parts.passwordEnd = at;
        }
        rest = at + 1;
    }
    const std::size_t question = address.find('?', rest);
    if (question != std::string::npos) parts.queryBegin = question + 1;
    return parts;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes `text` as libpq does; false when libpq refuses it (a "%"
// without two hex digits, or %00).
bool percentDecode(std::string_view text, std::string& decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return false;
        decoded += c;
        i += 2;
    }
    return true;
}

// Calls `each(begin, end, key, value)` for every "key=value" of the query
// from `begin`: begin and end bound the whole parameter, the key is decoded
// (empty when it cannot be), the value as written.
template <typename Each>
void forEachParameter(const std::string& address, std::size_t begin, Each&& each) {
    while (begin <= address.size()) {
        std::size_t end = address.find('&', begin);
        if (end == std::string::npos) end = address.size();
        const std::string_view parameter(address.data() + begin, end - begin);
        const std::size_t equals = parameter.find('=');
        std::string key;
        if (!percentDecode(parameter.substr(0, equals), key)) key.clear();
        each(begin, end, key, equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1));
        begin = end + 1;
    }
}

}  // namespace

bool isPostgresAddress(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string withoutPassword(const std::string& address) {
    const AddressParts parts = partsOf(address);
    std::string shown;
    if (parts.passwordBegin != std::string::npos) {
        // "user:password@" becomes "user@".
        shown = address.substr(0, parts.passwordBegin - 1) + address.substr(parts.passwordEnd);
    } else {
        shown = address;
    }
    const AddressParts shownParts = partsOf(shown);
    if (shownParts.queryBegin == std::string::npos) return shown;
    std::string query;
    forEachParameter(shown, shownParts.queryBegin,
                     [&](std::size_t begin, std::size_t end, const std::string& key, std::string_view) {
                         if (key == "password") return;
                         if (!query.empty()) query += '&';
                         query.append(shown, begin, end - begin);
                     });
    shown.erase(shownParts.queryBegin - (query.empty() ? 1 : 0));
    return shown + query;
}

std::vector<std::string> passwordsOf(const std::string& address) {
    std::vector<std::string> passwords;
    const auto add = [&](std::string_view written) {
        if (written.empty()) return;
        passwords.emplace_back(written);
        std::string decoded;
        if (percentDecode(written, decoded) && decoded != written) passwords.push_back(std::move(decoded));
    };
    const AddressParts parts = partsOf(address);
    if (parts.passwordBegin != std::string::npos)
        add(std::string_view(address).substr(parts.passwordBegin, parts.passwordEnd - parts.passwordBegin));
    if (parts.queryBegin != std::string::npos)
        forEachParameter(address, parts.queryBegin,
                         [&](std::size_t, std::size_t, const std::string& key, std::string_view value) {
                             if (key == "password") add(value);
                         });
    return passwords;
}

bool isMalformedAuthority(const std::string& address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string::npos) return false;
    const std::string_view rest = std::string_view(address).substr(scheme + 3);
    // libpq ends the user information at the first "@" before any "/": a
    // second "@" before the "/", or an "@" after it in the database name,
    // is a character of a password (or user name) that was not
    // percent-encoded.
    const std::size_t slash = rest.find('/');
    const std::string_view head = rest.substr(0, slash);
    if (head.find('@') != head.rfind('@')) return true;
    if (slash == std::string_view::npos) return false;
    const std::string_view path = rest.substr(slash, rest.find('?', slash) - slash);
    return path.find('@') != std::string_view::npos;
}

std::string passwordProblem(const std::string& address) {
    std::string problem;
    // libpq quotes a password it cannot decode, and a query parameter with a
    // second "=", in its message.
    const auto check = [&](std::string_view written, bool inQuery) {
        std::string decoded;
        if (problem.empty() && (!percentDecode(written, decoded) || (inQuery && written.find('=') != written.npos)))
            problem = "the password in the address is not percent-encoded correctly";
    };
    const AddressParts parts = partsOf(address);
    if (parts.passwordBegin != std::string::npos)
        check(std::string_view(address).substr(parts.passwordBegin, parts.passwordEnd - parts.passwordBegin), false);
    if (parts.queryBegin != std::string::npos)
        forEachParameter(address, parts.queryBegin,
                         [&](std::size_t, std::size_t, const std::string& key, std::string_view value) {
                             if (key == "password") check(value, true);
                         });
    return problem;
}

}  // namespace store
