#pragma once
// The search engine the collector reads: its site root and the addresses
// built from it.

#include <string>
#include <string_view>

namespace app {

// The engine's site root, "https://www.sogou.com/". The environment variable
// SEARCH_SITE_ROOT replaces it when it holds an http or https address that
// ends in "/" (for tests and demonstrations against a local engine); any
// other value is ignored. Read once.
const std::string& searchSiteRoot();

// Whether `root` may serve as the site root: "http://" or "https://", a host,
// a path ending in "/", and none of the characters that would end the quoted
// script text or the command-line argument it is placed in.
bool isUsableSiteRoot(std::string_view root);

// Chromium's start page: the site root's host (with its port) in http form,
// "http://HOST/".
std::string startPageAddress();

}  // namespace app
