// Paused requests answered through the page's handler (real Chromium and a
// scripted server for the exact commands), the built response, and the
// file chooser.

#include "../common/LocalServer.h"
#include "ChromiumFixture.h"
#include "FakeDevTools.h"
#include "browser/Base64Coding.h"
#include "browser/DevToolsSession.h"
#include "browser/EventHandlers.h"
#include "browser/PageSession.h"
#include "support/JsonDoc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace browser;
using testing_support::eventually;
using testing_support::FakeCommand;
using testing_support::FakeConnection;
using testing_support::FakeDevTools;

namespace {

// The params object of a command sent to the scripted server, parsed.
bool paramsOf(const FakeCommand& command, support::JsonDoc& params) {
    // The members are copied with the allocator of params because doc is destroyed on return.
    // False means the command text did not parse, and params is then left untouched.
    support::JsonDoc doc;
    if (!doc.parse(command.text)) return false;
    params.create_document();
    params.copy_from(doc.find_member("params"), params.allocator());
    return true;
}

// The result is a copy of what has arrived so far, so a caller that waits must ask again on each
// try.
std::vector<FakeCommand> commandsOf(const FakeDevTools& server, const std::string& method) {
    std::vector<FakeCommand> out;
    for (auto& c : server.commands())
        if (c.method == method) out.push_back(c);
    return out;
}

// Every answer command the server received for paused requests.
std::vector<FakeCommand> answersOf(const FakeDevTools& server) {
    // Helper commands such as Fetch.getResponseBody are left out, so the count grows by one for
    // each answer to a paused request.
    std::vector<FakeCommand> out;
    for (auto& c : server.commands())
        if (c.method == "Fetch.continueRequest" || c.method == "Fetch.fulfillRequest" ||
            c.method == "Fetch.failRequest")
            out.push_back(c);
    return out;
}

// A JSON object text with one member changed (or added).
std::string withMember(const std::string& json, const std::string& name, const std::string& valueJson) {
    // valueJson has to be JSON itself, so a string needs its own quotes, as in "\"x\"". An
    // existing member is removed first and added anew, which avoids a duplicate name.
    support::JsonDoc doc, value;
    doc.parse(json);
    value.parse(valueJson);
    if (doc.has_member(name)) doc.remove_member(name);
    doc.add_member_null(name, doc.allocator());
    // The copy uses doc's allocator because the result is part of doc, not of value.
    doc.find_member(name).copy_from(value, doc.allocator());
    return doc.to_string();
}

// Binding alone sends nothing; the connection is opened by a later call on the page.
PageSession pageOn(const FakeDevTools& server) {
    PageSession page;
    page.bindWebSocketUrl(server.webSocketUrl());
    return page;
}

void sendEvent(FakeDevTools& server, const std::string& event) {
    // ASSERT_TRUE leaves just this helper when there is no connection. The test itself runs on and
    // then fails at its wait for the answer.
    ASSERT_TRUE(server.withConnection([&](FakeConnection& c) { c.send(event); }));
}

}  // namespace

// ---------------------------------------------------------------- built responses

