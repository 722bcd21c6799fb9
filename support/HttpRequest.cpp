#include "support/HttpRequest.h"

#include "support/CookieStore.h"
#include "support/Encoding.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <mutex>

namespace support {
namespace {

constexpr int kMaxOwnRedirects = 20;
// Stands in for "no limit" because libcurl reads a connect time-out of 0 as its own default of 300
// seconds, not as endless.
constexpr long kNoLimitMs = INT_MAX;  // "no time-out": about 24 days

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerChar(c);
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// Calls `visit` with each ";"-separated item of a cookie text, leading
// spaces removed.
template <class Visit>
void forEachCookieItem(std::string_view text, Visit visit) {
    // "a=1; b=2" visits "a=1" and "b=2". A text ending in "; " also visits an empty item, so
    // visitors must skip items without a name or "=".
    while (!text.empty()) {
        const auto end = text.find(';');
        visit(trimLeft(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

std::string_view trim(std::string_view text) {
    text = trimLeft(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Characters of an HTTP token (method, header name).
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The URL as it goes on the wire: UTF-8, with bytes that may not appear in a
// URL percent-encoded.
std::string wireUrl(std::string_view gbkUrl) { return escapeUrlBytes(gbkToUtf8(gbkUrl)); }

// Lines of a header text separated by "\r\n".
std::vector<std::string_view> headerLines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final "\r\n" adds no empty line, and
    // only the full pair splits, so a lone "\r" or "\n" stays inside its line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return lines;
}

// Failures that mean the connection could not be made or broke: worth
// another attempt. Time-outs, name lookups and TLS failures are not.
bool isConnectionFailure(int code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
           code == CURLE_GOT_NOTHING;
}

// Expects the segment with its closing semicolon, as setCookieHeaders() builds it: "sid=deleted;"
// marks a deletion, "sid=deleted" would not match.
bool isDeletionSegment(std::string_view segment) {
    return segment.ends_with("=deleted;") || segment.ends_with("=DELETED;") || segment.ends_with("=Deleted;");
}

// Both 0 and -1 mean no limit; setTimeouts() and setOption() let nothing below -1 through.
bool isInfinite(int ms) { return ms == 0 || ms == -1; }

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "host:port" of a URL as libcurl reads it; empty when it does not parse.
std::string hostAndPort(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return {};
    std::string result;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        result = lower(host) + ":" + port;
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return result;
}

}  // namespace

// "%" is left as it is, so sequences that are already escaped are not escaped twice. A space
// becomes "%20" and the byte 0xE4 becomes "%E4".
std::string escapeUrlBytes(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// libcurl's global setup must come before other use of the library and run once per process, even
// when several threads create their first request together.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- Construction ----------------------------------------------------------

HttpRequest::HttpRequest() {
    // The order matters: the library must be ready before a handle is made, and resetDefaults()
    // needs the session because setTimeouts() refuses to work without one.
    initCurlOnce();
    initSession();
    resetDefaults();
}

HttpRequest::Session::Session(CURL* handle) : m_handle(handle) {}

HttpRequest::Session::~Session() {
    if (m_handle) curl_easy_cleanup(m_handle);
}

// A copy gets a fresh handle of its own, never a shared one, since each Session frees its handle.
// Options and open connections do not come along; perform() sets the options it relies on before
// each transfer.
HttpRequest::Session::Session(const Session& other) : m_handle(other.m_handle ? curl_easy_init() : nullptr) {}

HttpRequest::Session& HttpRequest::Session::operator=(const Session& other) {
    // The temporary holds the new handle, and the move assignment frees the old one.
    if (this != &other) *this = Session(other);
    return *this;
}

// The source is left with null, so its destructor does not free the handle a second time.
HttpRequest::Session::Session(Session&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

HttpRequest::Session& HttpRequest::Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        if (m_handle) curl_easy_cleanup(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

// Assigning an empty Session frees the handle and the connection it kept alive. With m_requestOpen
// false, send() and the header setters refuse until open() succeeds again; the jar, the proxy and
// the time-outs are not touched.
void HttpRequest::closeSession() {
    m_session = Session();
    m_sessionCookies.clear();
    m_hasConnection = false;
    m_requestOpen = false;
}

// --- Session and settings --------------------------------------------------

void HttpRequest::initSession(std::optional<std::string_view> agent) {
    closeSession();
    m_session = Session(curl_easy_init());
    // Without a handle the agent, time-outs and proxy keep their earlier values, and open() will
    // refuse.
    if (!m_session) return;
    m_sessionCookies.clear();
    // Only a missing agent selects the default; an empty one is kept as empty.
    m_agent = agent ? std::string(*agent) : std::string(kDefaultAgent);
    m_timeouts = Timeouts{};
    m_proxy.clear();
    m_proxyUser.clear();
    m_proxyPassword.clear();
}

// Drops the session, the request, the response, the proxy and the CA file, but leaves the cookie
// jar, cookie mode and body limit to resetDefaults(). The returned text is always empty.
std::string HttpRequest::closeAll() {
    closeSession();
    m_body.clear();
    m_body.shrink_to_fit();
    m_contentLength = 0;
    m_headersComplete = false;
    m_port = 0;
    m_disableRedirects = false;
    m_responseHeaders.clear();
    m_status = 0;
    m_statusText.clear();
    m_proxy.clear();
    m_proxyUser.clear();
    m_proxyPassword.clear();
    m_caFile.clear();
    m_host.clear();
    m_url.clear();
    m_wireUrl.clear();
    m_headers.clear();
    return {};
}

void HttpRequest::resetDefaults() {
    m_defaultHeaders = true;
    m_cookieMode = CookieModeSession;
    m_ignoreCertificateErrors = false;
    m_jar.clear();
    // "; " is the empty form of the waiting jar. Each cookie adds "name=value; " behind it, so a
    // search for "; name=" finds the first cookie just like the later ones.
    m_waitingJar = "; ";
    m_maxBodySize = kDefaultMaxBodySize;
    // In perform() these become a connect limit of 10000 + 15000 = 25000 ms and an idle limit of
    // 300 seconds, the larger of the last two.
    setTimeouts(10000, 15000, 120000, 300000);
}

// resetDefaults() has to run last, because its time-outs are accepted only once initSession() has
// made a handle.
void HttpRequest::reset(std::optional<std::string_view> agent) {
    closeAll();
    initSession(agent);
    resetDefaults();
}

// Takes ownership: the handle passed in is freed with the session, so the caller must not clean it
// up. Passing the current handle changes nothing; another one closes the old session, its cookies
// and its open request, so open() has to be called again.
CURL* HttpRequest::sessionHandle(CURL* handle) {
    if (handle == m_session.get()) return handle;
    closeSession();
    m_session = Session(handle);
    m_sessionCookies.clear();
    return handle;
}

bool HttpRequest::useDefaultHeaders(bool on) {
    m_defaultHeaders = on;
    return on;
}

// A mode outside 0 to 2 selects CookieModeSession and returns 1; a valid mode is stored and
// returned.
int HttpRequest::setCookieMode(int mode) {
    if (mode < 0 || mode > 2) {
        m_cookieMode = CookieModeSession;
        return 1;
    }
    m_cookieMode = mode;
    return mode;
}

void HttpRequest::setFollowRedirects(bool on) { m_disableRedirects = !on; }

bool HttpRequest::setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    if (!m_session) return false;
    // One bad value refuses the call before anything is stored, so the four limits change together
    // or not at all.
    if (resolveMs < -1 || connectMs < -1 || sendMs < -1 || receiveMs < -1) return false;
    m_timeouts = Timeouts{resolveMs, connectMs, sendMs, receiveMs};
    return true;
}

bool HttpRequest::setProxy(std::string_view proxy, std::string_view user, std::string_view password) {
    if (!m_session) return false;
    m_proxy = std::string(proxy);
    // Without a proxy the name and password are dropped too, so old ones cannot turn up with a
    // later proxy.
    m_proxyUser = proxy.empty() ? std::string() : std::string(user);
    m_proxyPassword = proxy.empty() ? std::string() : std::string(password);
    return true;
}

// Must follow open(), which clears the credentials. Target 0 is the server and 1 the proxy. Scheme
// and target are checked before anything is stored, so a refused call leaves earlier credentials
// in place.
bool HttpRequest::setCredentials(std::string_view user, std::string_view password, int target, int scheme) {
    if (!m_requestOpen) return false;
    long curlScheme = 0;
    switch (scheme) {
    case 1: curlScheme = CURLAUTH_BASIC; break;
    case 2: curlScheme = CURLAUTH_NTLM; break;
    case 8: curlScheme = CURLAUTH_DIGEST; break;
    case 16: curlScheme = CURLAUTH_NEGOTIATE; break;
    default: return false;
    }
    if (target != 0 && target != 1) return false;
    m_user = std::string(user);
    m_password = std::string(password);
    m_authScheme = curlScheme;
    m_credentialsForProxy = target == 1;
    return true;
}

bool HttpRequest::setOption(int kind, int option, std::int32_t value, int size) {
    if (size < 4) return false;
    const bool forRequest = kind == 2;
    // Kind 1 needs a connection and kind 2 an open request; any other kind needs just the session.
    if (kind == 1 ? !m_hasConnection : kind == 2 ? !m_requestOpen : !m_session) return false;
    switch (option) {
    case OptionResolveTimeout:
    case OptionConnectTimeout:
    case OptionSendTimeout:
    case OptionReceiveTimeout: {
        if (value < -1) return false;
        // Time-outs have one set of values whatever the kind, so one given for a request stays in
        // force for later requests as well.
        int& slot = option == OptionResolveTimeout   ? m_timeouts.resolveMs
                    : option == OptionConnectTimeout ? m_timeouts.connectMs
                    : option == OptionSendTimeout    ? m_timeouts.sendMs
                                                     : m_timeouts.receiveMs;
        slot = value;
        return true;
    }
    case OptionSecurityFlags:
        if (!forRequest) return false;
        m_requestSecurityFlags = value;
        return true;
    // Bits are only added here, so passing 0 clears nothing. open() resets the request's set but
    // not the session's, and exchange() obeys the two combined.
    case OptionDisableFeature: (forRequest ? m_requestDisabled : m_sessionDisabled) |= value; return true;
    case OptionMaxAutomaticRedirects:
        if (value < 0) return false;
        m_maxAutomaticRedirects = value;
        return true;
    default: return false;
    }
}

// --- Request ---------------------------------------------------------------

bool HttpRequest::open(std::string_view method, std::string_view url) {
    if (!m_session) return false;
    m_url = std::string(url);
    const std::string head = lower(m_url.substr(0, 8));
    if (m_url.size() < 8 || (head != "https://" && head.substr(0, 7) != "http://")) m_url = "http://" + m_url;

    // Whatever follows, the previous request and its response are gone.
    m_requestOpen = false;
    clearResponse();
    m_headers.clear();
    m_requestDisabled = 0;
    m_requestSecurityFlags = 0;
    m_user.clear();
    m_password.clear();
    m_authScheme = 0;
    m_credentialsForProxy = false;

    const std::string verb = method.empty() ? std::string("GET") : upper(method);
    if (!isToken(verb)) return false;

    const std::string wire = wireUrl(m_url);
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    char* host = nullptr;
    char* port = nullptr;
    char* scheme = nullptr;
    bool ok = curl_url_set(parsed, CURLUPART_URL, wire.c_str(), 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    int portNumber = 0;
    if (ok) {
        const std::string_view portText(port);
        ok = std::from_chars(portText.data(), portText.data() + portText.size(), portNumber).ec == std::errc() &&
             host[0] != '\0';
    }
    const std::string hostText = ok ? std::string(host) : std::string();
    const std::string schemeText = ok ? lower(scheme) : std::string();
    curl_free(host);
    curl_free(port);
    curl_free(scheme);
    curl_url_cleanup(parsed);
    if (!ok) return false;

    // One connection at a time: libcurl keeps it open (CURLOPT_MAXCONNECTS 1)
    // and reuses it while host and port stay the same. Another host or port
    // gets a fresh handle, whose predecessor closes the connection it held:
    // libcurl's own limit closes the connection idle the longest, counted in
    // milliseconds, and of two used within the same millisecond it may keep
    // the old one.
    if (!m_hasConnection || hostText != m_host || portNumber != m_port) {
        if (m_hasConnection && m_session) m_session = Session(m_session);
        m_host = hostText;
        m_port = portNumber;
        m_hasConnection = true;
    }
    m_method = verb;
    if (m_defaultHeaders) m_isPost = verb == "POST";
    m_scheme = schemeText == "https" ? 2 : 1;
    m_wireUrl = wire;
    m_requestOpen = true;
    bindWaitingJarCookies();
    return true;
}

void HttpRequest::clearResponse() {
    m_body.clear();
    m_contentLength = 0;
    m_headersComplete = false;
    m_responseHeaders.clear();
    m_status = 0;
    m_statusText.clear();
    m_bodyTooLarge = false;
}

// True means that the first response arrived. A redirect that fails afterwards does not change the
// result; the status and body then show how the last hop ended.
bool HttpRequest::send(std::string_view body, bool keep, int retries) {
    if (!m_requestOpen) return false;
    m_redirectCount = 0;
    if (!sendOnce(body, keep, retries)) return false;
    followRedirect(keep, retries);
    return true;
}

bool HttpRequest::sendOnce(std::string_view body, bool keep, int retries) {
    if (!m_requestOpen || !m_session) return false;
    // `retries` counts extra attempts: 2 allows three exchanges, and a negative number still
    // allows one.
    const int attempts = std::max(retries, 0) + 1;
    // Headers are prepared once, before the loop, so repeated attempts send the same m_headers.
    // Each attempt starts again at m_wireUrl, even if the previous one broke at a later hop.
    applyOptions();
    if (m_defaultHeaders) addDefaultHeaders(!body.empty());
    bool arrived = false;
    for (int attempt = 0; attempt < attempts && !arrived; ++attempt) {
        const int code = exchange(body);
        // A transfer that broke after the response's headers still counts as
        // a response, with the body received so far; a refused body does not.
        arrived = !bodyRefused(code) && (code == CURLE_OK || responseArrived());
        if (!arrived && !isConnectionFailure(code)) break;
    }
    if (!arrived) {
        clearResponse();
        // -1 marks an unknown length, here because there is no response. clearResponse() alone
        // would leave 0.
        m_contentLength = -1;
        return false;
    }
    readResponseHeaders(keep);
    return true;
}

// Needs the blank line that ends the headers and a final status; an interim 1xx response does not
// count.
bool HttpRequest::responseArrived() const { return m_headersComplete && m_status >= 200; }

// The transfer ended because the body was, or was announced as, larger than
// the limit.
bool HttpRequest::bodyRefused(int code) const {
    // An announced size over the limit gives the first code. A body that grows past it makes
    // onBody() return 0, which libcurl reports as a write error, and m_bodyTooLarge tells that
    // apart from other write errors.
    return code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && m_bodyTooLarge);
}

// One request with the redirects of cookie mode 0.
int HttpRequest::exchange(std::string_view body) {
    const int disabled = m_requestDisabled | m_sessionDisabled;
    const bool follow = m_cookieMode == CookieModeSession && !m_disableRedirects && !(disabled & DisableRedirects);
    const bool sessionCookies = m_cookieMode == CookieModeSession && !(disabled & DisableCookies);
    std::string url = m_wireUrl;
    std::string method = m_method;
    // Later hops are compared with the first URL, not with the one before, so a chain that comes
    // back to the first host and port gets the cookie and authorization headers again.
    const auto origin = hostAndPort(url);
    for (int hop = 0;; ++hop) {
        const int code = perform(url, method, body, sessionCookies, hostAndPort(url) == origin);
        if (code != CURLE_OK || !follow || !isRedirectStatus(m_status)) return code;
        char* next = nullptr;
        // libcurl gives the target as an absolute URL, or null if there is no Location. Without a
        // usable http or https target the redirect response itself is the result.
        if (curl_easy_getinfo(m_session.get(), CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next ||
            !(startsWithNoCase(next, "http://") || startsWithNoCase(next, "https://")))
            return code;
        // `hop` equals the redirects followed so far. With a limit of 2, the requests at hops 0, 1
        // and 2 are made and a redirect answer at hop 2 fails. Clearing the response keeps
        // sendOnce() from taking it as an arrived one.
        if (hop >= m_maxAutomaticRedirects) {
            clearResponse();
            return CURLE_TOO_MANY_REDIRECTS;
        }
        url = next;
        // A 303 turns each method but HEAD into GET, a 301 or 302 only POST. So POST with 302 goes
        // on as GET without a body, while PUT with 302, or POST with 307, keeps method and body.
        if ((m_status == 303 && method != "HEAD") || ((m_status == 301 || m_status == 302) && method == "POST")) {
            method = "GET";
            body = {};
        }
    }
}

int HttpRequest::perform(const std::string& url, const std::string& method, std::string_view body, bool sessionCookies,
                         bool sameOrigin) {
    CURL* h = m_session.get();
    // The handle is reused and remembers its options, so each call sets them afresh, including
    // those that must go back to a default. The response fields are emptied first because the
    // callbacks append to them.
    clearResponse();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, m_agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpRequest::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpRequest::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    // With a proxy tunnel, onHeader() would otherwise receive the proxy's answer to CONNECT and
    // take it for the server's response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by exchange()
    // An announced size over the limit fails before the body (a HEAD reads none).
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(method == "HEAD" ? 0 : m_maxBodySize));

    // Method and body.
    if (method == "HEAD") {
        // CURLOPT_HTTPGET switches NOBODY off again, so NOBODY must be set last or the HEAD would
        // go out as a GET.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
        if (method == "POST" || !body.empty()) {
            // The size is given explicitly because the body may contain zero bytes and has no
            // terminator. libcurl does not copy the data, so `body` must live until the transfer
            // ends. An empty view may hold a null pointer, hence the "" for a POST without a body.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
            // POSTFIELDS makes the request a POST; another method with a body, such as PUT, uses
            // the same path and only replaces the method word. Null removes a word left by an
            // earlier request.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.c_str());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
        }
    }

    // Headers: ours as set; libcurl's own Accept, Content-Type and Expect
    // lines are suppressed unless set, so only what the caller asked for goes.
    curl_slist* headers = nullptr;
    auto has = [this](std::string_view name) {
        return std::any_of(m_headers.begin(), m_headers.end(),
                           [&](const Header& x) { return equalsNoCase(x.name, name); });
    };
    for (const Header& header : m_headers) {
        // What identifies the user stays with the host it was meant for.
        if (!sameOrigin && (equalsNoCase(header.name, "Cookie") || equalsNoCase(header.name, "Authorization")))
            continue;
        // libcurl takes "Name:" as an order to drop a header, and "Name;" as a header to send with
        // an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // A Cookie header set by the caller wins over the session's cookies. The lookup uses this
    // hop's URL, so each redirect target gets its own cookies.
    if (sessionCookies && !has("Cookie")) {
        const std::string cookies = m_sessionCookies.cookiesFor(url);
        if (!cookies.empty()) headers = curl_slist_append(headers, ("Cookie: " + cookies).c_str());
    }
    for (const char* name : {"Accept", "Content-Type", "Expect"})
        if (!has(name)) headers = curl_slist_append(headers, (std::string(name) + ":").c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    // Time-outs (see the header).
    const Timeouts& t = m_timeouts;
    // libcurl's connect time-out includes the name lookup, so both limits are added. If either is
    // unlimited, so is the sum.
    const long connectMs = isInfinite(t.resolveMs) || isInfinite(t.connectMs)
                               ? kNoLimitMs
                               : static_cast<long>(t.resolveMs) + static_cast<long>(t.connectMs);
    // Limits silence, not the total time: the transfer ends after this long below one byte per
    // second. 0 switches the check off.
    const int idleMs = isInfinite(t.sendMs) || isInfinite(t.receiveMs) ? 0 : std::max(t.sendMs, t.receiveMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds, so the limit is rounded up: 1500 ms gives (1500 + 999) / 1000
    // = 2, and 1 ms gives 1 rather than 0, which would mean no limit.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((idleMs + 999) / 1000));

    // Proxy: none unless set (the environment's proxy variables are ignored).
    curl_easy_setopt(h, CURLOPT_PROXY, m_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    // Credentials given by setCredentials() for the proxy take the place of those from setProxy().
    const bool proxyCredentials = m_credentialsForProxy && m_authScheme != 0;
    const std::string& proxyUser = proxyCredentials ? m_user : m_proxyUser;
    const std::string& proxyPassword = proxyCredentials ? m_password : m_proxyPassword;
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.empty() ? nullptr : proxyUser.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyUser.empty() ? nullptr : proxyPassword.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, proxyCredentials ? m_authScheme : static_cast<long>(CURLAUTH_BASIC));
    // Server credentials stay with the first host and port. On other hops null clears what the
    // previous hop left in the handle.
    const bool serverCredentials = !m_credentialsForProxy && m_authScheme != 0 && sameOrigin;
    curl_easy_setopt(h, CURLOPT_USERNAME, serverCredentials ? m_user.c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_PASSWORD, serverCredentials ? m_password.c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, serverCredentials ? m_authScheme : static_cast<long>(CURLAUTH_BASIC));

    // Certificates.
    const int flags = m_requestSecurityFlags;
    // libcurl has a single switch for checking the certificate chain, so one of the three flags is
    // enough to turn that check off as a whole. The host name has a switch of its own, where 2
    // demands a match.
    const bool ignorePeer = m_ignoreCertificateErrors ||
                            (flags & (SecurityIgnoreUnknownCa | SecurityIgnoreWrongUsage | SecurityIgnoreDateInvalid));
    const bool ignoreName = m_ignoreCertificateErrors || (flags & SecurityIgnoreCommonName);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, ignorePeer ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, ignoreName ? 0L : 2L);
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    // Setting libcurl's built-in path again undoes a CA file that an earlier request put into the
    // handle.
    curl_easy_setopt(h, CURLOPT_CAINFO, m_caFile.empty() ? version->cainfo : m_caFile.c_str());
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, ((m_requestDisabled | m_sessionDisabled) & DisableKeepAlive) ? 1L : 0L);

    const CURLcode code = curl_easy_perform(h);

    // Cookies are stored under this hop's URL before the next hop asks for its own, so a cookie
    // set by a redirect response can be sent to the target. Headers that came before a broken
    // transfer count too.
    if (sessionCookies && !bodyRefused(code))
        for (const SetCookie& cookie : setCookieHeaders()) m_sessionCookies.setCookie(url, cookie.name, cookie.data);
    // Leave no pointer to memory of this call behind in the handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return code;
}

std::size_t HttpRequest::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<HttpRequest*>(self);
    // A limit of 0 means none. With a limit of 100 and 80 bytes held, a block of 30 exceeds the
    // remaining 20 and is refused whole; sendOnce() then discards the 80 as well.
    const std::size_t bytes = size * count;
    // The body never holds more than the limit, so the difference is not negative.
    if (request->m_maxBodySize != 0 && bytes > request->m_maxBodySize - request->m_body.size()) {
        request->m_bodyTooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    request->m_body.append(data, bytes);
    return bytes;
}

std::size_t HttpRequest::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<HttpRequest*>(self);
    // libcurl delivers one header line per call, without a terminating zero, and includes the
    // status line and the blank line at the end.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after an interim 1xx or a followed redirect).
        request->m_responseHeaders.clear();
        request->m_body.clear();
        request->m_headersComplete = false;
        // From "HTTP/1.1 404 Not Found" this leaves "404 Not Found", which gives the status 404
        // and the text "Not Found". Without a space it is empty and the status is 0.
        std::string_view rest =
            line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        int status = 0;
        std::from_chars(rest.data(), rest.data() + rest.size(), status);
        request->m_status = status;
        const auto space = rest.find(' ');
        std::string_view text = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        request->m_statusText = std::string(text);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Lines are stored with "\r\n" whatever ending they arrived with, since headerLines() splits
    // at that pair.
    request->m_responseHeaders.append(line);
    request->m_responseHeaders.append("\r\n");
    if (line.empty()) request->m_headersComplete = true;
    // Returning anything but the full size would make libcurl abort the transfer.
    return size * count;
}

// --- Request headers -------------------------------------------------------

bool HttpRequest::addHeaderLine(std::string_view name, std::string_view value, std::uint32_t flags) {
    auto it =
        std::find_if(m_headers.begin(), m_headers.end(), [&](const Header& h) { return equalsNoCase(h.name, name); });
    const bool exists = it != m_headers.end();
    // The flags are tested in this order and the first group that matches decides. With none of
    // them, the line is added even if the name is already there.
    if (flags & HeaderAddIfNew) {
        if (exists) return false;
    } else if (flags & (HeaderCoalesceWithComma | HeaderCoalesceWithSemicolon)) {
        // Adding "b=2" to "a=1" with the semicolon flag gives "a=1; b=2". If the header does not
        // exist yet, it is added below.
        if (exists) {
            it->value += (flags & HeaderCoalesceWithSemicolon) ? "; " : ", ";
            it->value += value;
            return true;
        }
    } else if (flags & HeaderReplace) {
        // An empty value removes each line of that name, whereas a new value changes just the
        // first one.
        if (exists) {
            if (value.empty()) {
                std::erase_if(m_headers, [&](const Header& h) { return equalsNoCase(h.name, name); });
            } else {
                it->value = std::string(value);
            }
            return true;
        }
        // Replacing a header that is not there fails unless HeaderAdd is also given.
        if (!(flags & HeaderAdd)) return false;
        if (value.empty()) return true;  // nothing to remove, nothing to add
    }
    m_headers.push_back(Header{std::string(name), std::string(value)});
    return true;
}

bool HttpRequest::addHeaderBlock(std::string_view block, std::uint32_t flags) {
    if (!m_requestOpen) return false;
    // The block is parsed completely before anything is changed, so a malformed line rejects it as
    // a whole and leaves m_headers as it was.
    std::vector<std::pair<std::string_view, std::string_view>> parsed;
    for (std::string_view line : headerLines(block)) {
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || hasLineBreak(line)) return false;
        const std::string_view name = trim(line.substr(0, colon));
        if (!isToken(name)) return false;
        parsed.emplace_back(name, trim(line.substr(colon + 1)));
    }
    if (parsed.empty()) return false;
    bool ok = true;
    // The call stands before `&& ok` so that the remaining lines are still applied after one has
    // failed.
    for (const auto& [name, value] : parsed) ok = addHeaderLine(name, value, flags) && ok;
    return ok;
}

bool HttpRequest::setHeader(std::string_view name, std::string_view value, std::uint32_t flags) {
    if (!m_requestOpen || name.empty() || hasLineBreak(name) || hasLineBreak(value)) return false;
    // A Cookie header of the caller's own switches the session's cookies off, for sending and for
    // storing, until the next open(). The bit stays set even if the header is then refused.
    if (m_cookieMode == CookieModeSession && equalsNoCase(name, "cookie")) m_requestDisabled |= DisableCookies;
    return addHeaderBlock(std::string(name) + ":" + std::string(value), flags);
}

bool HttpRequest::removeHeader(std::string_view name) {
    if (!m_requestOpen || name.empty() || hasLineBreak(name)) return false;
    if (m_cookieMode == CookieModeSession && equalsNoCase(name, "cookie")) m_requestDisabled |= DisableCookies;
    // An empty value with HeaderReplace is the removal case of addHeaderLine(); the result is
    // false if there was no such header.
    return addHeaderBlock(std::string(name) + ":", HeaderReplace);
}

bool HttpRequest::setCookieHeader(std::string_view cookies) {
    // In jar mode no open request is needed: the cookies wait as text until open() binds them to a
    // host.
    if (m_cookieMode == CookieModeJar) return mergeJarCookies(cookies);
    if (m_cookieMode == CookieModeSystem) return setSystemCookies(cookies);
    if (!m_requestOpen) return false;
    m_requestDisabled |= DisableCookies;
    return setHeader("Cookie", cookies);
}

bool HttpRequest::setUserAgent(std::optional<std::string_view> value) {
    return setHeader("User-Agent", value.value_or(kDefaultAgent));
}
bool HttpRequest::setReferer(std::optional<std::string_view> value) {
    return setHeader("Referer", value.value_or(m_url));
}
bool HttpRequest::setAccept(std::optional<std::string_view> value) {
    return setHeader("Accept", value.value_or("*/*"));
}
bool HttpRequest::setAcceptLanguage(std::optional<std::string_view> value) {
    return setHeader("Accept-Language", value.value_or("zh-cn"));
}
bool HttpRequest::setContentType(std::optional<std::string_view> value) {
    return setHeader("Content-Type", value.value_or("application/x-www-form-urlencoded"));
}
bool HttpRequest::setAjax() { return setHeader("x-requested-with", "XMLHttpRequest"); }

bool HttpRequest::setClientAddress(std::string_view ip) {
    // The address is pasted into a block of several lines, where a line break in it would begin
    // another header. An empty address removes the four headers.
    if (hasLineBreak(ip)) return false;
    const std::string value(ip);
    return addHeaderBlock("X-Forwarded-For:" + value + "\r\nCLIENT_IP:" + value + "\r\nVIA:" + value +
                              "\r\nREMOTE_ADDR:" + value,
                          HeaderAdd | HeaderReplace);
}

void HttpRequest::addDefaultHeaders(bool hasBody) {
    // HeaderAddIfNew leaves the caller's own lines alone. Once present, Accept and Content-Type
    // are also no longer suppressed by perform().
    addHeaderLine("Accept", "*/*", HeaderAddIfNew);
    addHeaderLine("Accept-Language", "zh-cn", HeaderAddIfNew);
    addHeaderLine("Cache-Control", "no-cache", HeaderAddIfNew);
    if (m_isPost || hasBody) addHeaderLine("Content-Type", "application/x-www-form-urlencoded", HeaderAddIfNew);
}

void HttpRequest::applyOptions() {
    if (!m_requestOpen) return;
    // These bits last until the next open(), so allowing redirects again after a send has no
    // effect on the same request in CookieModeSession.
    if (m_disableRedirects || m_cookieMode != CookieModeSession) m_requestDisabled |= DisableRedirects;
    if (m_cookieMode != CookieModeSession) {
        m_requestDisabled |= DisableCookies;
        if (m_cookieMode == CookieModeJar)
            addJarCookieHeader();
        else
            addSystemCookieHeader();
    }
}

// --- Response --------------------------------------------------------------

std::string HttpRequest::responseBytes() const {
    // A length of 0 means an empty or cleared response. -1, an unknown length, still returns the
    // bytes received.
    if (!m_requestOpen || m_contentLength == 0) return {};
    return m_body;
}

std::string HttpRequest::responseTextUtf8() const {
    const std::string bytes = responseBytes();
    // The body is read as UTF-8 and returned as GBK; characters that GBK lacks become "?".
    return bytes.empty() ? std::string() : utf8ToGbk(bytes);
}

int HttpRequest::statusCode() const { return m_requestOpen ? m_status : 0; }

std::string HttpRequest::statusText() const { return m_requestOpen ? m_statusText : std::string(); }

std::string HttpRequest::responseHeader(std::string_view name) const {
    if (m_responseHeaders.empty() || name.empty()) return {};
    const auto lines = headerLines(m_responseHeaders);
    // The status line is skipped: a header follows a line end.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // The colon must follow the name directly, so "Content" does not match "Content-Length:
        // 5". The first matching line wins.
        if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name))
            return std::string(trimLeft(line.substr(name.size() + 1)));
    }
    return {};
}

bool HttpRequest::readResponseHeaders(bool keep) {
    if (m_responseHeaders.empty()) {
        m_contentLength = -1;
        return false;
    }
    // A missing, unreadable or negative length becomes -1. Cookies are handled here for the jar
    // and system modes only; perform() has already stored those of the session mode.
    const std::string length = responseHeader("Content-Length");
    long long value = -1;
    if (length.empty() || std::from_chars(length.data(), length.data() + length.size(), value).ec != std::errc() ||
        value < 0)
        value = -1;
    m_contentLength = value;
    if (m_cookieMode == CookieModeJar)
        mergeSetCookiesIntoJar(keep);
    else if (m_cookieMode == CookieModeSystem)
        storeSetCookiesInSystem(keep);
    return true;
}

std::string HttpRequest::location(bool resolve) const {
    const std::string value(trim(responseHeader("Location")));
    if (!resolve || value.empty()) return value;
    const std::string scheme = m_scheme == 2 ? "https:" : "http:";
    // Must be tested before the single slash, or "//cdn/x" would be taken for a path on the
    // current host.
    if (value.starts_with("//")) return scheme + value;
    if (value.starts_with('/')) return scheme + "//" + m_host + ":" + std::to_string(m_port) + value;
    if (startsWithNoCase(value, "http://") || startsWithNoCase(value, "https://")) return value;
    // Relative to the directory of the request's path (not its query).
    std::string base = m_url.substr(0, m_url.find_first_of("?#"));
    const auto authority = base.find("://");
    const auto pathStart = base.find('/', authority == std::string::npos ? 0 : authority + 3);
    if (pathStart == std::string::npos) base += '/';
    return base.substr(0, base.rfind('/') + 1) + value;
}

void HttpRequest::followRedirect(bool keep, int retries) {
    const bool ownRedirects = m_cookieMode != CookieModeSession && !m_disableRedirects;
    while (ownRedirects && isRedirectStatus(m_status)) {
        const std::string next = location(true);
        if (next.empty()) break;
        // Twenty redirects are followed; a further one is not, and its response stays as the
        // result.
        if (++m_redirectCount > kMaxOwnRedirects) return;
        // Each hop is a GET without a body and passes through sendOnce() in full, so the cookies
        // of one response are stored before the Cookie header of the next request is built.
        if (!open("", next) || !sendOnce({}, keep, retries)) return;
    }
    m_redirectCount = 0;
}

// --- Cookies of the response -----------------------------------------------

std::vector<HttpRequest::SetCookie> HttpRequest::setCookieHeaders() const {
    std::vector<SetCookie> found;
    const auto lines = headerLines(m_responseHeaders);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!startsWithNoCase(lines[i], "Set-Cookie:")) continue;
        const std::string_view value = trimLeft(lines[i].substr(11));
        const auto equals = value.find('=');
        const auto semicolon = value.find(';');
        // An item needs "=" before its first ";". "sid=abc; Path=/" gives the segment "sid=abc;",
        // the name "sid" and the data "abc; Path=/". A missing semicolon is added to the segment
        // because isDeletionSegment() and responseCookies() count on it.
        if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) continue;
        SetCookie cookie;
        cookie.segment = semicolon == std::string_view::npos ? std::string(value) + ";"
                                                             : std::string(value.substr(0, semicolon + 1));
        cookie.name = std::string(value.substr(0, equals));
        cookie.data = std::string(value.substr(equals + 1));
        cookie.deletion = isDeletionSegment(cookie.segment);
        found.push_back(std::move(cookie));
    }
    return found;
}

std::string HttpRequest::responseCookies() const {
    std::string text;
    for (const SetCookie& cookie : setCookieHeaders()) {
        if (cookie.deletion) continue;
        text += cookie.segment;
        text += ' ';
    }
    // Cuts the last "; ", so two cookies give "a=1; b=2".
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}

std::string HttpRequest::responseCookie(std::string_view name) const {
    if (m_responseHeaders.empty() || name.empty()) return {};
    for (const SetCookie& cookie : setCookieHeaders()) {
        if (!equalsNoCase(cookie.name, name)) continue;
        return cookie.data.substr(0, cookie.data.find(';'));
    }
    return {};
}

void HttpRequest::mergeSetCookiesIntoJar(bool keep) {
    if (!m_requestOpen) return;
    for (const SetCookie& cookie : setCookieHeaders()) {
        // With `keep`, a response can add or change cookies but not take them away: deletions and
        // empty values are skipped. Without it, a deletion removes the cookie and an empty value
        // is stored.
        if (cookie.deletion) {
            if (!keep) m_jar.removeCookie(m_url, cookie.name);
            continue;
        }
        const std::string_view value = trim(std::string_view(cookie.data).substr(0, cookie.data.find(';')));
        if (keep && value.empty()) continue;
        // With its attributes, so that the jar scopes it as a browser would.
        m_jar.setCookie(m_url, cookie.name, cookie.data);
    }
}

void HttpRequest::storeSetCookiesInSystem(bool keep) {
    // Follows the same `keep` rules as mergeSetCookiesIntoJar(), but writes to CookieStore instead
    // of this object's own jar.
    CookieStore& store = CookieStore::instance();
    for (const SetCookie& cookie : setCookieHeaders()) {
        if (cookie.deletion) {
            if (!keep) store.removeCookie(m_url, cookie.name);
            continue;
        }
        const std::string_view value = trim(std::string_view(cookie.data).substr(0, cookie.data.find(';')));
        if (keep && value.empty()) continue;
        // The whole header value goes to the store, attributes included, so
        // that path, domain and expiry work as they do in a browser.
        store.setCookie(m_url, cookie.name, cookie.data);
    }
}

// --- Cookie jar ------------------------------------------------------------

// The jar text while no request is open is kept as text; once one is open it
// goes into the jar for that request's host, where the caller meant it.
void HttpRequest::bindWaitingJarCookies() {
    // The text has the form "; a=1; ", of which substr(2, 7 - 4) is "a=1"; four characters or
    // fewer hold no cookie. It is emptied before the merge, so it is bound only once.
    if (!m_requestOpen || m_waitingJar.size() <= 4) return;
    const std::string waiting = m_waitingJar.substr(2, m_waitingJar.size() - 4);
    m_waitingJar = "; ";
    mergeJarCookies(waiting);
}

std::string HttpRequest::jarText() const {
    if (!m_requestOpen) return m_waitingJar;
    const std::string cookies = m_jar.cookiesFor(m_url);
    // Gives the jar's cookies the same "; a=1; b=2; " form as the waiting text, so that
    // jarCookies() and jarCookie() need to read just one format.
    return cookies.empty() ? std::string("; ") : "; " + cookies + "; ";
}

std::string HttpRequest::jarCookies() const {
    const std::string jar = jarText();
    if (jar.size() <= 4) return {};
    return jar.substr(2, jar.size() - 4);
}

std::string HttpRequest::jarCookies(std::string_view text) {
    m_jar.clear();
    std::string jar(text);
    // Brings the text into the waiting form: "a=1" and "a=1;" both become "; a=1; ". An empty text
    // becomes "; ", an empty jar. If a request is open, the cookies move into the jar at once.
    if (!jar.starts_with("; ")) jar.insert(0, "; ");
    if (!jar.ends_with("; ")) {
        if (!jar.ends_with(';')) jar += ';';
        if (!jar.ends_with(' ')) jar += ' ';
    }
    m_waitingJar = std::move(jar);
    bindWaitingJarCookies();
    return std::string(text);
}

std::string HttpRequest::jarCookie(std::string_view name, bool withName) const {
    if (name.empty()) return {};
    const std::string jar = jarText();
    const std::string key = std::string(name) + "=";
    // The leading "; " keeps "id" from matching inside "sid=". In "; sid=7; id=3; " the name "id"
    // is found at 7, so the value starts at 7 + 2 + 3 = 12, or the whole "id=3" at 9 with its
    // name.
    const auto at = jar.find("; " + key);
    if (at == std::string::npos) return {};
    const std::size_t start = withName ? at + 2 : at + 2 + key.size();
    const auto end = jar.find(';', start);
    return jar.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HttpRequest::mergeJarCookies(std::string_view cookies) {
    bool taken = false;
    forEachCookieItem(cookies, [&](std::string_view item) {
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) return;
        if (m_requestOpen) {
            // The caller's cookie is for the whole host, as it was given.
            const std::string data = std::string(item.substr(equals + 1)) + "; path=/";
            // The call stands before `|| taken` so that later cookies are still stored after one
            // has been accepted.
            taken = m_jar.setCookie(m_url, item.substr(0, equals), data) || taken;
            return;
        }
        taken = true;
        const std::string key = "; " + std::string(item.substr(0, equals + 1));
        const auto at = m_waitingJar.find(key);
        if (at == std::string::npos) {
            m_waitingJar += std::string(item) + "; ";
            return;
        }
        // Only the part between the separators is exchanged: setting "a=5" in "; a=1; b=2; " gives
        // "; a=5; b=2; ".
        const auto entryEnd = m_waitingJar.find("; ", at + 2);
        if (entryEnd != std::string::npos) m_waitingJar.replace(at + 2, entryEnd - (at + 2), item);
    });
    return taken;
}

bool HttpRequest::removeJarCookies(std::string_view names) {
    bool removed = false;
    forEachCookieItem(names, [&](std::string_view item) {
        // Accepts "a" as well as "a=1"; a value is ignored.
        const std::string_view name = item.substr(0, item.find('='));
        if (name.empty()) return;
        if (m_requestOpen) {
            removed = m_jar.removeCookie(m_url, name) || removed;
            return;
        }
        const auto at = m_waitingJar.find("; " + std::string(name) + "=");
        if (at == std::string::npos) return;
        const auto next = m_waitingJar.find("; ", at + 2);
        if (next == std::string::npos) return;
        // Erases up to the next "; " but leaves that one in place, so "; a=1; b=2; " without "a"
        // is "; b=2; ", and removing the last cookie leaves the empty form "; ".
        m_waitingJar.erase(at, next - at);
        removed = true;
    });
    return removed;
}

// The jar decides the Cookie header: an existing line is replaced, and an empty jar removes it.
bool HttpRequest::addJarCookieHeader() { return addHeaderBlock("Cookie:" + jarCookies(), HeaderAdd | HeaderReplace); }

// --- System cookie store ---------------------------------------------------

bool HttpRequest::setSystemCookies(std::string_view cookies) {
    bool stored = false;
    forEachCookieItem(cookies, [&](std::string_view item) {
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) return;
        stored = CookieStore::instance().setCookie(m_url, item.substr(0, equals), item.substr(equals + 1)) || stored;
    });
    return stored;
}

bool HttpRequest::addSystemCookieHeader() {
    const std::string cookies = CookieStore::instance().cookiesFor(m_url);
    // Unlike the jar's version, an empty store leaves an existing Cookie header alone.
    if (cookies.empty()) return false;
    return addHeaderBlock("Cookie:" + cookies, HeaderAdd | HeaderReplace);
}

}  // namespace support
