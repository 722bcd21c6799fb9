#include "app/job/SearchSite.h"

#include <cstdlib>

namespace app {
namespace {

std::string_view afterScheme(std::string_view address) {
    if (address.starts_with("https://")) return address.substr(8);
    if (address.starts_with("http://")) return address.substr(7);
    return {};
}

}  // namespace

bool isUsableSiteRoot(std::string_view root) {
    const std::string_view rest = afterScheme(root);
    if (rest.empty() || !root.ends_with('/')) return false;
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;  // no host
    for (unsigned char c : root)
        if (c <= ' ' || c >= 0x7F || c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == '`')
            return false;
    return true;
}

const std::string& searchSiteRoot() {
    static const std::string root = [] {
        const char* given = std::getenv("SEARCH_SITE_ROOT");
        if (given && isUsableSiteRoot(given)) return std::string(given);
        return std::string("https://www.sogou.com/");
    }();
    return root;
}

std::string startPageAddress() {
    const std::string_view rest = afterScheme(searchSiteRoot());
    return "http://" + std::string(rest.substr(0, rest.find('/'))) + "/";
}

}  // namespace app
