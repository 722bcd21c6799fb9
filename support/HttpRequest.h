#pragma once
// HttpRequest: a synchronous HTTP/1.1 client object on one libcurl easy handle.
//
// Use: open(method, url), optionally set headers, send(body), then read the
// status, headers, body and cookies. The object belongs to one thread at a
// time; every call blocks that thread for the exchange, bounded by the
// time-outs. Texts on the object's side are GBK; URLs go out as UTF-8 with
// non-ASCII bytes percent-encoded. Failures are values (false, 0, -1, empty).
//
// Sections of the interface: session and settings; request headers; response;
// cookie jar; system cookie store; the steps that send() is made of.
//
// Handles. The "session" is the easy handle, owned by the object: it keeps
// the open connection (only one, so a new host and port replace the old one).
// The session's own cookies (cookie mode 0) live in a private CookieStore
// that ends with the session. libcurl has no separate connection or request
// handle: connectionHandle() and requestHandle() give the easy handle while a
// connection, respectively a request, is open.
//
// Time-outs (setTimeouts, in ms; 0 or -1 = none):
//   resolve + connect -> CURLOPT_CONNECTTIMEOUT_MS. libcurl bounds the name
//     lookup, the TCP connect and the TLS handshake together, so the two
//     budgets are added up.
//   send, receive -> a low-speed limit of 1 byte/s held for the larger of the
//     two (CURLOPT_LOW_SPEED_LIMIT/TIME, whole seconds, rounded up): the
//     exchange fails when, over that long, less than a byte a second has
//     moved, which comes closest to a time-out per send or receive without
//     capping the length of a large download.
//
// Body size: a response body larger than maxBodySize() (kDefaultMaxBodySize
// unless set) is refused: libcurl gives up before the body when the
// Content-Length announces more, and otherwise the transfer ends as soon as
// the limit is passed. The send then fails like any failed request (false,
// status 0, no body, no headers, no cookies taken), so that a peer cannot
// fill memory with an endless answer.
//
// Certificates are verified by default. setIgnoreCertificateErrors(true)
// switches verification off for every request until it is switched on again
// or resetDefaults() runs; setCaFile() trusts the CAs of a given file in
// place of the system's.
//
// Redirects: in cookie mode 0 they are followed automatically within send()
// (at most 10 by default, OptionMaxAutomaticRedirects; more fail the send),
// like a browser: 303, and 301/302 after a POST, continue with GET; the
// request's headers go along, except Cookie, Authorization and credentials
// when the redirect leaves the host and port. setFollowRedirects(false) or the
// disable-redirects option stops that. In cookie modes 1 and 2 the object
// follows 3xx responses itself after send() (followRedirect) with GET and no
// body, at most 20 in a row, so that every hop's cookies pass through the jar
// or the system store.
//
// Cookie jar (cookie mode 1): a private CookieStore, so that a cookie goes
// only to the host and paths it belongs to. A response's cookies are kept
// for that response's URL under the usual rules (domain, path, expiry).
// Cookie text the caller gives belongs to the host of the open request (path
// "/"); given while no request is open, it waits and belongs to the host of
// the next request opened.

#include "support/CookieStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef void CURL;

