/*
 * Drives HttpRequest against small local servers and checks both what reached the wire and what
 * the object reports afterwards. Many tests request an echo path whose response body is the
 * received request, so the request line, headers and body can be read back and compared. Within a
 * test the order is open, then headers, credentials or cookie text for that request, then send,
 * then the response accessors; the next open discards the earlier headers and response. The shared
 * servers start on first use and live until the program ends, so their counters keep growing and
 * tests compare differences. The process-wide cookie store is shared too and is emptied before
 * each test.
 */
#include "support/HttpRequest.h"

#include "support/CookieStore.h"
#include "support/Encoding.h"
#include "tests/common/LocalServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace support;
using namespace support::literals;
using namespace std::chrono_literals;

namespace {

// One server of each kind per test program.
LocalServer& httpServer() {
    // A function-local static is built on the first call and destroyed at program exit, so the
    // returned reference stays valid for the whole run.
    static LocalServer server;
    return server;
}
// A second port on the same address. It separates rules that depend on the port, such as
// connection reuse, from rules that depend on the host alone, such as the cookie jar.
LocalServer& otherHttpServer() {
    static LocalServer server;
    return server;
}
// Started only when a test first asks for it. The fixture checks the plain server alone, so a test
// that uses this one asserts ready() itself.
LocalServer& httpsServer() {
    static LocalServer server(LocalServer::Https);
    return server;
}

// The leading "0" makes an empty body parse as 0, where std::stoi would throw on an empty string;
// a body of "12" becomes "012" and still gives 12, because stoi reads base 10 by default.
int finished(const std::string& tag) {
    HttpRequest request;
    request.open("GET", httpServer().url("/finished?tag=" + percentEncode(tag)));
    request.send();
    return std::stoi("0" + request.responseText());
}

// The count runs since the server started, so callers take it before and after and subtract. The
// query goes through its own HttpRequest and leaves the session and response of the object under
// test alone.
int hits(const std::string& path) {
    HttpRequest request;
    request.open("GET", httpServer().url("/hits?path=" + percentEncode(path)));
    request.send();
    return std::stoi("0" + request.responseText());
}

// GET of `url`; the body, or "(failed)".
std::string get(HttpRequest& request, const std::string& url) {
    // The short circuit keeps send from running after a failed open. The marker text tells a
    // failure from a successful response with an empty body.
    if (!request.open("GET", url) || !request.send()) return "(failed)";
    return request.responseText();
}

// libcurl calls this whenever it needs a new socket, so the counter equals the number of
// connections attempted. It has to return a real socket for the connection to go ahead, and the
// int behind the pointer must outlive the transfers.
curl_socket_t countingOpenSocket(void* counter, curlsocktype, curl_sockaddr* address) {
    ++*static_cast<int*>(counter);
    return socket(address->family, address->socktype, address->protocol);
}

class HttpRequestTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so tests do not run against a
    // server that never started. The store outlives single tests, and without the clear a cookie
    // saved by one would be sent by a later one.
    void SetUp() override {
        ASSERT_TRUE(httpServer().ready());
        CookieStore::instance().clear();
    }
};

}  // namespace

