#include "store/TitleSet.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

TEST(TitleSet, FindsEveryTextItWasGivenAcrossGrowth) {
    store::TitleSet set;
    std::unordered_set<std::string> reference;
    // Texts that share long prefixes, an empty one, one longer than a
    // storage block, and repeats.
    std::vector<std::string> texts = {"", std::string(300 * 1024, 'x'), std::string(300 * 1024, 'x') + "y"};
    for (int i = 0; i < 50'000; ++i) texts.push_back("标题 标题 标题 " + std::to_string(i % 30'000));
    for (const std::string& text : texts) {
        EXPECT_EQ(set.insert(text), reference.insert(text).second) << text.substr(0, 40);
    }
    EXPECT_EQ(set.size(), reference.size());
    for (const std::string& text : reference) EXPECT_TRUE(set.contains(text)) << text.substr(0, 40);
    EXPECT_FALSE(set.contains("标题 标题 标题 30000"));
    EXPECT_FALSE(set.contains(std::string(300 * 1024, 'x') + "z"));
}

// Titles are kept as the page has them, but the window's table shows an ASCII
// comma full-width: two titles that differ only there are one title.
TEST(TitleSet, AnAsciiCommaIsTheSameAsAFullWidthOne) {
    store::TitleSet set;
    EXPECT_TRUE(set.insert("a,b"));
    EXPECT_FALSE(set.insert("a，b"));
    EXPECT_TRUE(set.contains("a，b"));
    EXPECT_TRUE(set.insert("a, b"));
    EXPECT_TRUE(set.insert("a.b"));
    EXPECT_EQ(set.size(), 3u);
}