namespace support {

// curl_global_init for the whole process, done once; every user of libcurl
// calls this before making a handle.
void initCurlOnce();

// The URL with the bytes that may not appear in one as sent (controls, space,
// bytes from 0x7F up) percent-encoded; other bytes stay as they are.
std::string escapeUrlBytes(std::string_view url);

// Flags of setHeader, numbered as the Windows HTTP service numbers them so
// that callers keep their values.
enum HeaderFlags : std::uint32_t {
    HeaderAddIfNew = 0x10000000,               // add only when no such header exists (else false)
    HeaderAdd = 0x20000000,                    // with HeaderReplace: add when missing
    HeaderCoalesceWithComma = 0x40000000,      // append ", value" to an existing header
    HeaderCoalesceWithSemicolon = 0x01000000,  // append "; value"
    HeaderReplace = 0x80000000,                // replace an existing header; an empty value removes it
};

// Option numbers understood by setOption (the Windows HTTP service's numbers).
enum HttpOption : int {
    OptionResolveTimeout = 2,
    OptionConnectTimeout = 3,
    OptionSendTimeout = 5,
    OptionReceiveTimeout = 6,
    OptionSecurityFlags = 31,          // value: SecurityIgnore* bits, for the current request
    OptionDisableFeature = 63,         // value: Disable* bits
    OptionMaxAutomaticRedirects = 89,  // redirects libcurl follows in cookie mode 0
};

enum DisableFeature : int {
    DisableCookies = 0x1,    // request: no session cookies sent or stored
    DisableRedirects = 0x2,  // request: no automatic redirects
    DisableKeepAlive = 0x8,  // request: close the connection afterwards
};

enum SecurityIgnore : int {
    SecurityIgnoreUnknownCa = 0x100,
    SecurityIgnoreWrongUsage = 0x200,
    SecurityIgnoreCommonName = 0x1000,
    SecurityIgnoreDateInvalid = 0x2000,
};

enum CookieMode : int {
    CookieModeSession = 0,  // the session keeps cookies by itself
    CookieModeJar = 1,      // this object's cookie jar
    CookieModeSystem = 2,   // the process-wide CookieStore
};

class HttpRequest {
public:
    static constexpr const char* kDefaultAgent = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)";
    // A general request reads pages and API answers, which stay far below
    // this. The body is held in memory and copied when it is read or
    // converted, so the limit keeps the worst case to a few hundred MB.
    static constexpr std::size_t kDefaultMaxBodySize = 64 * 1024 * 1024;

    HttpRequest();
    // A copy has every setting, header, response and cookie of the original
    // and a session of its own (no open connection yet), so that neither
    // object frees a handle the other still uses.
    HttpRequest(const HttpRequest&) = default;
    HttpRequest& operator=(const HttpRequest&) = default;
    HttpRequest(HttpRequest&&) = default;
    HttpRequest& operator=(HttpRequest&&) = default;

    // --- Session and settings ------------------------------------------------

    // Makes the session (a fresh easy handle) with the agent, or the default
    // agent when none is given; no proxy.
    void initSession(std::optional<std::string_view> agent = std::nullopt);
    // Ends the session: request, connection, handle, response and proxy go.
    std::string closeAll();
    // Default headers on, cookie mode 0, an empty jar, certificates verified,
    // time-outs 10000, 15000, 120000, 300000 ms, kDefaultMaxBodySize.
    void resetDefaults();
    // closeAll, initSession(agent), resetDefaults.
    void reset(std::optional<std::string_view> agent = std::nullopt);

    // Read, or replace and read. sessionHandle(h) hands `h` to the object,
    // which cleans it up from then on (the old one is cleaned up); nullptr
    // ends the session. The other two are read-only views (see above).
    CURL* sessionHandle() const { return m_session.get(); }
    CURL* sessionHandle(CURL* handle);
    CURL* connectionHandle() const { return m_hasConnection ? m_session.get() : nullptr; }
    CURL* requestHandle() const { return m_requestOpen ? m_session.get() : nullptr; }

    bool useDefaultHeaders(bool on = true);
    // 0, 1 or 2 is stored and returned; any other value stores 0 and returns 1.
    int setCookieMode(int mode = 1);
    void setFollowRedirects(bool on = true);
    // Each value in ms; 0 or -1 means no time-out. False without a session or
    // for a value below -1 (nothing changes then).
    bool setTimeouts(int resolveMs = 10000, int connectMs = 15000, int sendMs = 120000, int receiveMs = 300000);
    // Proxy as "host:port" (empty: none) with optional credentials, kept for
    // the session. False without a session.
    bool setProxy(std::string_view proxy, std::string_view user = {}, std::string_view password = {});
    // Credentials for the current request. target 0 = the server, 1 = the
    // proxy; scheme 1 Basic, 2 NTLM, 8 Digest, 16 Negotiate. False without a
    // request or for another target or scheme.
    bool setCredentials(std::string_view user, std::string_view password, int target = 0, int scheme = 1);
    // Sets an HttpOption on the connection (kind 1), the request (kind 2) or
    // the session (other kinds); false when that handle is missing, size is
    // below 4, or the option is not one of HttpOption (others would have no
    // effect here). Time-outs and the redirect limit always apply to the
    // session; disabled features to the request (until the next open) or to
    // the session; security flags only to a request.
    bool setOption(int kind, int option, std::int32_t value, int size = 4);