TEST_F(HttpRequestTest, OpenTurnsUrlIntoRequestLine) {
    const std::string hostPort = httpServer().hostPort();
    struct Row {
        std::string method, url, requestLine;
    };
    // An empty method means GET, a lower-case one goes out in upper case, and a URL without a
    // scheme is taken as http. In the last row the expected path holds the UTF-8 bytes of the
    // characters, three escapes for each, with %20 for the space.
    const std::vector<Row> rows = {
        {"", hostPort + "/echo/json/list", "GET /echo/json/list HTTP/1.1"},
        {"post", "http://" + hostPort + "/echo?a=1&b=2", "POST /echo?a=1&b=2 HTTP/1.1"},
        {"PUT", "http://" + hostPort + "/echo/new?x", "PUT /echo/new?x HTTP/1.1"},
        {"GET", "http://" + hostPort, "GET / HTTP/1.1"},  // no path: "/"
        {"GET", "http://" + hostPort + "/echo/中文 页"_gbk, "GET /echo/%E4%B8%AD%E6%96%87%20%E9%A1%B5 HTTP/1.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        HttpRequest request;
        ASSERT_TRUE(request.open(row.method, row.url));
        ASSERT_TRUE(request.send());
        EXPECT_EQ(requestLine(request.responseText()), row.requestLine);
    }

    // The URL given to open, with "http://" put in front, is the default Referer.
    HttpRequest request;
    ASSERT_TRUE(request.open("", hostPort + "/echo/json/list"));
    ASSERT_TRUE(request.setReferer());
    ASSERT_TRUE(request.send());
    EXPECT_EQ(echoedHeader(request.responseText(), "Referer"), "http://" + hostPort + "/echo/json/list");
}

TEST_F(HttpRequestTest, OpenRejectsUnusableUrlsAndMethods) {
    HttpRequest request;
    // Each URL fails for its own reason: no host, a port above 65535, an IPv6 bracket that is not
    // closed, and a space in the host.
    for (const char* url : {"https://", "http://127.0.0.1:99999/", "http://[::1/x", "http://a b/"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(request.open("GET", url));
        // A send after a failed open must fail as well, otherwise it could go out with the target
        // of some earlier request.
        EXPECT_FALSE(request.send());
    }
    EXPECT_FALSE(request.open("GE T", httpServer().url("/echo")));
    // A line break inside the method would end the request line early and put an extra header into
    // the request.
    EXPECT_FALSE(request.open("GET\r\nX: 1", httpServer().url("/echo")));
    // Without a session nothing opens.
    request.closeAll();
    // closeAll drops the session as well as the request, so even setTimeouts has nothing to act
    // on. Only after reset, which sets up a session again, does open succeed.
    EXPECT_FALSE(request.open("GET", httpServer().url("/echo")));
    EXPECT_FALSE(request.setTimeouts());
    request.reset();
    EXPECT_TRUE(request.open("GET", httpServer().url("/echo")));
}

TEST_F(HttpRequestTest, DefaultHeadersAreAddedOnlyWhenMissing) {
    HttpRequest request;
    ASSERT_TRUE(request.open("POST", httpServer().url("/echo")));
    // Set before send, so that the default Accept finds the header already present and stays out.
    ASSERT_TRUE(request.setAccept("text/html"));
    ASSERT_TRUE(request.send("a=1&b=2"));
    const std::string echo = request.responseText();
    EXPECT_EQ(echoedHeader(echo, "Accept"), "text/html");  // the caller's value stays
    EXPECT_EQ(echoedHeader(echo, "Accept-Language"), "zh-cn");
    EXPECT_EQ(echoedHeader(echo, "Cache-Control"), "no-cache");
    EXPECT_EQ(echoedHeader(echo, "Content-Type"), "application/x-www-form-urlencoded");
    // "a=1&b=2" is 7 bytes.
    EXPECT_EQ(echoedHeader(echo, "Content-Length"), "7");
    EXPECT_EQ(echoedHeader(echo, "User-Agent"), HttpRequest::kDefaultAgent);
    // libcurl can add "Expect: 100-continue" by itself to requests with a body and then wait for
    // the server's go-ahead; it must not show up here.
    EXPECT_EQ(echoedHeader(echo, "Expect"), "(none)");
    // The blank line ends the headers, so this checks that the body is exactly the text given to
    // send, with nothing after it.
    EXPECT_TRUE(echo.ends_with("\r\n\r\na=1&b=2"));

    // Without default headers only what was set goes out: no Accept from libcurl.
    HttpRequest bare;
    bare.useDefaultHeaders(false);
    ASSERT_TRUE(bare.open("GET", httpServer().url("/echo")));
    ASSERT_TRUE(bare.send());
    EXPECT_EQ(echoedHeader(bare.responseText(), "Accept"), "(none)");
    EXPECT_EQ(echoedHeader(bare.responseText(), "Cache-Control"), "(none)");

    // A GET with a body is still a GET, with the form content type.
    HttpRequest getWithBody;
    ASSERT_TRUE(getWithBody.open("GET", httpServer().url("/echo")));
    // Giving libcurl a body normally turns the request into a POST, so the method has to be kept
    // explicitly.
    ASSERT_TRUE(getWithBody.send("q=1"));
    EXPECT_EQ(requestLine(getWithBody.responseText()), "GET /echo HTTP/1.1");
    EXPECT_EQ(echoedHeader(getWithBody.responseText(), "Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpRequestTest, HeaderFlagsAddReplaceCoalesceAndRemove) {
    HttpRequest request;
    EXPECT_FALSE(request.setHeader("X-A", "1"));  // no request yet
    ASSERT_TRUE(request.open("GET", httpServer().url("/echo")));
    // Names match without regard to case: "1" under X-A is replaced by "2" under x-a, and the
    // later add-if-new is refused because the name exists. X-B starts as "1" and is joined with
    // "2" to give "1, 2".
    EXPECT_TRUE(request.setHeader("X-A", "1"));
    EXPECT_TRUE(request.setHeader("x-a", "2"));                   // add and replace
    EXPECT_FALSE(request.setHeader("X-A", "3", HeaderAddIfNew));  // exists
    EXPECT_TRUE(request.setHeader("X-B", "1", HeaderAddIfNew));
    EXPECT_TRUE(request.setHeader("X-B", "2", HeaderCoalesceWithComma));
    EXPECT_FALSE(request.setHeader("X-C", "1", HeaderReplace));  // nothing to replace
    EXPECT_TRUE(request.setHeader("X-D", "gone"));
    EXPECT_TRUE(request.removeHeader("X-D"));
    // The second removal returns false because the first one left nothing to remove.
    EXPECT_FALSE(request.removeHeader("X-D"));
    EXPECT_FALSE(request.setHeader("", "1"));
    // A CR LF in the value would start a new header line. The whole call is refused, so neither
    // X-E nor X-Injected is added.
    EXPECT_FALSE(request.setHeader("X-E", "1\r\nX-Injected: 1"));
    EXPECT_FALSE(request.setHeader("X E", "1"));
    EXPECT_TRUE(request.setClientAddress("10.1.2.3"));
    // The refused call leaves the address set just before in place, which the loop over the four
    // header names below confirms.
    EXPECT_FALSE(request.setClientAddress("10.1.2.3\r\nX-Injected: 1"));
    EXPECT_TRUE(request.setAjax());
    ASSERT_TRUE(request.send());
    const std::string echo = request.responseText();
    EXPECT_EQ(echoedHeader(echo, "X-A"), "2");
    // Searches the raw text, so an old line left beside the new one would be noticed even if the
    // header lookup found only the new value.
    EXPECT_EQ(echo.find("X-A: 1"), std::string::npos);
    EXPECT_EQ(echoedHeader(echo, "X-B"), "1, 2");
    EXPECT_EQ(echoedHeader(echo, "X-C"), "(none)");
    EXPECT_EQ(echoedHeader(echo, "X-D"), "(none)");
    EXPECT_EQ(echoedHeader(echo, "X-Injected"), "(none)");
    for (const char* name : {"X-Forwarded-For", "CLIENT_IP", "VIA", "REMOTE_ADDR"})
        EXPECT_EQ(echoedHeader(echo, name), "10.1.2.3");
    EXPECT_EQ(echoedHeader(echo, "x-requested-with"), "XMLHttpRequest");
    // Headers belong to one request: the next open starts without them.
    ASSERT_TRUE(request.open("GET", httpServer().url("/echo")));
    ASSERT_TRUE(request.send());
    EXPECT_EQ(echoedHeader(request.responseText(), "X-A"), "(none)");
}

TEST_F(HttpRequestTest, OneConnectionReusedWhileHostAndPortStay) {
    ASSERT_TRUE(otherHttpServer().ready());
    HttpRequest request;
    // The server names the TCP connection in each response, so equal values mean the same
    // connection was used. EXPECT is needed here because gtest's ASSERT macros return without a
    // value and do not compile in a lambda that returns one.
    auto connectionOf = [&](const LocalServer& server) {
        EXPECT_TRUE(request.open("GET", server.url("/echo")));
        EXPECT_TRUE(request.send());
        return request.responseHeader("X-Connection");
    };
    const std::string first = connectionOf(httpServer());
    // Without this check a missing header would make the equality checks below pass by comparing
    // empty strings.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(connectionOf(httpServer()), first);  // same host and port: same TCP connection
    EXPECT_EQ(connectionOf(httpServer()), first);
    connectionOf(otherHttpServer());               // another port: a connection there
    EXPECT_NE(connectionOf(httpServer()), first);  // and the old one was given up
}

TEST_F(HttpRequestTest, ResponseAccessors) {
    HttpRequest request;
    EXPECT_EQ(request.statusCode(), 0);
    ASSERT_TRUE(request.open("GET", httpServer().url("/utf8")));
    ASSERT_TRUE(request.send());
    EXPECT_EQ(request.statusCode(), 200);
    EXPECT_EQ(request.statusText(), "OK");
    // Header lookup ignores case, and a header that is not there gives an empty string.
    EXPECT_EQ(request.responseHeader("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(request.responseHeader("Missing"), "");
    EXPECT_EQ(request.responseTextUtf8(), "<html><body>中文网页：软件与网络，欢迎光临。</body></html>"_gbk);
    const std::string raw = request.responseHeaderText();
    // The raw header text begins with the status line and includes the blank line that ends the
    // headers.
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;

    // No Content-Length: the whole chunked body; Content-Length 0: nothing.
    ASSERT_TRUE(request.open("GET", httpServer().url("/chunked")));
    ASSERT_TRUE(request.send());
    // 200 times 200 is 40,000 bytes. The size shows that every piece was joined, and the next
    // check that the first one is at the front.
    EXPECT_EQ(request.responseBytes().size(), 200u * 200u);
    EXPECT_TRUE(request.responseBytes().starts_with("chunk 000 chunk 000"));
    ASSERT_TRUE(request.open("GET", httpServer().url("/empty")));
    ASSERT_TRUE(request.send());
    // With an empty body only the status tells success from failure, since a failed send leaves it
    // at 0.
    EXPECT_EQ(request.statusCode(), 200);
    EXPECT_EQ(request.responseBytes(), "");

    // A new open discards the response.
    ASSERT_TRUE(request.open("GET", httpServer().url("/utf8")));
    EXPECT_EQ(request.statusCode(), 0);
    EXPECT_EQ(request.responseHeaderText(), "");
}

TEST_F(HttpRequestTest, HttpsVerifiesCertificatesUnlessTrustedOrIgnored) {
    LocalServer& tls = httpsServer();
    ASSERT_TRUE(tls.ready());
    HttpRequest request;
    EXPECT_EQ(get(request, tls.url("/echo")), "(failed)");  // self-signed: rejected by default
    // Trusting the server's own certificate is enough for the same object to get through after its
    // earlier failure; no new object is needed.
    request.setCaFile(tls.certFile());
    EXPECT_EQ(requestLine(get(request, tls.url("/echo"))), "GET /echo HTTP/1.1");

    HttpRequest ignoring;
    EXPECT_FALSE(ignoring.ignoreCertificateErrors());
    ignoring.setIgnoreCertificateErrors(true);
    EXPECT_EQ(requestLine(get(ignoring, tls.url("/echo"))), "GET /echo HTTP/1.1");
    EXPECT_EQ(requestLine(get(ignoring, tls.url("/echo"))), "GET /echo HTTP/1.1");  // not only the first request
    // Defaults bring verification back. The next get must fail although this object has just
    // talked to the same server, so a connection opened while errors were ignored must not be used
    // again.
    ignoring.resetDefaults();
    EXPECT_EQ(get(ignoring, tls.url("/echo/again")), "(failed)");
}

TEST_F(HttpRequestTest, RedirectChainFollowedInEveryCookieMode) {
    // Mode 0 leaves redirects to libcurl, while in modes 1 and 2 the object follows them itself,
    // so the same chain is run through both paths.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        HttpRequest request;
        request.setCookieMode(mode);
        EXPECT_EQ(get(request, httpServer().url("/redirect/4")), "end of chain");
        EXPECT_EQ(request.statusCode(), 200);

        HttpRequest notFollowing;
        notFollowing.setCookieMode(mode);
        notFollowing.setFollowRedirects(false);
        EXPECT_EQ(get(notFollowing, httpServer().url("/redirect/4")), "moved");
        EXPECT_EQ(notFollowing.statusCode(), 302);
        // Each hop counts down by one, so the first answer to /redirect/4 points to /redirect/3.
        // location returns the header as sent, without resolving it.
        EXPECT_EQ(notFollowing.location(), "/redirect/3");
    }
}

TEST_F(HttpRequestTest, AutomaticRedirectsKeepOrChangeTheMethod) {
    ASSERT_TRUE(otherHttpServer().ready());
    struct Row {
        int status;
        std::string target;  // where the redirect points
        std::string requestLine, body;
        bool identityKept;  // Authorization and Cookie headers still sent
    };
    // 302 and 303 turn the POST into a GET and drop the body, while 307 and 308 repeat both. The
    // last two rows lead to another port and to another host name; either one counts as a
    // different origin, so Authorization and Cookie are withheld even though the POST and its body
    // are sent again.
    const std::vector<Row> rows = {
        {302, "/echo/next", "GET /echo/next HTTP/1.1", "", true},
        {303, "/echo/next", "GET /echo/next HTTP/1.1", "", true},
        {307, "/echo/next", "POST /echo/next HTTP/1.1", "a=1", true},
        {308, "/echo/next", "POST /echo/next HTTP/1.1", "a=1", true},
        {307, otherHttpServer().url("/echo/next"), "POST /echo/next HTTP/1.1", "a=1", false},
        {307, httpServer().localhostUrl("/echo/next"), "POST /echo/next HTTP/1.1", "a=1", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.target);
        HttpRequest request;
        // The target is encoded so that an address with its own "://" and port survives as one
        // query value.
        ASSERT_TRUE(request.open("POST", httpServer().url("/location?status=" + std::to_string(row.status) +
                                                          "&to=" + percentEncode(row.target))));
        ASSERT_TRUE(request.setHeader("Authorization", "Bearer t"));
        ASSERT_TRUE(request.setHeader("Cookie", "k=v"));
        ASSERT_TRUE(request.setHeader("X-Custom", "1"));
        ASSERT_TRUE(request.send("a=1"));
        const std::string echo = request.responseText();
        EXPECT_EQ(requestLine(echo), row.requestLine);
        // In the GET rows the expected body is empty, so the echo has to end right after the blank
        // line.
        EXPECT_TRUE(echo.ends_with("\r\n\r\n" + row.body)) << echo;
        // Ordinary headers go along to another origin too; only the ones that carry identity are
        // held back.
        EXPECT_EQ(echoedHeader(echo, "X-Custom"), "1");
        EXPECT_EQ(echoedHeader(echo, "Authorization"), row.identityKept ? "Bearer t" : "(none)");
        EXPECT_EQ(echoedHeader(echo, "Cookie"), row.identityKept ? "k=v" : "(none)");
    }
}

TEST_F(HttpRequestTest, RedirectLoopIsCut) {
    // Cookie modes: the object follows at most 20 redirects in a row.
    HttpRequest request;
    request.setCookieMode(CookieModeJar);
    int before = hits("/loop");
    ASSERT_TRUE(request.open("GET", httpServer().url("/loop")));
    EXPECT_TRUE(request.send());
    // 21 is the first request plus the 20 followed redirects. The last 302 is then kept as the
    // response and send still reports success, unlike in mode 0 below.
    EXPECT_EQ(hits("/loop") - before, 21);
    EXPECT_EQ(request.statusCode(), 302);
    // The count starts again with the next send.
    EXPECT_EQ(get(request, httpServer().url("/redirect/3")), "end of chain");

    // Mode 0: libcurl gives up after its limit, and the send fails.
    HttpRequest session;
    before = hits("/loop");
    ASSERT_TRUE(session.open("GET", httpServer().url("/loop")));
    EXPECT_FALSE(session.send());
    // 11 is the first request plus 10 followed redirects.
    EXPECT_EQ(hits("/loop") - before, 11);
}

TEST_F(HttpRequestTest, StatusOutsideRedirectsIsNotFollowed) {
    HttpRequest request;
    request.setCookieMode(CookieModeJar);
    // A 201 may carry a Location header that names the created resource. The header alone must not
    // start a redirect; the status has to call for one.
    EXPECT_EQ(get(request, httpServer().url("/location?status=201&to=/redirect/0")), "see location");
    EXPECT_EQ(request.statusCode(), 201);
}

TEST_F(HttpRequestTest, LocationResolvesAgainstTheRequest) {
    struct Row {
        std::string path, to, resolved;
    };
    const std::string http = "http://" + httpServer().hostPort();
    // A leading "/" replaces the whole path, and a plain name replaces the last segment, so "c"
    // against /location/a/b gives /location/a/c. A full URL is recognised in any letter case and
    // stays as written, and "//" borrows only the scheme. In the last row the slash belongs to the
    // query and must not be taken for part of the path.
    const std::vector<Row> rows = {
        {"/location/a/b", "/next", http + "/next"},
        {"/location/a/b", "c", http + "/location/a/c"},
        {"/location/a/b", "http://elsewhere/x", "http://elsewhere/x"},
        {"/location/a/b", "HTTPS://elsewhere/x", "HTTPS://elsewhere/x"},
        {"/location/a/b", "//elsewhere/y", "http://elsewhere/y"},
        {"/location", "c?d=/e", http + "/c?d=/e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.to);
        HttpRequest request;
        // With following on, the object would go to the target and the response holding the
        // Location header would be gone.
        request.setFollowRedirects(false);
        // The blanks around the target are there on purpose, to show that location trims them.
        ASSERT_TRUE(request.open("GET", httpServer().url(row.path + "?to=" + percentEncode(" " + row.to + " "))));
        ASSERT_TRUE(request.send());
        EXPECT_EQ(request.location(), row.to);  // trimmed
        EXPECT_EQ(request.location(true), row.resolved);
    }

    // Over https with a non-default port.
    LocalServer& tls = httpsServer();
    ASSERT_TRUE(tls.ready());
    HttpRequest request;
    request.setCaFile(tls.certFile());
    request.setFollowRedirects(false);
    // Both expected values keep the port from hostPort; resolving to the bare host would lead to
    // another server.
    for (const auto& [to, resolved] : std::vector<std::pair<std::string, std::string>>{
             {"/next", "https://" + tls.hostPort() + "/next"}, {"c", "https://" + tls.hostPort() + "/location/a/c"}}) {
        ASSERT_TRUE(request.open("GET", tls.url("/location/a/b?to=" + percentEncode(to))));
        ASSERT_TRUE(request.send());
        EXPECT_EQ(request.location(true), resolved);
    }
    // With no request there is nothing to resolve against, and the result is empty.
    EXPECT_EQ(HttpRequest().location(true), "");
}

TEST_F(HttpRequestTest, SetCookiesMergeIntoJar) {
    const std::string path = setCookiePath({"a=1; path=/", "b=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT", "c=3"});
    // The second argument of send decides what a deletion does to the jar. Starting from "a=0;
    // b=2", the response sets a and c and deletes b: without keep the jar becomes "a=1; c=3", with
    // keep the old b=2 stays and "deleted" is not stored as its value.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        HttpRequest request;
        request.setCookieMode(CookieModeJar);
        request.jarCookies("a=0; b=2");
        ASSERT_TRUE(request.open("GET", httpServer().url(path)));
        ASSERT_TRUE(request.send({}, keep));
        // The list leaves out deletions, while asking for b by name still returns the text the
        // server sent.
        EXPECT_EQ(request.responseCookies(), "a=1; c=3");
        EXPECT_EQ(request.responseCookie("a"), "1");
        // Lookup among the response cookies ignores case, unlike lookup in the jar.
        EXPECT_EQ(request.responseCookie("C"), "3");
        EXPECT_EQ(request.responseCookie("b"), "deleted");
        EXPECT_EQ(request.responseCookie("x"), "");
        EXPECT_EQ(request.jarCookies(), keep ? "a=1; b=2; c=3" : "a=1; c=3");
        // The jar goes out with the next request.
        EXPECT_EQ(echoedHeader(get(request, httpServer().url("/echo")), "Cookie"), request.jarCookies());
    }
}

TEST_F(HttpRequestTest, CookiesCollectedAlongOwnRedirects) {
    HttpRequest request;
    request.setCookieMode(CookieModeJar);
    // The path built for setting cookies already ends where another query parameter can follow, so
    // "to=" is appended without a separator. The cookie of the first hop has to be in the jar
    // before the second request is built.
    const std::string echo = get(request, httpServer().url(setCookiePath({"hop=1"}) + "to=" + percentEncode("/echo")));
    EXPECT_EQ(echoedHeader(echo, "Cookie"), "hop=1");
    EXPECT_EQ(request.jarCookies(), "hop=1");
}

TEST_F(HttpRequestTest, JarCookiesStayWithTheirHostAndPath) {
    // 127.0.0.1 and localhost reach the same server but are two hosts.
    HttpRequest request;
    request.setCookieMode(CookieModeJar);
    request.jarCookies("given=1");  // no request yet: for the host of the next one
    ASSERT_NE(get(request, httpServer().url(setCookiePath({"a=1", "p=2; path=/echo/in"}))), "(failed)");
    // jarCookies lists what would go to the URL of the current request, so p is stored but missing
    // here: its path is /echo/in.
    EXPECT_EQ(request.jarCookies(), "given=1; a=1");

    struct Row {
        std::string url, cookie;
    };
    // Cookies with a longer path come first, which is why p precedes given and a for /echo/in/x.
    const std::vector<Row> rows = {
        {httpServer().url("/echo"), "given=1; a=1"},      {httpServer().url("/echo/in/x"), "p=2; given=1; a=1"},
        {otherHttpServer().url("/echo"), "given=1; a=1"},  // cookies know hosts, not ports
        {httpServer().localhostUrl("/echo"), "(none)"},   {httpServer().localhostUrl("/echo/in/x"), "(none)"},
    };
    for (const Row& row : rows) EXPECT_EQ(echoedHeader(get(request, row.url), "Cookie"), row.cookie) << row.url;
    // The last row left a localhost URL as the current request, and none of the stored cookies
    // belongs to that host.
    EXPECT_EQ(request.jarCookies(), "");  // nothing for localhost

    // A redirect to the other host takes none along, and what that host sets
    // stays there.
    const std::string echo =
        get(request, httpServer().url(setCookiePath({"r=3"}) + "to=" +
                                      percentEncode(httpServer().localhostUrl(setCookiePath({"l=4"}) + "to=%2Fecho"))));
    EXPECT_EQ(echoedHeader(echo, "Cookie"), "l=4");
    EXPECT_EQ(echoedHeader(get(request, httpServer().url("/echo")), "Cookie"), "given=1; a=1; r=3");
    EXPECT_EQ(echoedHeader(get(request, httpServer().localhostUrl("/echo")), "Cookie"), "l=4");

    // Cookie text given with a request open belongs to that request's host.
    ASSERT_TRUE(request.open("GET", httpServer().localhostUrl("/echo")));
    EXPECT_TRUE(request.setCookieHeader("m=5"));
    EXPECT_EQ(request.jarCookies(), "l=4; m=5");
    EXPECT_TRUE(request.removeJarCookies("l"));
    EXPECT_EQ(echoedHeader(get(request, httpServer().url("/echo")), "Cookie"), "given=1; a=1; r=3");
    EXPECT_EQ(echoedHeader(get(request, httpServer().localhostUrl("/echo")), "Cookie"), "m=5");
}

TEST_F(HttpRequestTest, JarAlgorithms) {
    HttpRequest request;
    EXPECT_EQ(request.jarCookies(), "");
    EXPECT_TRUE(request.mergeJarCookies("a=1; b=2"));
    EXPECT_EQ(request.jarCookies(), "a=1; b=2");
    EXPECT_EQ(request.jarCookie("a"), "1");
    // With true the result is the whole "name=value" pair instead of the value.
    EXPECT_EQ(request.jarCookie("a", true), "a=1");
    EXPECT_EQ(request.jarCookie("A"), "");  // names keep their case
    // b is replaced where it stands, d is appended, and "junk" is skipped because it has no "=".
    // The merge succeeds if at least one pair was usable, so the text with none returns false.
    EXPECT_TRUE(request.mergeJarCookies("b=3;  d=4; junk"));
    EXPECT_EQ(request.jarCookies(), "a=1; b=3; d=4");
    EXPECT_FALSE(request.mergeJarCookies("junk; ;"));
    EXPECT_TRUE(request.removeJarCookies("a"));
    EXPECT_EQ(request.jarCookies(), "b=3; d=4");
    // Only the names count: d is removed although its value differs, and the unknown name does no
    // harm as long as another one matched.
    EXPECT_TRUE(request.removeJarCookies("d=whatever; missing"));
    EXPECT_EQ(request.jarCookies(), "b=3");
    EXPECT_FALSE(request.removeJarCookies("missing"));

    // A name that begins another name finds only its own entry.
    request.jarCookies("ab=2; a=1");
    EXPECT_EQ(request.jarCookie("a"), "1");

    // Replacing the jar normalises the text.
    struct Row {
        std::string text, cookies;
    };
    for (const Row& row : std::vector<Row>{{"x=1", "x=1"}, {"; x=1; ", "x=1"}, {"x=1;", "x=1"}, {"", ""}}) {
        // The call returns the text as it was passed in; the tidied form shows only when the jar
        // is read back.
        EXPECT_EQ(request.jarCookies(row.text), row.text);
        EXPECT_EQ(request.jarCookies(), row.cookies) << row.text;
    }
    request.resetDefaults();
    EXPECT_EQ(request.jarCookies(), "");
}

TEST_F(HttpRequestTest, SystemCookieModeUsesTheProcessStore) {
    HttpRequest request;
    request.setCookieMode(CookieModeSystem);
    ASSERT_TRUE(request.open("GET", httpServer().url(setCookiePath({"s=1; path=/", "t=2; path=/"}))));
    ASSERT_TRUE(request.send());
    // Read directly from the store, so this proves the cookies left the object. Their path is "/",
    // hence they apply to any path on the host.
    EXPECT_EQ(CookieStore::instance().cookiesFor(httpServer().url("/anything")), "s=1; t=2");
    EXPECT_EQ(echoedHeader(get(request, httpServer().url("/echo")), "Cookie"), "s=1; t=2");

    // A deletion removes the stored cookie; keep leaves it.
    ASSERT_TRUE(request.open("GET", httpServer().url(setCookiePath({"s=deleted"}))));
    // true keeps stored cookies despite a deletion. The old value must survive as it was, so
    // "deleted" is not saved in its place either.
    ASSERT_TRUE(request.send({}, true));
    EXPECT_EQ(CookieStore::instance().cookiesFor(httpServer().url("/")), "s=1; t=2");
    ASSERT_TRUE(request.open("GET", httpServer().url(setCookiePath({"s=deleted"}))));
    ASSERT_TRUE(request.send());
    EXPECT_EQ(CookieStore::instance().cookiesFor(httpServer().url("/")), "t=2");

    // setCookieHeader stores for the current URL in this mode.
    ASSERT_TRUE(request.open("GET", httpServer().url("/echo")));
    // "junk" has no "=" and is skipped; the call still succeeds because u was stored.
    EXPECT_TRUE(request.setCookieHeader("u=3; junk"));
    EXPECT_EQ(CookieStore::instance().cookiesFor(httpServer().url("/echo")), "t=2; u=3");
}

TEST_F(HttpRequestTest, SessionCookiesUnlessTheRequestSetsItsOwn) {
    HttpRequest request;  // mode 0
    ASSERT_NE(get(request, httpServer().url(setCookiePath({"m=0; path=/"}))), "(failed)");
    EXPECT_EQ(echoedHeader(get(request, httpServer().url("/echo")), "Cookie"), "m=0");

    // A request with its own cookie text sends that alone and stores nothing.
    ASSERT_TRUE(request.open("GET", httpServer().url(setCookiePath({"n=1; path=/"}) + "to=%2Fecho")));
    // The cookie text replaces the session's cookies for this request: m=0 is not sent, x=1 also
    // follows the redirect to /echo, and n=1 from the first hop is neither added nor remembered.
    // The plain get afterwards is back to m=0 alone.
    ASSERT_TRUE(request.setCookieHeader("x=1"));
    ASSERT_TRUE(request.send());
    EXPECT_EQ(echoedHeader(request.responseText(), "Cookie"), "x=1");
    EXPECT_EQ(echoedHeader(get(request, httpServer().url("/echo")), "Cookie"), "m=0");

    // A copy carries the session's cookies in a session of its own.
    HttpRequest copy = request;
    // A libcurl handle carries one transfer together with its settings and cookies, so two objects
    // sharing one would disturb each other.
    EXPECT_NE(copy.sessionHandle(), request.sessionHandle());
    EXPECT_EQ(copy.responseText(), request.responseText());
    EXPECT_EQ(echoedHeader(get(copy, httpServer().url("/echo")), "Cookie"), "m=0");
}

TEST_F(HttpRequestTest, SettingsAndTheirFailureValues) {
    HttpRequest request;
    // An unknown mode returns 1 but does not switch: the next call still fails as it does in mode
    // 0. Calling without an argument does switch to mode 1, after which the same text is accepted.
    EXPECT_EQ(request.setCookieMode(5), 1);
    EXPECT_FALSE(request.setCookieHeader("a=1"));  // mode 0 and no request
    EXPECT_EQ(request.setCookieMode(), 1);
    EXPECT_TRUE(request.setCookieHeader("a=1"));  // mode 1: into the jar
    EXPECT_EQ(request.jarCookies(), "a=1");
    // -1 and 0 are accepted as time-outs; anything that fails here is below that, such as -2.
    EXPECT_FALSE(request.setTimeouts(-2));
    EXPECT_TRUE(request.setTimeouts(-1, 0, 5000, 5000));
    // The first argument picks the level: 0 is the session, 1 the connection, 2 the request. The
    // session exists from construction, the other two only after open.
    EXPECT_FALSE(request.setOption(2, OptionDisableFeature, DisableCookies));  // no request yet
    EXPECT_FALSE(request.setOption(1, OptionConnectTimeout, 1000));            // no connection yet
    EXPECT_TRUE(request.setOption(0, OptionConnectTimeout, 1000));
    EXPECT_FALSE(request.setOption(0, 12345, 1));
    EXPECT_FALSE(request.setOption(0, OptionConnectTimeout, 1000, 2));
    // Credentials belong to a request, so they are refused before open.
    EXPECT_FALSE(request.setCredentials("u", "p"));
    ASSERT_TRUE(request.open("GET", httpServer().url("/echo")));
    EXPECT_TRUE(request.setCredentials("u", "p"));
    // The refused call does not disturb the accepted credentials, which still go out as Basic.
    EXPECT_FALSE(request.setCredentials("u", "p", 0, 4));
    ASSERT_TRUE(request.send());
    EXPECT_EQ(echoedHeader(request.responseText(), "Authorization"), "Basic dTpw");
}

TEST_F(HttpRequestTest, BodyLargerThanTheLimitFailsTheSend) {
    HttpRequest fresh;
    EXPECT_EQ(fresh.maxBodySize(), 64u * 1024 * 1024);
    fresh.setMaxBodySize(5);
    // resetDefaults restores the size limit too, not just headers and cookies.
    fresh.resetDefaults();
    EXPECT_EQ(fresh.maxBodySize(), HttpRequest::kDefaultMaxBodySize);

    constexpr std::size_t kLimit = 1000;
    struct Row {
        std::string name, path;
        bool accepted;
    };
    // The limit is inclusive: 1000 bytes pass and 1001 fail. A chunked response announces no
    // length, so there the excess can be noticed only by counting bytes as they arrive, while the
    // other kind can be refused from its Content-Length.
    const std::vector<Row> rows = {
        {"exactly the limit", sizedPath(kLimit), true},
        {"exactly the limit, chunked", sizedPath(kLimit, true), true},
        {"announced one byte more", sizedPath(kLimit + 1), false},
        {"one byte more, not announced", sizedPath(kLimit + 1, true), false},
        {"far more, not announced", sizedPath(64 * 1024 * 1024, true), false},
    };
    for (int mode : {0, 1, 2}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + ", cookie mode " + std::to_string(mode));
            // In mode 2 an accepted row leaves its cookie in the process store, and without this
            // clear the "(none)" check of a later row would find it.
            CookieStore::instance().clear();
            HttpRequest request;
            request.setCookieMode(mode);
            request.setMaxBodySize(kLimit);
            ASSERT_TRUE(request.open("GET", httpServer().url(row.path + "&c=" + percentEncode("sized=1; path=/"))));
            // Two retries are allowed, yet an oversized body still ends in false.
            EXPECT_EQ(request.send({}, false, 2), row.accepted);
            if (row.accepted) {
                EXPECT_EQ(request.statusCode(), 200);
                EXPECT_EQ(request.responseBytes(), std::string(kLimit, 'x'));
            } else {
                // Nothing of the refused response is kept or handed on.
                EXPECT_EQ(request.statusCode(), 0);
                EXPECT_EQ(request.responseBytes().size(), 0u);
                EXPECT_EQ(request.responseHeaderText(), "");
                EXPECT_EQ(request.responseCookies(), "");
                // The refused response carried a cookie too. It must not be in the session, the
                // jar or the store, whichever the mode uses. The get also shows that the object
                // still works after the failure.
                EXPECT_EQ(echoedHeader(get(request, httpServer().url("/echo")), "Cookie"), "(none)");
            }
        }
    }

    // The transfer ends at the limit: the server never gets to send the rest.
    HttpRequest request;
    request.setMaxBodySize(kLimit);
    // The size is far beyond what socket buffers hold. A small response could be sent completely
    // before the client stops reading and would then count as finished.
    ASSERT_TRUE(request.open("GET", httpServer().url(sizedPath(64 * 1024 * 1024, true, "request object"))));
    EXPECT_FALSE(request.send());
    EXPECT_EQ(finished("request object"), 0);

    // 0: no limit.
    request.setMaxBodySize(0);
    ASSERT_TRUE(request.open("GET", httpServer().url(sizedPath(100000, true))));
    ASSERT_TRUE(request.send());
    EXPECT_EQ(request.responseBytes().size(), 100000u);
}

TEST_F(HttpRequestTest, RetriesOnlyConnectionFailures) {
    struct Row {
        std::string name;
        std::string url;
        int retries;
        int attempts;
    };
    LocalServer& tls = httpsServer();
    ASSERT_TRUE(tls.ready());
    const std::string refused = "http://127.0.0.1:" + std::to_string(LocalServer::unusedPort()) + "/";
    // Attempts are the retries plus the first try: 2 retries give 3 connections when the port
    // refuses or the server closes without answering. A rejected certificate would be rejected
    // again, so it stays at 1 in spite of the 2 retries allowed.
    const std::vector<Row> rows = {
        {"refused, two retries", refused, 2, 3},
        {"refused, no retry", refused, 0, 1},
        {"closed without answer", httpServer().url("/drop"), 2, 3},
        {"certificate rejected", tls.url("/echo"), 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest request;
        int opened = 0;
        // Set straight on the libcurl handle before open, so the count relies on open leaving such
        // options in place.
        curl_easy_setopt(request.sessionHandle(), CURLOPT_OPENSOCKETFUNCTION, &countingOpenSocket);
        curl_easy_setopt(request.sessionHandle(), CURLOPT_OPENSOCKETDATA, &opened);
        ASSERT_TRUE(request.open("GET", row.url));
        EXPECT_FALSE(request.send({}, false, row.retries));
        EXPECT_EQ(opened, row.attempts);
        EXPECT_EQ(request.statusCode(), 0);
    }
}

TEST_F(HttpRequestTest, ReceiveTimeoutEndsASilentServer) {
    HttpRequest request;
    // One second for each of the four time-outs, given in milliseconds.
    ASSERT_TRUE(request.setTimeouts(1000, 1000, 1000, 1000));
    const int before = hits("/hang");
    ASSERT_TRUE(request.open("GET", httpServer().url("/hang")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request.send({}, false, 2));  // a time-out is not retried
    // The bound is generous so that a slow machine does not fail the test. Three attempts of one
    // second would fit in it as well, so the hit count below is what proves that there was no
    // retry.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(hits("/hang") - before, 1);
}

TEST_F(HttpRequestTest, ProxyWithCredentials) {
    LocalServer proxy(LocalServer::Proxy, "user:secret");
    LocalServer& tls = httpsServer();
    ASSERT_TRUE(proxy.ready());
    ASSERT_TRUE(tls.ready());
    // Reads the log with a fresh object that has no proxy set, so the reading itself does not pass
    // through the proxy and change the log.
    auto proxyLog = [&] {
        HttpRequest reader;
        return get(reader, proxy.url("/proxy-log"));
    };

    HttpRequest request;
    ASSERT_TRUE(request.setProxy(proxy.hostPort(), "user", "secret"));
    EXPECT_EQ(requestLine(get(request, httpServer().url("/echo/via-proxy"))), "GET /echo/via-proxy HTTP/1.1");
    // For plain http the proxy receives the full URL in the request line, while the server behind
    // it sees only the path.
    EXPECT_NE(proxyLog().find("GET " + httpServer().url("/echo/via-proxy")), std::string::npos);

    request.setCaFile(tls.certFile());
    EXPECT_EQ(requestLine(get(request, tls.url("/echo/tunnel"))), "GET /echo/tunnel HTTP/1.1");
    // For https the proxy is asked only to open a tunnel to host and port; the GET inside is
    // encrypted and the certificate is still checked, hence the CA file above.
    EXPECT_NE(proxyLog().find("CONNECT " + tls.hostPort()), std::string::npos);

    HttpRequest wrongPassword;
    ASSERT_TRUE(wrongPassword.setProxy(proxy.hostPort(), "user", "wrong"));
    ASSERT_TRUE(wrongPassword.open("GET", httpServer().url("/echo/denied")));
    // A 407 is a complete response from the proxy, so send succeeds and only the status shows the
    // refusal.
    EXPECT_TRUE(wrongPassword.send());
    EXPECT_EQ(wrongPassword.statusCode(), 407);
    EXPECT_NE(proxyLog().find("DENIED GET " + httpServer().url("/echo/denied")), std::string::npos);

    // Without a proxy the request goes direct.
    ASSERT_TRUE(request.setProxy(""));
    // Taken before the direct request, so an unchanged log afterwards shows that the proxy was not
    // involved.
    const std::string before = proxyLog();
    EXPECT_EQ(requestLine(get(request, httpServer().url("/echo/direct"))), "GET /echo/direct HTTP/1.1");
    EXPECT_EQ(proxyLog(), before);
}
