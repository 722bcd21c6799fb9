// Notifications are a library of their own: nothing in notify/ includes the
// application, the window toolkit, the browser client or the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#ifndef COLLECTOR_SOURCE_DIR
#error "COLLECTOR_SOURCE_DIR must name the source tree"
#endif

TEST(NotifyLayer, IncludesOnlyItselfAndSupport) {
    const std::regex include(R"re(#include "(\w+)/)re");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(COLLECTOR_SOURCE_DIR) + "/notify")) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        ++files;
        for (std::sregex_iterator it(source.begin(), source.end(), include), end; it != end; ++it) {
            const std::string folder = (*it)[1];
            EXPECT_TRUE(folder == "notify" || folder == "support") << entry.path() << " includes from " << folder;
        }
    }
    EXPECT_GT(files, 5);
}