    // The largest response body accepted, in bytes (see above); 0: no limit.
    void setMaxBodySize(std::size_t bytes) { m_maxBodySize = bytes; }
    std::size_t maxBodySize() const { return m_maxBodySize; }

    // Certificate checks (see above). Off by default.
    void setIgnoreCertificateErrors(bool ignore) { m_ignoreCertificateErrors = ignore; }
    bool ignoreCertificateErrors() const { return m_ignoreCertificateErrors; }
    // Trust the CA certificates in this PEM file instead of the system's; an
    // empty path returns to the system's. Kept for the session.
    void setCaFile(std::string_view path) { m_caFile = std::string(path); }

    // --- Request -------------------------------------------------------------

    // Starts a request: "GET" for an empty method; "http://" is put in front of
    // a URL without scheme. The connection is reused for the same host and
    // port. False without a session or for a URL or method that cannot be used.
    bool open(std::string_view method, std::string_view url);
    // Sends the request with `body` and reads the whole response. Attempts
    // that fail because the connection could not be made or broke are
    // repeated up to `retries` times; any other failure ends at once. The HTTP
    // status is not judged: true once a response arrived.
    bool send(std::string_view body = {}, bool keep = false, int retries = 0);
    bool sendBytes(std::string_view bytes, bool keep = false, int retries = 0) { return send(bytes, keep, retries); }

    // Header lines "Name:value", several separated by "\r\n". Each returns
    // false without a request, for an empty name or a line that holds a stray
    // CR or LF.
    bool setHeader(std::string_view name, std::string_view value, std::uint32_t flags = HeaderAdd | HeaderReplace);
    bool removeHeader(std::string_view name);
    // Cookie text "a=1; b=2": into the jar (mode 1), the system store
    // (mode 2), or as the request's Cookie header (mode 0).
    bool setCookieHeader(std::string_view cookies);
    bool setUserAgent(std::optional<std::string_view> value = std::nullopt);
    bool setReferer(std::optional<std::string_view> value = std::nullopt);         // default: the current url
    bool setAccept(std::optional<std::string_view> value = std::nullopt);          // default: */*
    bool setAcceptLanguage(std::optional<std::string_view> value = std::nullopt);  // default: zh-cn
    bool setContentType(std::optional<std::string_view> value = std::nullopt);     // default: form
    bool setAjax();
    // X-Forwarded-For, CLIENT_IP, VIA and REMOTE_ADDR set to `ip`.
    bool setClientAddress(std::string_view ip);

    // --- Response ------------------------------------------------------------

    std::string responseBytes() const;
    std::string responseText() const { return responseBytes(); }
    // The body read as UTF-8 and converted to GBK.
    std::string responseTextUtf8() const;
    int statusCode() const;
    std::string statusText() const;
    // The final response's header lines, status line first, each ending in
    // "\r\n", then an empty line.
    std::string responseHeaderText() const { return m_responseHeaders; }
    std::string responseHeader(std::string_view name) const;
    // The response's cookies that are not deletions, "a=1; b=2".
    std::string responseCookies() const;
    std::string responseCookie(std::string_view name) const;
    // The Location header; with resolve, made absolute against the request.
    std::string location(bool resolve = false) const;

    // --- Cookie jar ----------------------------------------------------------
    // The jar's text is "; " followed by entries "name=value; ": while a
    // request is open, the jar's cookies for its URL (what goes out with it);
    // otherwise the text that waits for the next request (see above).
    // jarCookies(text) empties the whole jar, every host's cookies, first.