TEST(BuiltResponse, StatusLinesHeadersAndBodies) {
    struct Row {
        bool requestStage;
        int status;
        const char* headers;
        std::string body;
        bool base64;
        const char* raw;
    };
    // Status 0 at the request stage becomes 200 OK, and a numeric header value is written as text.
    // Status 299 has no phrase, but the space after the number stays. For 418 the base64 body is
    // decoded first, and the given Content-Length of 999 is replaced by the 3 bytes of "tea";
    // where no length was given, none is added.
    const Row rows[] = {
        {true, 0, R"({"Content-Type":"text/plain","X-N":5})", "made up", false,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-N: 5\r\n\r\nmade up"},
        {false, 302, R"({"Location":"/next"})", "", false, "HTTP/1.1 302 Move Temporarily\r\nLocation: /next\r\n\r\n"},
        {false, 299, "{}", "x", false, "HTTP/1.1 299 \r\n\r\nx"},
        {false, 418, R"({"Content-Length":"999"})", base64Encode("tea"), true,
         "HTTP/1.1 418 I'm a teapot\r\nContent-Length: 3\r\n\r\ntea"},
        // Joined repeated headers come apart again.
        {false, 200, R"({"Set-Cookie":"a=1\nb=2"})", "", false,
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rawResponse(buildResponse(row.requestStage, row.status, row.headers, row.body, row.base64)), row.raw)
            << row.raw;
    // 600 has a phrase of its own, while a status without one gives an empty string.
    EXPECT_EQ(reasonPhrase(600), "Unparseable Response Headers");
    EXPECT_EQ(reasonPhrase(208), "");
}

TEST(BuiltResponse, BodyTextOfAUtf8PageIsSentAsUtf8) {
    const std::string gbk = "\xd6\xd0\xce\xc4";  // 中文 in GBK
    // The caller passes body text as GBK bytes. A UTF-8 charset in the content type has them
    // converted, whatever the letter case of the header name or charset; with charset=gbk the same
    // four bytes go out unchanged.
    auto built = buildResponse(true, 0, R"({"content-type":"text/html; charset=UTF-8"})", gbk, false);
    EXPECT_EQ(built.body, "\xe4\xb8\xad\xe6\x96\x87");
    built = buildResponse(true, 0, R"({"Content-Type":"text/html; charset=gbk"})", gbk, false);
    EXPECT_EQ(built.body, gbk);
}

TEST(Base64, RoundTripsAndAcceptsLineBreaks) {
    // The rows cover two, one and no padding characters. The last one is built with an explicit
    // length, since its first byte is zero and would otherwise end the string.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes);
    }
    EXPECT_EQ(base64Decode("Zm9v\r\nYmFy"), "foobar");
    const std::string all = [] {
        std::string s;
        // 7 shares no factor with 256, so i * 7 runs through every byte value once in each 256
        // steps, three times over the 768 bytes.
        for (int i = 0; i < 256 * 3; ++i) s += static_cast<char>(i * 7);
        return s;
    }();
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    // The encoder must not wrap long output, although the decoder accepts line breaks.
    EXPECT_EQ(base64Encode(all).find('\n'), std::string::npos);
}

// ---------------------------------------------------------------- exact answers (scripted server)

TEST(PausedRequest, AnswersAreMappedOntoTheFetchDomain) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    std::mutex mutex;
    std::vector<std::string> seen;  // the documents the handler saw
    // The handler captures this by reference, so one registration serves every row and each row
    // just swaps the function.
    std::function<std::string(const std::string&)> change;
    ASSERT_TRUE(page.onRequestIntercepted(
        [&](std::string& answer, const std::string& user, bool requestStage, const std::string& url,
            const std::string& info) {
            std::lock_guard lock(mutex);
            seen.push_back(user + "|" + (requestStage ? "request" : "response") + "|" + url + "|" + info);
            answer = change(info);
        },
        "mine"));
    // A second registration is kept but not used.
    ASSERT_TRUE(page.onRequestIntercepted([](std::string& a, auto&, bool, auto&, auto&) { a = R"({"mnqqsb":true})"; }));
    // This body reaches the handler as ztnr at the response stage, as the last document checked
    // below shows.
    server.on("Fetch.getResponseBody", [](FakeConnection& c, const FakeCommand& cmd) {
        c.reply(cmd, R"({"body":"original","base64Encoded":false})");
    });
    server.on("Network.getRequestPostData",
              [](FakeConnection& c, const FakeCommand& cmd) { c.reply(cmd, R"({"postData":"a=1"})"); });

    const std::string requestEvent =
        R"({"method":"Fetch.requestPaused","params":{"requestId":"R1","request":{"url":"http://x/a","method":"GET","headers":{"Accept":"*/*"}},"resourceType":"Fetch"}})";
    // The event comes from a child session and has two Set-Cookie headers. Both matter later: the
    // answer must go back to the same session, and the headers must be joined for the handler and
    // separated again in the answer.
    const std::string responseEvent = [](int status) {
        return R"({"method":"Fetch.requestPaused","params":{"requestId":"R2","request":{"url":"http://x/b","method":"GET","headers":{}},"resourceType":"Document","responseStatusCode":)" +
               std::to_string(status) +
               R"(,"responseHeaders":[{"name":"Content-Type","value":"text/plain"},{"name":"Set-Cookie","value":"a=1"},{"name":"Set-Cookie","value":"b=2"}]},"sessionId":"CHILD"})";
    }(302);

    struct Row {
        const char* name;
        std::string event;
        std::function<std::string(const std::string&)> change;
        std::string method;            // the one answer
        std::vector<std::string> has;  // pointer=value texts in its params ("" value: present)
        std::vector<std::string> lacks;
    };
    // The answer is chosen by what the handler changed. A changed qqt continues the request with
    // new headers; a new ztnr or xyt fulfils it; mnqqsb fails it, even with a ztnr beside it. An
    // unchanged document, or one that is not JSON, continues without overrides, so headers and
    // postData must be absent then.
    const Row rows[] = {
        {"unchanged",
         requestEvent,
         [](const std::string& i) { return i; },
         "Fetch.continueRequest",
         {"/requestId=R1"},
         {"headers", "postData"}},
        {"answer not JSON",
         requestEvent,
         [](const std::string&) { return std::string("garbage"); },
         "Fetch.continueRequest",
         {"/requestId=R1"},
         {"headers"}},
        {"failed",
         requestEvent,
         [](const std::string& i) { return withMember(withMember(i, "mnqqsb", "true"), "ztnr", "\"x\""); },
         "Fetch.failRequest",
         {"/requestId=R1", "/errorReason=Failed"},
         {"body"}},
        {"headers changed",
         requestEvent,
         [](const std::string& i) { return withMember(i, "qqt", R"({"Accept":"text/html","X-New":"1"})"); },
         "Fetch.continueRequest",
         {"/headers/0/name=Accept", "/headers/0/value=text/html", "/headers/1/name=X-New"},
         {}},
        {"made-up response",
         requestEvent,
         [](const std::string& i) {
             // No status is given at the request stage, so the response goes out as 200 OK. The
             // plain body is encoded as base64, which Fetch.fulfillRequest requires.
             return withMember(withMember(i, "xyt", R"({"Content-Type":"text/plain"})"), "ztnr", "\"hello\"");
         },
         "Fetch.fulfillRequest",
         {"/responseCode=200", "/responsePhrase=OK", "/responseHeaders/0/value=text/plain",
          "/body=" + base64Encode("hello")},
         {}},
        {"302 body changed",
         responseEvent,
         [](const std::string& i) { return withMember(i, "ztnr", "\"new\""); },
         "Fetch.fulfillRequest",
         {"/responseCode=302", "/responsePhrase=Move Temporarily", "/responseHeaders/0/name=Content-Type",
          "/responseHeaders/1/value=a=1", "/responseHeaders/2/value=b=2", "/body=" + base64Encode("new")},
         {}},
        {"response stage unchanged",
         responseEvent,
         [](const std::string& i) { return i; },
         "Fetch.continueRequest",
         {"/requestId=R2"},
         {"headers", "body"}},
    };
    for (const auto& row : rows) {
        // The function has to be in place before the event is sent, because the handler calls it
        // as soon as the event arrives.
        change = row.change;
        const size_t before = answersOf(server).size();
        sendEvent(server, row.event);
        ASSERT_TRUE(eventually([&] { return answersOf(server).size() == before + 1; })) << row.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no second answer follows
        const auto answers = answersOf(server);
        // The count is compared again after the pause, as the wait above ends at the first answer
        // and would not notice another.
        ASSERT_EQ(answers.size(), before + 1) << row.name;
        const FakeCommand& answer = answers.back();
        EXPECT_EQ(answer.method, row.method) << row.name;
        support::JsonDoc params;
        ASSERT_TRUE(paramsOf(answer, params));
        for (const auto& expect : row.has) {
            // Only the first equals sign separates pointer and value.
            // "/responseHeaders/1/value=a=1" thus expects "a=1", and the padding at the end of a
            // base64 body stays part of the value.
            const auto eq = expect.find('=');
            auto value = params.get_by_pointer(expect.substr(0, eq));
            // Strings are compared without their JSON quotes; other values, such as the number
            // 200, by their JSON text.
            EXPECT_EQ(value.is_string() ? value.get_string() : value.to_string(), expect.substr(eq + 1))
                << row.name << " " << expect << " in " << answer.text;
        }
        for (const auto& member : row.lacks)
            EXPECT_EQ(answer.text.find("\"" + member + "\""), std::string::npos) << row.name << " " << member;
        // A request paused in a child session can be answered only there, so the answer must
        // repeat the event's sessionId.
        if (row.event == responseEvent) {
            EXPECT_EQ(answer.sessionId, "CHILD") << row.name;
        }
    }
    // The handler saw the documents with the user text of the first registration.
    std::lock_guard lock(mutex);
    // One document per row shows that the handler ran once for each event.
    ASSERT_EQ(seen.size(), std::size(rows));
    EXPECT_EQ(seen[0], R"(mine|request|http://x/a|{"qqt":{"Accept":"*/*"},"qqlx":"GET","wjlx":"Fetch"})");
    // The response document has the response headers in xyt, with the two cookies joined by a
    // newline, and the fetched body in ztnr with its isbase64 flag. The request document above has
    // none of these members.
    EXPECT_EQ(
        seen.back(),
        R"(mine|response|http://x/b|{"qqt":{},"qqlx":"GET","wjlx":"Document","xyt":{"Content-Type":"text/plain","Set-Cookie":"a=1\nb=2"},"ztnr":"original","isbase64":false})");
}

TEST(PausedRequest, PostBodyIsFetchedOnceWhenTheEventLacksIt) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    std::atomic<int> calls{0};
    std::string seenInfo;
    ASSERT_TRUE(page.onRequestIntercepted([&](std::string& answer, auto&, bool, auto&, const std::string& info) {
        // The document is stored before the handler returns, and the answer is sent after that.
        // Once the answer is on the server, seenInfo belongs to its event.
        seenInfo = info;
        answer = withMember(info, "postData", "\"b=2\"");
        ++calls;
    }));
    server.on("Network.getRequestPostData",
              [](FakeConnection& c, const FakeCommand& cmd) { c.reply(cmd, R"({"postData":"a=1"})"); });
    sendEvent(
        server,
        R"({"method":"Fetch.requestPaused","params":{"requestId":"P1","networkId":"N1","request":{"url":"http://x/p","method":"POST","headers":{}},"resourceType":"XHR"}})");
    ASSERT_TRUE(eventually([&] { return !answersOf(server).empty(); }));
    const auto fetches = commandsOf(server, "Network.getRequestPostData");
    ASSERT_EQ(fetches.size(), 1u);
    // The body is asked for by the event's networkId, N1, not by the Fetch requestId, P1: Network
    // commands know requests by the former.
    EXPECT_NE(fetches[0].text.find("\"N1\""), std::string::npos);
    EXPECT_NE(seenInfo.find(R"("postData":"a=1")"), std::string::npos) << seenInfo;
    support::JsonDoc params;
    ASSERT_TRUE(paramsOf(answersOf(server)[0], params));
    // The handler works with plain text, but Fetch.continueRequest takes postData as base64, so
    // the changed body is decoded before comparing.
    EXPECT_EQ(base64Decode(params.get_by_pointer("/postData").get_string()), "b=2");

    // A body carried by the event costs no exchange.
    sendEvent(
        server,
        R"({"method":"Fetch.requestPaused","params":{"requestId":"P2","request":{"url":"http://x/p","method":"POST","headers":{},"hasPostData":true,"postDataEntries":[{"bytes":")" +
            base64Encode("c=3") + R"("}]},"resourceType":"XHR"}})");
    // The entry's bytes are base64 in the event and reach the handler decoded, as "c=3". The count
    // of fetches stays at the one made for P1.
    ASSERT_TRUE(eventually([&] { return answersOf(server).size() == 2; }));
    EXPECT_EQ(commandsOf(server, "Network.getRequestPostData").size(), 1u);
    EXPECT_NE(seenInfo.find(R"("postData":"c=3")"), std::string::npos) << seenInfo;
}

TEST(PausedRequest, WithoutAHandlerOrWithAFailingOneTheRequestContinues) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    // sendEvent needs an open connection, and with no handler registered yet nothing else has
    // opened one.
    ASSERT_TRUE(page.connect());
    const std::string event =
        R"({"method":"Fetch.requestPaused","params":{"requestId":"Q","request":{"url":"http://x/","method":"GET","headers":{}},"resourceType":"Image"}})";
    sendEvent(server, event);
    ASSERT_TRUE(eventually([&] { return answersOf(server).size() == 1; }));
    EXPECT_EQ(answersOf(server)[0].method, "Fetch.continueRequest");

    // An exception must not leave the request paused, or the page would wait for it without end.
    // The answer is the same plain continue as without a handler.
    ASSERT_TRUE(
        page.onRequestIntercepted([](std::string&, auto&, bool, auto&, auto&) { throw std::runtime_error("x"); }));
    sendEvent(server, event);
    ASSERT_TRUE(eventually([&] { return answersOf(server).size() == 2; }));
    EXPECT_EQ(answersOf(server)[1].method, "Fetch.continueRequest");

    // A refused fulfilment is followed by a plain continue.
    sessionStores().requestIntercepted.removePage(page.sessionKey());
    ASSERT_TRUE(page.onRequestIntercepted(
        [](std::string& a, auto&, bool, auto&, const std::string& info) { a = withMember(info, "ztnr", "\"x\""); }));
    // An error reply means that the browser did not take the fulfilment and the request is still
    // paused.
    server.on("Fetch.fulfillRequest", [](FakeConnection& c, const FakeCommand& cmd) {
        c.send("{\"id\":" + std::to_string(cmd.id) + R"(,"error":{"code":-32602,"message":"Invalid"}})");
    });
    sendEvent(server, event);
    // Four answers are the two from above, the refused fulfilment and the continue that follows
    // it.
    ASSERT_TRUE(eventually([&] { return answersOf(server).size() == 4; }));
    EXPECT_EQ(answersOf(server)[2].method, "Fetch.fulfillRequest");
    EXPECT_EQ(answersOf(server)[3].method, "Fetch.continueRequest");
}

TEST(PausedRequest, PatternsAreSentAsOneListAndRecorded) {
    FakeDevTools server;
    PageSession page = pageOn(server);
    // Fetch.enable replaces the browser's earlier patterns, so each addition has to send the
    // complete list.
    ASSERT_TRUE(page.addInterceptionPattern("*.js", "Script", InterceptStage::Request));
    ASSERT_TRUE(page.addInterceptionPattern("", "", InterceptStage::HeadersReceived));
    const size_t sent = commandsOf(server, "Fetch.enable").size();
    // A pattern already in the list counts as success but sends nothing, which the unchanged
    // number of Fetch.enable commands shows.
    ASSERT_TRUE(page.addInterceptionPattern("*.js", "Script", InterceptStage::Request));  // already there
    EXPECT_EQ(commandsOf(server, "Fetch.enable").size(), sent);
    support::JsonDoc params;
    ASSERT_TRUE(paramsOf(commandsOf(server, "Fetch.enable").back(), params));
    // An empty URL or type is left out of the pattern instead of being sent as an empty string,
    // and HeadersReceived goes out as "Response".
    EXPECT_EQ(
        params.find_member("patterns").to_string(),
        R"([{"urlPattern":"*.js","resourceType":"Script","requestStage":"Request"},{"requestStage":"Response"}])");
    auto records = sessionStores().settings(page.sessionKey());
    // A page's settings can be of several kinds; those of kind 2 are the interception patterns,
    // one record for each.
    std::erase_if(records, [](const PageSetting& s) { return s.kind != 2; });
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) EXPECT_EQ(r.paramsJson, params.to_string());  // a child session gets the whole list

    // Removing one pattern sends Fetch.enable again with what is left. Interception is switched
    // off by stopInterception below, which also clears the records and the pattern store.
    ASSERT_TRUE(page.removeInterceptionPattern("*.js", "Script", InterceptStage::Request));
    ASSERT_TRUE(paramsOf(commandsOf(server, "Fetch.enable").back(), params));
    EXPECT_EQ(params.find_member("patterns").to_string(), R"([{"requestStage":"Response"}])");
    ASSERT_TRUE(page.stopInterception());
    EXPECT_EQ(server.methods().back(), "Fetch.disable");
    records = sessionStores().settings(page.sessionKey());
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const PageSetting& s) { return s.kind == 2; }));
    EXPECT_TRUE(sessionStores().patterns().empty());
}

// ---------------------------------------------------------------- real Chromium

class Interception : public testing_support::ChromiumTest {
protected:
    static void SetUpTestSuite() {
        // This function hides the base class's own, so the base setup has to be called by hand.
        ChromiumTest::SetUpTestSuite();
        if (!s_echo) s_echo = std::make_unique<LocalServer>();
    }
    void TearDown() override {
        // A failed assertion ends a test early but still runs this, so interception is stopped for
        // each page kept in m_pages, before the base class tears down.
        for (auto& p : m_pages) p.stopInterception();
        ChromiumTest::TearDown();
    }

    // A page on the echo server's origin with interception of `pattern`.
    PageSession pageWith(const std::string& pattern, InterceptStage stage, RequestInterceptedHandler handler) {
        EXPECT_TRUE(s_echo->ready());
        // The start page is loaded before the pattern is added, so its own load is not paused.
        // Being on the server's origin, it can then fetch relative paths.
        PageSession page = openLoaded(s_echo->url("/echo/start"));
        EXPECT_TRUE(page.onRequestIntercepted(std::move(handler)));
        EXPECT_TRUE(page.addInterceptionPattern(pattern, "", stage));
        m_pages.push_back(page);
        return page;
    }

    // Runs a fetch in the page; "status statusText|header|body" or "failed".
    std::string fetchIn(PageSession& page, const std::string& url, const std::string& options = "{}") {
        // The script starts the fetch and returns at once, and its outcome arrives later in
        // window.got. Setting that to null first keeps an earlier result from being taken for this
        // one. options is pasted in as a JavaScript expression, not as a string.
        EXPECT_TRUE(page.evaluate("window.got=null;fetch('" + url + "'," + options +
                                  ").then(function(r){return r.text().then(function(t){window.got=r.status+' '+"
                                  "r.statusText+'|'+(r.headers.get('Location')||'')+'|'+t;});})"
                                  ".catch(function(e){window.got='failed';})"));
        std::string got;
        // The text stays empty until the fetch has settled. If that does not happen in time, the
        // empty string is returned and the caller's comparison fails.
        eventually([&] {
            got = evalText(page, "window.got");
            return !got.empty();
        });
        return got;
    }

    static inline std::unique_ptr<LocalServer> s_echo;
    std::vector<PageSession> m_pages;
};

TEST_F(Interception, HandlerAnswersReachThePage) {
    struct Row {
        const char* name;
        const char* path;
        InterceptStage stage;
        std::function<std::string(const std::string&)> change;
        std::string options;
        std::function<void(const std::string&)> check;
    };
    // Results read as status and phrase, Location header, body, so "200 OK||GET /echo/plain" has
    // no Location. The rows at the Request stage change what is sent or make up the answer; those
    // at HeadersReceived let the server respond first and replace its body while status and
    // Location are kept.
    const Row rows[] = {
        {"unchanged", "/echo/plain", InterceptStage::Request, [](const std::string& i) { return i; }, "{}",
         [](const std::string& got) { EXPECT_EQ(got.rfind("200 OK||GET /echo/plain", 0), 0u) << got; }},
        {"made up", "/echo/never", InterceptStage::Request,
         [](const std::string& i) {
             return withMember(withMember(i, "xyt", R"({"Content-Type":"text/plain","Location":"here"})"), "ztnr",
                               "\"made up\"");
         },
         "{}", [](const std::string& got) { EXPECT_EQ(got, "200 OK|here|made up"); }},
        {"failed", "/echo/fail", InterceptStage::Request,
         [](const std::string& i) { return withMember(i, "mnqqsb", "true"); }, "{}",
         [](const std::string& got) { EXPECT_EQ(got, "failed"); }},
        {"headers", "/echo/headers", InterceptStage::Request,
         [](const std::string& i) {
             // The header is added to the existing qqt, because a changed qqt is sent as the whole
             // header list and the other headers would be lost otherwise.
             support::JsonDoc doc;
             doc.parse(i);
             doc.find_member("qqt").add_member_string("X-Added", "yes", doc.allocator());
             return doc.to_string();
         },
         "{}", [](const std::string& got) { EXPECT_NE(got.find("X-Added: yes"), std::string::npos) << got; }},
        {"post data", "/echo/post", InterceptStage::Request,
         [](const std::string& i) { return withMember(i, "postData", "\"changed=1\""); },
         "{method:'POST',body:'original=1'}",
         [](const std::string& got) {
             // The echo server returns the request it received, so the body stands right after the
             // blank line that ends the headers.
             EXPECT_NE(got.find("\r\n\r\nchanged=1"), std::string::npos) << got;
             EXPECT_EQ(got.find("original"), std::string::npos) << got;
         }},
        {"response body", "/location?status=418&to=kept", InterceptStage::HeadersReceived,
         [](const std::string& i) {
             support::JsonDoc doc;
             doc.parse(i);
             const std::string body = doc.find_member("ztnr").get_string();
             EXPECT_EQ(doc.find_member("isbase64").get_bool() ? base64Decode(body) : body, "see location");
             // The new body is plain text, so isbase64 has to be set to false; left true, the text
             // would be decoded as base64.
             return withMember(withMember(i, "ztnr", "\"changed body\""), "isbase64", "false");
         },
         "{}", [](const std::string& got) { EXPECT_EQ(got, "418 I'm a teapot|kept|changed body"); }},
        {"unknown status", "/location?status=299&to=k", InterceptStage::HeadersReceived,
         [](const std::string& i) { return withMember(withMember(i, "ztnr", "\"x\""), "isbase64", "false"); }, "{}",
         [](const std::string& got) { EXPECT_EQ(got, "299 |k|x"); }},
        {"text body", "/echo/text", InterceptStage::HeadersReceived,
         [](const std::string& i) {
             support::JsonDoc doc;
             doc.parse(i);
             std::string body = doc.find_member("ztnr").get_string();
             if (doc.find_member("isbase64").get_bool()) body = base64Decode(body);
             EXPECT_EQ(body.rfind("GET /echo/text", 0), 0u) << i;
             // Here isbase64 is left as it came and the new body is encoded to go with it, the
             // opposite of the "response body" row. The page must receive the decoded word.
             return withMember(i, "ztnr", "\"" + base64Encode("replaced") + "\"");
         },
         "{}", [](const std::string& got) { EXPECT_EQ(got, "200 OK||replaced"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto change = row.change;
        // The leading star covers scheme and host, the trailing one a query. In the /location rows
        // the "?" is itself a wildcard for exactly one character and so matches the real question
        // mark. The handler keeps its own copy of the row's function.
        PageSession page = pageWith(
            std::string("*") + row.path + "*", row.stage,
            [change](std::string& answer, auto&, bool, auto&, const std::string& info) { answer = change(info); });
        row.check(fetchIn(page, row.path, row.options));
        // Stopping here keeps one row's pattern from pausing the requests of the next row.
        page.stopInterception();
    }
    // The made-up answer never reached the server.
    LocalServer& echo = *s_echo;
    PageSession page = openLoaded(echo.url("/echo/count"));
    // The URL of this query contains /echo/never and would match that row's pattern, so it gives a
    // true count only with interception stopped.
    EXPECT_EQ(fetchIn(page, "/hits?path=/echo/never"), "200 OK||0");
}

TEST_F(Interception, PausedRequestsWithoutAHandlerContinue) {
    PageSession page = openLoaded(s_echo->url("/echo/start"));
    // pageWith always registers a handler, so this page is opened directly and has to be added to
    // the list for TearDown by hand.
    m_pages.push_back(page);
    // The star pauses every request of the page, so the fetch below can finish only if the paused
    // request is continued without a handler.
    ASSERT_TRUE(page.addInterceptionPattern("*", "", InterceptStage::Request));
    EXPECT_EQ(fetchIn(page, "/echo/free").rfind("200 OK||GET /echo/free", 0), 0u);
}

TEST_F(Interception, FileChooserIsAnsweredByTheHandler) {
    const std::string file = (std::filesystem::temp_directory_path() / "chooser-upload.txt").string();
    // The temporary stream is destroyed at the end of the statement, so the data is written and
    // the file closed before the browser reads it.
    std::ofstream(file) << "data";
    // A blank tab needs no server: the inputs are written into it.
    PageSession page = openTab();
    ASSERT_TRUE(page.evaluate("document.body.innerHTML='<input id=one type=file><input id=many type=file multiple>'"));
    std::atomic<int> calls{0};
    std::atomic<bool> lastMultiple{false};
    ASSERT_TRUE(page.onFileChooser(
        [&](std::string& answer, const std::string& user, bool multiple) {
            EXPECT_EQ(user, "files");
            lastMultiple = multiple;
            // The handler answers with a JSON text whose params hold the action and the list of
            // files, even for an input that takes a single one.
            answer = R"({"params":{"action":"accept","files":[")" + file + "\"]}}";
            // The counter is raised last, so when the test sees it change, lastMultiple already
            // belongs to this chooser.
            ++calls;
        },
        "files"));
    // Interception is switched on after the handler is registered, so the first chooser already
    // finds it.
    ASSERT_TRUE(page.setInterceptFileChooser(true));
    for (const char* id : {"one", "many"}) {
        const int before = calls;
        ASSERT_TRUE(page.evaluate(std::string("document.getElementById('") + id + "').click()"));
        ASSERT_TRUE(eventually([&] { return calls == before + 1; })) << id;
        EXPECT_EQ(lastMultiple.load(), std::string(id) == "many");
        // The file is set after the handler has returned, so its name is polled. Until then
        // files[0] is undefined, and the empty object in its place makes the script give an empty
        // text instead of an error.
        EXPECT_TRUE(eventually([&] {
            return evalText(page, std::string("(document.getElementById('") + id + "').files[0]||{}).name||''") ==
                   "chooser-upload.txt";
        })) << id;
    }
    EXPECT_TRUE(page.setInterceptFileChooser(false));
    std::filesystem::remove(file);
}
