/*
 * Tests fetching against local servers whose echo paths send the request back as the body, so a
 * test reads the headers that went out from the text that came in. fetchUrl leaves the transfer to
 * a worker and waits for it until a time-out or a stop request; fetchAll does this for a list of
 * addresses, and one test calls fetchWorker directly. The fixture's tests share long-lived servers
 * and one process-wide cookie store. The store is therefore cleared before each of them, and each
 * ends by waiting for leftover workers, so that none runs on into the next test.
 */
#include "tools/WebFetch.h"

#include "support/CookieStore.h"
#include "support/Encoding.h"
#include "support/ThreadTasks.h"
#include "tests/common/LocalServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace tools;
using namespace support::literals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Created on first use and kept until the process exits, so state the server gathers, such as the
// peak read from /slow-most, carries over from test to test.
LocalServer& httpServer() {
    static LocalServer server;
    return server;
}
// A second server has a port of its own, which makes it another origin although the machine is the
// same.
LocalServer& otherHttpServer() {
    static LocalServer server;
    return server;
}

const std::string kDefaultAccept =
    "image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// Abandoned workers end on their own; wait (boundedly) until they have.
bool workersFinish(Clock::duration within = 10s) {
    // A steady clock keeps the limit right when the system time is changed.
    const auto deadline = Clock::now() + within;
    while (fetchWorkersRunning() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // The count is read again, so the answer reflects the workers and not which loop condition
    // ended the wait.
    return fetchWorkersRunning() == 0;
}

class WebFetchTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override {
        ASSERT_TRUE(httpServer().ready());
        support::CookieStore::instance().clear();
    }
    // Waits up to 10 s for workers left behind by a time-out or a stop. One that outlives this
    // fails the test that started it.
    void TearDown() override { EXPECT_TRUE(workersFinish()); }
};

}  // namespace

