#include "support/LazyLibrary.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstring>
#include <thread>
#include <vector>

using support::LazyLibrary;

TEST(LazyLibrary, FindsTheFunctionsOfALibraryOpenedOnFirstUse) {
    LazyLibrary libc("libc.so.6");
    auto* length = libc.function<std::size_t(const char*)>("strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("seven!!"), 7u);
    EXPECT_EQ(libc.function("no_such_function_here"), nullptr);
    EXPECT_EQ(libc.error(), "");
}

TEST(LazyLibrary, AMissingLibraryGivesNoFunctionsAndSaysWhy) {
    LazyLibrary missing("libno-such-library.so.7");
    // Asked from several threads at once, it is looked for once.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_EQ(missing.function("anything"), nullptr); });
    threads.clear();
    EXPECT_NE(missing.error().find("libno-such-library.so.7"), std::string::npos) << missing.error();
}

// The program's libcurl calls go through forwarders to the library opened
// on the first call; options of each kind of value arrive as they were
// given.
TEST(LazyLibrary, CurlCallsReachLibcurlWithTheirValues) {
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_URL, "file:///dev/null"), CURLE_OK);                 // a text
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L), CURLE_OK);                       // a long
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);  // an off_t
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "file"), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
    char* url = nullptr;
    ASSERT_EQ(curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
    EXPECT_STREQ(url, "file:///dev/null");
    // Values the library refuses are refused: they arrived as given.
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, 999L), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{-1}), CURLE_BAD_FUNCTION_ARGUMENT);
    curl_easy_cleanup(handle);
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
}
