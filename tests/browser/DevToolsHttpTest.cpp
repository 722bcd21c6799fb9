// The DevTools endpoint exchange against a local server that answers with
// bodies of a chosen size, as a squatter on the DevTools port could.

#include "browser/DevToolsHttp.h"

#include "tests/common/LocalServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace browser;

TEST(DevToolsHttp, BodyLargerThanTheLimitGivesEmptyText) {
    LocalServer server;
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(kDevToolsMaxBodySize, 8u * 1024 * 1024);
    struct Row {
        std::string name, path;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"exactly the limit", sizedPath(kDevToolsMaxBodySize), true},
        {"announced one byte more", sizedPath(kDevToolsMaxBodySize + 1), false},
        {"one byte more, not announced", sizedPath(kDevToolsMaxBodySize + 1, true), false},
        {"far more, not announced", sizedPath(64 * 1024 * 1024, true, "devtools"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = devToolsRequest("GET", server.url(row.path));
        EXPECT_EQ(body.size(), row.accepted ? kDevToolsMaxBodySize : 0u);
    }
    // The transfer ended at the limit: the server never got to send the rest.
    EXPECT_EQ(devToolsRequest("GET", server.url("/finished?tag=devtools")), "0");
}
