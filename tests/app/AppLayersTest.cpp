// The application's folders are layers: the window and the command line over
// launching, launching over the job, the job over export. No file includes
// one of a layer above its own (or, for the window and the command line, the
// other one beside it).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#ifndef COLLECTOR_SOURCE_DIR
#error "COLLECTOR_SOURCE_DIR must name the source tree"
#endif

TEST(AppLayers, IncludesRunDownward) {
    const std::map<std::string, int> level = {{"export", 0}, {"job", 1}, {"launch", 2}, {"window", 3}, {"cli", 3}};
    const std::regex include(R"re(#include "app/(\w+)/)re");
    int files = 0;
    for (const auto& [folder, own] : level) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(COLLECTOR_SOURCE_DIR) + "/app/" + folder)) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            ++files;
            for (std::sregex_iterator it(source.begin(), source.end(), include), end; it != end; ++it) {
                const std::string other = (*it)[1];
                ASSERT_TRUE(level.count(other)) << entry.path() << " includes from app/" << other;
                if (other == folder) continue;
                EXPECT_LT(level.at(other), own) << entry.path() << " includes from app/" << other;
            }
        }
    }
    EXPECT_GT(files, 20);
}