// Needs no server, so it stays outside the fixture and its waiting.
TEST(WebFetchAddress, PartsOfAnAddress) {
    struct Row {
        std::string address, host, path;
        int port;
    };
    // The host is lower-cased while the path keeps its case. A port in the address wins over the
    // scheme's 80 or 443. In the last row the second "://" belongs to the query and must not be
    // mistaken for the scheme's.
    const std::vector<Row> rows = {
        {"http://www.Example.com/a/b?x=1", "www.example.com", "/a/b?x=1", 80},
        {"http://www.example.com", "www.example.com", "/", 80},
        {"http://127.0.0.1:8080/x", "127.0.0.1", "/x", 8080},
        {"https://127.0.0.1:8443/x/y", "127.0.0.1", "/x/y", 8443},
        {"https://secure.example.com/", "secure.example.com", "/", 443},
        {"http://Upper.example.com:81/Path", "upper.example.com", "/Path", 81},
        {"example.com:82/p", "example.com", "/p", 82},
        {"http://a.com/?u=http://b.com/", "a.com", "/?u=http://b.com/", 80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(hostOf(row.address), row.host);
        EXPECT_EQ(pathOf(row.address), row.path);
        EXPECT_EQ(portOf(row.address), row.port);
    }
}

TEST_F(WebFetchTest, DefaultRequestHeaders) {
    // An address without a scheme is fetched over http.
    const std::string address = httpServer().hostPort() + "/echo/default?q=1";
    const std::string echo = fetchUrl(address);
    EXPECT_EQ(requestLine(echo), "GET /echo/default?q=1 HTTP/1.1");
    EXPECT_EQ(echoedHeader(echo, "User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(echoedHeader(echo, "Accept"), kDefaultAccept);
    // By default a page is its own referer, written with the scheme that the given address lacked.
    EXPECT_EQ(echoedHeader(echo, "Referer"), "http://" + address);
    EXPECT_EQ(echoedHeader(echo, "Accept-Language"), "zh-cn");
    EXPECT_EQ(echoedHeader(echo, "Cookie"), "(none)");
    EXPECT_EQ(echoedHeader(echo, "Expect"), "(none)");
    EXPECT_EQ(echoedHeader(echo, "Content-Type"), "(none)");
    // An address of nothing but blanks gives empty bytes.
    EXPECT_EQ(fetchUrl("  \t "), "");
}

// Each row sets only the options it is about. The headers listed are checked one by one, so others
// in the request do not matter.
TEST_F(WebFetchTest, HeadersBuiltFromOptions) {
    struct Row {
        std::string name;
        FetchOptions options;
        std::vector<std::pair<std::string, std::string>> expected;  // header, value or "(none)"
        // The default lets the GET rows leave this out; only the POST rows name their own request
        // line.
        std::string requestLine = "GET /echo HTTP/1.1";
    };
    const std::string url = httpServer().url("/echo");
    // Designated initializers must follow the order in which FetchOptions declares its fields, so
    // reordering that struct stops these rows from compiling. The Content-Length values are plain
    // byte counts: "a=1&b=2" has 7.
    const std::vector<Row> rows = {
        {"RefererNo drops the Referer and the marker",
         {.extraHeaders = "X-A: 1\r\nRefererNo"},
         {{"Referer", "(none)"}, {"X-A", "1"}, {"RefererNo", "(none)"}}},
        {"own agent and referer",
         {.extraHeaders = "User-Agent: Tester/1.0\r\nReferer: http://from/\r\n"},
         {{"User-Agent", "Tester/1.0"}, {"Referer", "http://from/"}, {"Accept", kDefaultAccept}}},
        {"an Accept-Language line counts as Accept",
         {.extraHeaders = "Accept-Language: en\r\n"},
         {{"Accept", "(none)"}, {"Accept-Language", "en"}}},
        {"cookie text", {.cookies = "k=v; l=w"}, {{"Cookie", "k=v; l=w"}}},
        {"POST with a body",
         {.method = FetchPost, .body = "a=1&b=2"},
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "7"}, {"Expect", "(none)"}},
         "POST /echo HTTP/1.1"},
        {"POST with its own content type",
         {.method = FetchPost, .extraHeaders = "Content-Type: text/plain\r\n", .body = "x"},
         {{"Content-Type", "text/plain"}, {"Content-Length", "1"}},
         "POST /echo HTTP/1.1"},
        {"an unknown method is GET and sends no body",
         {.method = 7, .body = "ignored"},
         {{"Content-Length", "(none)"}, {"Content-Type", "(none)"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string echo = fetchUrl(url, row.options);
        EXPECT_EQ(requestLine(echo), row.requestLine);
        for (const auto& [header, value] : row.expected) EXPECT_EQ(echoedHeader(echo, header), value) << header;
        // The echoed request must end with its blank line followed directly by the body. The row
        // with method 7 is left out because its body is never sent.
        if (row.options.method == FetchPost) {
            EXPECT_TRUE(echo.ends_with("\r\n\r\n" + row.options.body));
        }
    }
}

TEST_F(WebFetchTest, RedirectsFollowedUnlessAskedNotTo) {
    std::string headers;
    // The chain counts down from /redirect/3 through 2 and 1 to 0. The returned headers must be
    // those of the last response alone, hence the check that they start with the 200 line.
    EXPECT_EQ(fetchUrl(httpServer().url("/redirect/3"), {.returnedHeaders = &headers}), "end of chain");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
    EXPECT_TRUE(headers.ends_with("\r\n\r\n"));

    // Without following, the 302 itself is the result: its own body and headers come back, with
    // the Location line still readable.
    EXPECT_EQ(fetchUrl(httpServer().url("/redirect/3"), {.returnedHeaders = &headers, .noRedirects = true}), "moved");
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 302")) << headers;
    EXPECT_NE(headers.find("\r\nLocation: /redirect/2\r\n"), std::string::npos);

    // A loop ends with the last redirect's body instead of running on.
    EXPECT_EQ(fetchUrl(httpServer().url("/loop")), "again");

    // After a POST, 302 continues with GET.
    const std::string echo =
        fetchUrl(httpServer().url("/location?to=%2Fecho%2Fafter"), {.method = FetchPost, .body = "a=1"});
    // The server's parameter decodes to /echo/after. The change to GET also drops the body, so no
    // Content-Length may remain.
    EXPECT_EQ(requestLine(echo), "GET /echo/after HTTP/1.1");
    EXPECT_EQ(echoedHeader(echo, "Content-Length"), "(none)");
}

TEST_F(WebFetchTest, ReturnedCookiesAreStoredAndSentBack) {
    std::string cookies;
    fetchUrl(httpServer().url(setCookiePath({"a=1; path=/", "b=2"})), {.returnedCookies = &cookies});
    // The returned text ends every cookie with ';' and has no spaces, unlike the "a=1; b=2" form
    // of a Cookie header.
    EXPECT_EQ(cookies, "a=1;b=2;");
    // The address here has no port although the server uses another one: stored cookies are kept
    // by host, not by port.
    EXPECT_EQ(support::CookieStore::instance().cookiesFor("http://127.0.0.1/"), "a=1; b=2");
    // Without cookie text the stored cookies go along; with it, only the text.
    EXPECT_EQ(echoedHeader(fetchUrl(httpServer().url("/echo")), "Cookie"), "a=1; b=2");
    EXPECT_EQ(echoedHeader(fetchUrl(httpServer().url("/echo"), {.cookies = "x=9"}), "Cookie"), "x=9");

    // Cookies set by a redirect reach the next hop; an expiry in the past deletes.
    support::CookieStore::instance().clear();
    // The path from setCookiePath can take a further parameter, so one response both sets the
    // cookie and redirects to the echo.
    const std::string echo = fetchUrl(httpServer().url(setCookiePath({"hop=1"}) + "to=%2Fecho"));
    EXPECT_EQ(echoedHeader(echo, "Cookie"), "hop=1");
    // The new value x does not matter: the past date removes the stored hop=1, leaving nothing for
    // this host.
    fetchUrl(httpServer().url(setCookiePath({"hop=x; expires=Thu, 01 Jan 1970 00:00:00 GMT"})));
    EXPECT_EQ(support::CookieStore::instance().cookiesFor(httpServer().url("/")), "");
}

TEST_F(WebFetchTest, HeadersLongerThanTheLimitAreNotReturned) {
    // "unset" cannot come from a response, so it tells an output that was emptied from one that
    // was never written.
    std::string headers = "unset";
    std::string cookies = "unset";
    EXPECT_EQ(fetchUrl(httpServer().url("/big-headers"), {.returnedHeaders = &headers, .returnedCookies = &cookies}),
              "big headers");
    EXPECT_EQ(headers, "");
    EXPECT_EQ(cookies, "");
}

TEST_F(WebFetchTest, BodyConversions) {
    // Without a conversion the Big5 bytes arrive unchanged; the test converts them itself only to
    // compare them.
    const std::string big5 = fetchUrl(httpServer().url("/big5"));
    EXPECT_EQ(support::convertCodePage(big5, support::CodePageBig5, support::CodePageUtf8),
              "<html><body>繁體中文網頁：軟體與網路，歡迎光臨。</body></html>");
    // Characters are simplified one by one and words are not replaced: 軟體 becomes 软体, not the 软件
    // found in the UTF-8 page.
    EXPECT_EQ(fetchUrl(httpServer().url("/big5"), {.conversion = FetchBig5ToSimplifiedGbk}),
              "<html><body>繁体中文网页：软体与网路，欢迎光临。</body></html>"_gbk);
    EXPECT_EQ(fetchUrl(httpServer().url("/utf8"), {.conversion = FetchUtf8ToGbk}),
              "<html><body>中文网页：软件与网络，欢迎光临。</body></html>"_gbk);
    // An unknown conversion number leaves the body as received.
    EXPECT_EQ(fetchUrl(httpServer().url("/utf8"), {.conversion = 9}),
              "<html><body>中文网页：软件与网络，欢迎光临。</body></html>");
    EXPECT_EQ(fetchUrl(httpServer().url("/empty")), "");
    // The chunk framing must be gone, leaving exactly 40,000 bytes.
    EXPECT_EQ(fetchUrl(httpServer().url("/chunked")).size(), 200u * 200u);
}

TEST_F(WebFetchTest, FailuresGiveEmptyBytes) {
    // Nothing should be listening on this port, so the connection fails quickly without using up
    // the time-out.
    const std::string refused = "http://127.0.0.1:" + std::to_string(LocalServer::unusedPort()) + "/";
    std::string headers = "unset";
    const auto start = Clock::now();
    EXPECT_EQ(fetchUrl(refused, {.returnedHeaders = &headers}), "");
    // A failed fetch empties the header output, whereas a time-out leaves it untouched.
    EXPECT_EQ(headers, "");
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(fetchUrl(httpServer().url("/drop")), "");
}

TEST_F(WebFetchTest, TimeOutReturnsTheTimeOutText) {
    // The exact GBK bytes of the time-out text.
    const std::string expected =
        "\xB3\xAC\xCA\xB1\xB7\xB5\xBB\xD8\xA3\xAC\xD6\xB8\xB6\xA8\xCD\xF8\xD5\xBE\xB2\xBB\xC4\xDC\xB7\xC3\xCE\xCA"
        "\xA3\xAC\xBB\xF2\xD5\xDF\xC4\xE3\xB5\xC4\xCD\xF8\xC2\xE7\xB3\xF6\xCF\xD6\xCE\xCA\xCC\xE2\xA3\xAC\xC4\xE3"
        "\xBF\xC9\xD2\xD4\xB0\xD1\xB2\xCE\xCA\xFD\xD6\xD0\xB5\xC4\xA3\xA2\xB3\xAC\xCA\xB1\xB7\xB5\xBB\xD8\xA3\xA2"
        "\xB5\xC4\xD6\xB5\xC9\xE8\xD6\xC3\xB3\xA4\xD2\xBB\xD0\xA9\xA1\xA3";
    EXPECT_EQ(fetchTimeoutText(), expected);

    std::string headers = "unset";
    const auto start = Clock::now();
    EXPECT_EQ(fetchUrl(httpServer().url("/hang"), {.timeoutSeconds = 1, .returnedHeaders = &headers}), expected);
    const auto waited = Clock::now() - start;
    // The lower bound shows that the full second was waited, the upper one that the caller did not
    // stay until the hanging transfer ended.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(headers, "unset");  // not touched on time-out

    // The abandoned worker ends by itself and blocks nothing: the next fetch
    // runs at once. A time-out of 0 times out even for a fast server.
    EXPECT_EQ(fetchUrl(httpServer().url("/redirect/0")), "end of chain");
    EXPECT_EQ(fetchUrl(httpServer().url("/redirect/0"), {.timeoutSeconds = 0}), expected);
    // Two workers may be left over here, one from /hang and one from the time-out of 0.
    EXPECT_TRUE(workersFinish());
}

// A thread blocked in fetchUrl must still serve its own task queue. The test posts a task from
// outside and checks that it ran before the fetch returned.
TEST_F(WebFetchTest, CallerKeepsRunningItsTasksWhileWaiting) {
    // currentTaskQueue gives the queue of the thread that calls it, so the caller has to fetch its
    // own and pass it out through this promise.
    std::promise<std::shared_ptr<support::TaskQueue>> queue;
    std::atomic<bool> taskRan{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::atomic<bool> returned{false};
    // Declared after the variables it captures, so that on an early exit the jthread is joined
    // before they are destroyed.
    std::jthread caller = support::startThread([&] {
        queue.set_value(support::currentTaskQueue());
        fetchUrl(httpServer().url("/hang"), {.timeoutSeconds = 1});
        returned = true;
    });
    // get() blocks until the queue has been handed over. The task may be posted shortly before the
    // fetch begins; /hang then leaves about a second in which it can run.
    queue.get_future().get()->post([&] {
        taskRan = true;
        // The caller sets returned only after fetchUrl is done, so reading false here means the
        // task ran before that.
        ranBeforeReturn = !returned.load();
    });
    caller.join();
    EXPECT_TRUE(taskRan);
    EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(WebFetchTest, StopRequestEndsTheWaitAtOnce) {
    std::promise<void> started;
    // These two are plain variables: join() orders the thread's writes before the reads below.
    std::string result = "unset";
    Clock::time_point returnedAt;
    std::jthread caller = support::startThread([&] {
        started.set_value();
        result = fetchUrl(httpServer().url("/hang"));  // a 60 s time-out
        returnedAt = Clock::now();
    });
    started.get_future().wait();
    // started is signalled before the fetch is called, so this pause gives the caller time to be
    // really waiting when the stop comes.
    std::this_thread::sleep_for(200ms);
    const auto stopAt = Clock::now();
    caller.request_stop();
    caller.join();
    // A stop gives empty bytes, not the time-out text, so callers can tell the two apart.
    EXPECT_EQ(result, "");
    EXPECT_LT(returnedAt - stopAt, 2s);
}

TEST_F(WebFetchTest, HttpsIsVerified) {
    LocalServer tls(LocalServer::Https);
    ASSERT_TRUE(tls.ready());
    EXPECT_EQ(fetchUrl(tls.url("/redirect/0")), "");  // self-signed: rejected
    // Naming the server's own certificate as the authority makes the same server acceptable, and
    // the setting must hold through the redirects too.
    EXPECT_EQ(fetchUrl(tls.url("/redirect/2"), {.caFile = tls.certFile()}), "end of chain");
}

TEST_F(WebFetchTest, ThroughAProxy) {
    LocalServer proxy(LocalServer::Proxy);
    LocalServer tls(LocalServer::Https);
    ASSERT_TRUE(proxy.ready());
    ASSERT_TRUE(tls.ready());
    const std::string echo = fetchUrl(httpServer().url("/echo/proxied"), {.proxy = proxy.hostPort()});
    EXPECT_EQ(requestLine(echo), "GET /echo/proxied HTTP/1.1");
    EXPECT_EQ(fetchUrl(tls.url("/redirect/0"), {.proxy = proxy.hostPort(), .caFile = tls.certFile()}), "end of chain");
    // Asked of the proxy directly, without the proxy option, so this request is an ordinary one to
    // its own address.
    const std::string log = fetchUrl(proxy.url("/proxy-log"));
    // Plain http is sent to the proxy with the whole address in the request line. For https the
    // proxy sees only a CONNECT to host and port, and the TLS session runs inside that tunnel.
    EXPECT_NE(log.find("GET " + httpServer().url("/echo/proxied")), std::string::npos) << log;
    EXPECT_NE(log.find("CONNECT " + tls.hostPort()), std::string::npos) << log;

    // Credentials given with the proxy address.
    LocalServer guarded(LocalServer::Proxy, "user:secret");
    ASSERT_TRUE(guarded.ready());
    EXPECT_EQ(requestLine(fetchUrl(httpServer().url("/echo/guarded"), {.proxy = "user:secret@" + guarded.hostPort()})),
              "GET /echo/guarded HTTP/1.1");
    // The same request without credentials is refused by the proxy, and the caller gets empty
    // bytes.
    EXPECT_EQ(fetchUrl(httpServer().url("/echo/guarded"), {.proxy = guarded.hostPort()}), "");
}

// Follows one redirect per row and reads at its target which headers survived. Credentials may go
// on only to the same origin, while an ordinary header such as X-Custom goes everywhere.
TEST_F(WebFetchTest, CredentialsStayWithTheOriginalOrigin) {
    ASSERT_TRUE(otherHttpServer().ready());
    const std::string credentials =
        "Authorization: Bearer t\r\nProxy-Authorization: Basic cDpx\r\nCookie: k=v\r\nX-Custom: 1\r\n";
    struct Row {
        std::string name, target;  // where the redirect leads
        bool sameOrigin;
    };
    const std::vector<Row> rows = {
        {"same origin, relative", "/echo/next", true},
        {"same origin, absolute", httpServer().url("/echo/next"), true},
        {"another port", otherHttpServer().url("/echo/next"), false},
        {"another host name for the same server", httpServer().localhostUrl("/echo/next"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The target is encoded so that its own ':' and '/' stay inside the one parameter.
        const std::string start = httpServer().url("/location?to=" + percentEncode(row.target));
        const std::string echo = fetchUrl(start, {.extraHeaders = credentials});
        EXPECT_EQ(requestLine(echo), "GET /echo/next HTTP/1.1");
        EXPECT_EQ(echoedHeader(echo, "X-Custom"), "1");
        EXPECT_EQ(echoedHeader(echo, "Authorization"), row.sameOrigin ? "Bearer t" : "(none)");
        EXPECT_EQ(echoedHeader(echo, "Proxy-Authorization"), row.sameOrigin ? "Basic cDpx" : "(none)");
        EXPECT_EQ(echoedHeader(echo, "Cookie"), row.sameOrigin ? "k=v" : "(none)");
        // The cookie text option likewise.
        EXPECT_EQ(echoedHeader(fetchUrl(start, {.cookies = "c=1"}), "Cookie"), row.sameOrigin ? "c=1" : "(none)");
    }

    // Stored cookies are still chosen by each hop's own address.
    support::CookieStore::instance().setCookie("http://localhost/", "own", "1; path=/");
    const std::string echo =
        fetchUrl(httpServer().url("/location?to=" + percentEncode(httpServer().localhostUrl("/echo/next"))));
    EXPECT_EQ(echoedHeader(echo, "Cookie"), "own=1");
}

TEST_F(WebFetchTest, CookiesOfTheLastHopBelongToItsHost) {
    // With cookie text given, the final response's cookies are stored for the
    // host that sent them, not for the address the fetch began with.
    const std::string elsewhere = httpServer().localhostUrl(setCookiePath({"planted=1; path=/"}));
    std::string cookies;
    fetchUrl(httpServer().url("/location?to=" + percentEncode(elsewhere)),
             {.cookies = "c=1", .returnedCookies = &cookies});
    EXPECT_EQ(cookies, "planted=1;");
    EXPECT_EQ(support::CookieStore::instance().cookiesFor("http://127.0.0.1/"), "");
    EXPECT_EQ(support::CookieStore::instance().cookiesFor("http://localhost/"), "planted=1");
}

TEST_F(WebFetchTest, BodyLargerThanTheLimitGivesEmptyBytes) {
    EXPECT_EQ(kMaxFetchBodyBytes, 32u * 1024 * 1024);
    struct Row {
        std::string name, path;
        bool accepted;
    };
    // The limit itself, 33,554,432 bytes, is still accepted and one byte more is not. Oversize is
    // tried both ways because an announced length can be refused beforehand, while an unannounced
    // one shows only as the bytes are counted.
    const std::vector<Row> rows = {
        {"exactly the limit", sizedPath(kMaxFetchBodyBytes), true},
        {"announced one byte more", sizedPath(kMaxFetchBodyBytes + 1), false},
        {"one byte more, not announced", sizedPath(kMaxFetchBodyBytes + 1, true), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        support::CookieStore::instance().clear();
        std::string headers = "unset";
        std::string cookies = "unset";
        // The path already carries a query, so the cookie is added with '&'. Each response sets
        // one, to show whether a refused response leaves a trace in the store.
        const std::string body = fetchUrl(httpServer().url(row.path + "&c=" + percentEncode("sized=1; path=/")),
                                          {.returnedHeaders = &headers, .returnedCookies = &cookies});
        if (row.accepted) {
            // Sizes are compared, not contents, so a failure does not print 32 MB of text.
            EXPECT_EQ(body.size(), kMaxFetchBodyBytes);
            EXPECT_EQ(cookies, "sized=1;");
        } else {
            // Nothing of the refused response is kept or handed on.
            EXPECT_EQ(body.size(), 0u);
            EXPECT_EQ(headers, "");
            EXPECT_EQ(cookies, "");
            EXPECT_EQ(support::CookieStore::instance().cookiesFor(httpServer().url("/")), "");
        }
    }
}

// Calls the worker on the test's own thread with a small limit, to show that the transfer is
// broken off and not merely discarded once complete.
TEST_F(WebFetchTest, WorkerEndsTheTransferAtItsLimit) {
    FetchRecord record;
    // The 64 MB come without an announced length, so the limit can take effect only during the
    // transfer. The tag lets the server be asked about this one response afterwards.
    record.address = httpServer().url(sizedPath(64 * 1024 * 1024, true, "fetch worker"));
    record.maxBodyBytes = 1000;
    fetchWorker(record);
    EXPECT_EQ(record.responseBody.size(), 0u);
    EXPECT_EQ(record.responseHeaders, "");
    // The server never got to send the rest.
    EXPECT_EQ(fetchUrl(httpServer().url("/finished?tag=" + percentEncode("fetch worker"))), "0");

    // The record is reused with its limit still 1000, so a body of exactly 1000 bytes must pass
    // and the earlier refusal must not affect it.
    record.address = httpServer().url(sizedPath(1000, true));
    fetchWorker(record);
    EXPECT_EQ(record.responseBody, std::string(1000, 'x'));
}

// fetchAll: bodies in the order of the addresses, never more requests at once
// than allowed, each request with its own time-out, and a stop that ends every
// pending request at once.
TEST_F(WebFetchTest, FetchAllKeepsOrderAndItsLimit) {
    // The server outlives each test, so its peak count has to be reset before this one.
    fetchUrl(httpServer().url("/slow-most?reset=1"));
    std::vector<std::string> addresses;
    for (int i = 0; i < 12; ++i) addresses.push_back(httpServer().url("/slow?ms=300&id=" + std::to_string(i)));
    // After both insertions, index 5 is the hanging address and 7 the empty one. The slow ids 0 to
    // 4 lie at 0 to 4, id 5 at 6, and ids 6 to 11 at 8 to 13.
    addresses.insert(addresses.begin() + 5, httpServer().url("/hang"));
    addresses.insert(addresses.begin() + 7, "");
    FetchOptions options;
    // Far above the 300 ms of a slow reply, so only /hang times out. It holds one of the four
    // places for the full 2 s while the others carry on.
    options.timeoutSeconds = 2;
    const auto bodies = fetchAll(addresses, options, 4);
    ASSERT_EQ(bodies.size(), addresses.size());
    // Counts only the slow replies, so the two special positions do not shift the expected ids.
    int id = 0;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (i == 5)
            EXPECT_EQ(bodies[i], fetchTimeoutText());
        else if (i == 7)
            EXPECT_EQ(bodies[i], "");
        else
            EXPECT_EQ(bodies[i], "slow " + std::to_string(id++)) << i;
    }
    // Exactly 4 shows both that the limit held and that it was used: the first four addresses are
    // slow ones and can overlap before /hang takes a place.
    EXPECT_EQ(fetchUrl(httpServer().url("/slow-most")), "4");
}

TEST_F(WebFetchTest, FetchAllEndsAtOnceOnAStop) {
    // Six addresses with eight allowed at once, so none has to queue and the stop must end six
    // requests that are already waiting.
    std::vector<std::string> addresses(6, httpServer().url("/hang"));
    std::vector<std::string> bodies;
    std::atomic<bool> returned{false};
    auto thread = support::startThread([&] {
        bodies = fetchAll(addresses, {}, 8);
        returned = true;
    });
    // Gives the requests time to get under way before the stop.
    std::this_thread::sleep_for(300ms);
    const auto stopped = Clock::now();
    thread.request_stop();
    thread.join();
    EXPECT_TRUE(returned);
    EXPECT_LT(Clock::now() - stopped, 2s);
    // Even after a stop there is one entry per address, each of them empty.
    EXPECT_EQ(bodies, std::vector<std::string>(6));
}