    std::string jarCookies() const;
    std::string jarCookies(std::string_view text);  // replaces the jar; returns text
    std::string jarCookie(std::string_view name, bool withName = false) const;
    bool mergeJarCookies(std::string_view cookies);
    bool removeJarCookies(std::string_view names);
    bool addJarCookieHeader();

    // --- System cookie store (CookieStore::instance()) -----------------------

    bool setSystemCookies(std::string_view cookies);
    bool addSystemCookieHeader();

    // --- Steps of send() -------------------------------------------------------

    void mergeSetCookiesIntoJar(bool keep);
    void storeSetCookiesInSystem(bool keep);
    void addDefaultHeaders(bool hasBody);
    void applyOptions();
    bool readResponseHeaders(bool keep);
    void followRedirect(bool keep, int retries);

private:
    struct Header {
        std::string name;
        std::string value;
    };
    struct Timeouts {
        int resolveMs = 0, connectMs = 60000, sendMs = 30000, receiveMs = 30000;
    };

    bool sendOnce(std::string_view body, bool keep, int retries);
    bool bodyRefused(int code) const;
    std::string jarText() const;
    void bindWaitingJarCookies();
    int exchange(std::string_view body);
    int perform(const std::string& url, const std::string& method, std::string_view body, bool sessionCookies,
                bool sameOrigin);
    bool addHeaderLine(std::string_view name, std::string_view value, std::uint32_t flags);
    bool addHeaderBlock(std::string_view block, std::uint32_t flags);
    void closeSession();
    void clearResponse();
    // One Set-Cookie header: its segment (the text up to and including the
    // first ";", a ";" added when the line has none) and everything after
    // the name's "=" (value and attributes).
    struct SetCookie {
        std::string segment;
        std::string name;
        std::string data;
        bool deletion = false;
    };
    std::vector<SetCookie> setCookieHeaders() const;
    bool responseArrived() const;

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);

    // Owns one easy handle. A copy is a new handle, without connections.
    class Session {
    public:
        Session() = default;
        explicit Session(CURL* handle);
        ~Session();
        Session(const Session& other);
        Session& operator=(const Session& other);
        Session(Session&& other) noexcept;
        Session& operator=(Session&& other) noexcept;
        CURL* get() const { return m_handle; }
        explicit operator bool() const { return m_handle != nullptr; }

    private:
        CURL* m_handle = nullptr;
    };

    Session m_session;
    CookieStore m_sessionCookies;  // cookie mode 0
    bool m_hasConnection = false;
    bool m_requestOpen = false;
    std::string m_host;
    int m_port = 0;
    std::string m_url;      // as given to open (GBK), with a scheme
    std::string m_wireUrl;  // as sent: UTF-8, percent-encoded
    int m_scheme = 0;       // 1 http, 2 https
    bool m_isPost = false;
    std::string m_method;

    std::string m_body;
    long long m_contentLength = 0;
    bool m_headersComplete = false;  // the blank line after the last status line arrived
    std::string m_responseHeaders;
    int m_status = 0;
    std::string m_statusText;
    bool m_bodyTooLarge = false;  // the body passed m_maxBodySize: the transfer was ended

    bool m_defaultHeaders = true;
    int m_cookieMode = CookieModeSession;
    CookieStore m_jar;                // cookie mode 1
    std::string m_waitingJar = "; ";  // jar text given while no request was open
    bool m_disableRedirects = false;
    int m_redirectCount = 0;
    bool m_ignoreCertificateErrors = false;

    // Session settings, applied to the handle before every exchange.
    std::string m_agent;
    Timeouts m_timeouts;
    std::string m_proxy;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    std::string m_caFile;
    int m_maxAutomaticRedirects = 10;
    std::size_t m_maxBodySize = kDefaultMaxBodySize;
    int m_sessionDisabled = 0;  // DisableFeature bits for every request

    // Request settings, cleared by open.
    std::vector<Header> m_headers;
    int m_requestDisabled = 0;  // DisableFeature bits for this request
    int m_requestSecurityFlags = 0;
    std::string m_user;
    std::string m_password;
    long m_authScheme = 0;
    bool m_credentialsForProxy = false;
};

}  // namespace support
