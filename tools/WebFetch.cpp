/*
 * Downloads web pages with libcurl on detached worker threads while the calling thread keeps its
 * task queue pumped. fetchUrl and fetchAll copy the options into a shared FetchState, run
 * fetchWorker on it and wait for its done flag, the deadline or a stop request. The worker follows
 * redirects itself, building headers and choosing cookies afresh for each hop, and fills in the
 * results after the last one. The done flag hands the record over: the caller reads results once
 * it is set, and a caller that gives up sets cancelled and leaves the state to the worker.
 */
#include "tools/WebFetch.h"

#include "support/CookieStore.h"
#include "support/Encoding.h"
#include "support/HttpRequest.h"
#include "support/ThreadTasks.h"

#include <curl/curl.h>
#include <opencc/opencc.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tools {
namespace {

using namespace support::literals;

constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr const char* kAcceptLine =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
constexpr const char* kAcceptLanguageLine = "Accept-Language: zh-cn\r\n";
constexpr const char* kFormTypeLine = "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr std::size_t kHeaderTextLimit = 2048;  // longer header texts are not returned
// Hop 0 is the address itself, so at most 21 requests are made; a redirect that arrives at hop 20
// is returned as the result, not followed.
constexpr int kMaxRedirects = 20;

// Raised before a worker thread starts and lowered as its last step, so workers whose caller has
// timed out still count.
std::atomic<int> g_workersRunning{0};

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerChar(c);
    return out;
}

// Returns the offset in `text` of the first match at or after `from`. An empty `what` gives npos,
// unlike std::string_view::find.
std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t from = 0) {
    if (what.empty() || text.size() < what.size()) return std::string_view::npos;
    for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < what.size() && lowerChar(text[i + k]) == lowerChar(what[k])) ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

bool containsNoCase(std::string_view text, std::string_view what) {
    return findNoCase(text, what) != std::string_view::npos;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return findNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of white space alone ends here, as substr throws when its start is npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Splits header text into lines at "\n", dropping the "\r" before it.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into `text`, whose owner must outlive them. "a\r\n\r\nb" gives "a", "" and
    // "b"; a final "\n" adds no empty line.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Compares the whole name before the colon, so an Accept-Language line does not count as Accept,
// as it would in containsNoCase.
bool hasHeaderLine(std::string_view block, std::string_view name) {
    for (std::string_view line : lines(block)) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && lower(trim(line.substr(0, colon))) == lower(name)) return true;
    }
    return false;
}

// The agent: the extra headers' User-Agent, else the default one.
std::string userAgentFor(std::string_view extraHeaders) {
    const auto at = findNoCase(extraHeaders, "User-Agent:");
    if (at == std::string_view::npos) return kDefaultAgent;
    std::string_view rest = extraHeaders.substr(at + 11);
    std::string agent(trim(rest.substr(0, rest.find("\r\n"))));
    if (agent.empty()) {
        const auto colon = extraHeaders.find(':');
        agent = std::string(trim(extraHeaders.substr(colon + 1)));
    }
    return agent;
}

// Whether a header line of the caller's carries credentials: these go only
// to the origin the caller asked for.
bool isCredentialLine(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string name = lower(trim(line.substr(0, colon)));
    return name == "authorization" || name == "proxy-authorization" || name == "cookie";
}

// The extra headers without the credential lines.
std::string withoutCredentials(std::string_view extraHeaders) {
    std::string kept;
    while (!extraHeaders.empty()) {
        const auto end = extraHeaders.find('\n');
        // The line keeps its "\n", so the kept lines join up unchanged. A last line without one is
        // taken whole, npos meaning the rest.
        const std::string_view line = extraHeaders.substr(0, end == std::string_view::npos ? end : end + 1);
        extraHeaders.remove_prefix(line.size());
        if (!isCredentialLine(line)) kept += line;
    }
    return kept;
}

// "scheme://host:port" of an absolute address as libcurl reads it (lower
// case, the scheme's port when none is given); empty when it does not parse.
std::string originOf(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return {};
    std::string origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = lower(scheme) + "://" + lower(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return origin;
}

// The request header block, built from the extra headers. Away from the
// origin the caller asked for, the caller's credentials stay behind (its
// Authorization, Proxy-Authorization and Cookie lines and cookie text), as a
// browser does on a redirect to another site.
std::string headerBlock(const FetchRecord& record, bool post, bool sameOrigin) {
    std::string block = sameOrigin ? record.extraHeaders : withoutCredentials(record.extraHeaders);
    if (!containsNoCase(block, "Accept")) block += kAcceptLine;
    // Must come before the Referer test, which the marker itself would satisfy. On a line of its
    // own, the marker leaves an empty line behind, which fetchWorker skips, so no Referer goes
    // out.
    if (const auto marker = findNoCase(block, "RefererNo"); marker != std::string::npos) {
        block.erase(marker, 9);
    } else if (!containsNoCase(block, "Referer")) {
        block += "Referer: " + record.address + "\r\n";
    }
    if (!containsNoCase(block, "Accept-Language")) block += kAcceptLanguageLine;
    if (post && !record.body.empty()) {
        if (!containsNoCase(block, "Content-Type")) block += kFormTypeLine;
        if (!containsNoCase(block, "Content-Length"))
            block += "Content-Length: " + std::to_string(record.body.size()) + "\r\n";
    }
    if (sameOrigin && !record.cookies.empty()) block += "Cookie: " + record.cookies + "\r\n\r\n";
    return block;
}

// The Set-Cookie headers of a raw header text, each as (name, data), data
// being everything after the name's "=" (value and attributes).
std::vector<std::pair<std::string, std::string>> setCookies(std::string_view headers) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view line : lines(headers)) {
        if (!startsWithNoCase(line, "Set-Cookie:")) continue;
        // 11 is the length of "Set-Cookie:". The value "id=a=b; Path=/" gives ("id", "a=b;
        // Path=/"), as only the first "=" splits.
        const std::string_view value = trim(line.substr(11));
        const auto equals = value.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        out.emplace_back(std::string(value.substr(0, equals)), std::string(value.substr(equals + 1)));
    }
    return out;
}

struct Transfer {
    std::string body;
    std::string headers;
    int status = 0;
    bool headersComplete = false;
    std::size_t maxBody = kMaxFetchBodyBytes;
    bool bodyTooLarge = false;  // the body passed maxBody: the transfer was ended
};

// libcurl delivers the body in pieces and takes a return other than the byte count as failure.
// With a limit of 100 and 90 bytes held, 10 more are appended but 11 end the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto* transfer = static_cast<Transfer*>(target);
    const std::size_t bytes = size * count;
    // The body never holds more than the limit, so the difference is not negative.
    if (transfer->maxBody != 0 && bytes > transfer->maxBody - transfer->body.size()) {
        transfer->bodyTooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Called for each header line, the blank one included. The status is the number after the first
// space, so "HTTP/1.1 404 Not Found" gives 404.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* target) {
    auto* transfer = static_cast<Transfer*>(target);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {  // a new response (after an interim 1xx)
        transfer->headers.clear();
        transfer->body.clear();
        transfer->headersComplete = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), transfer->status);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    transfer->headers.append(line).append("\r\n");
    // An interim 1xx response ends in a blank line as well, so fetchWorker also asks for a status
    // of at least 200.
    if (line.empty()) transfer->headersComplete = true;
    return size * count;
}

// libcurl calls this regularly during a transfer, and a non-zero answer aborts it. With a null
// flag the fetch cannot be cancelled.
int onProgress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(cancelled);
    return flag && flag->load() ? 1 : 0;
}

// The handle refers to the header list without owning it, so the handle is released first.
struct CurlHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        if (handle) curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

// Traditional to simplified Chinese on UTF-8 text; unchanged when the
// converter's data cannot be loaded.
std::string toSimplified(const std::string& utf8) {
    static std::mutex mutex;
    // Opened on first use, once even when threads arrive together, and kept for the life of the
    // process. opencc_open reports failure as -1, not null; a failed load is not tried again.
    static opencc_t converter = [] {
        opencc_t od = opencc_open("t2s.json");
        if (od == reinterpret_cast<opencc_t>(-1)) od = opencc_open("/usr/share/opencc/t2s.json");
        return od;
    }();
    if (converter == reinterpret_cast<opencc_t>(-1) || utf8.empty()) return utf8;
    std::lock_guard lock(mutex);
    char* converted = opencc_convert_utf8(converter, utf8.data(), utf8.size());
    if (!converted) return utf8;
    std::string out(converted);
    opencc_convert_utf8_free(converted);
    return out;
}

// Shared by the caller and the worker, so that a worker the caller has left
// behind still has everything it touches.
struct FetchState {
    FetchRecord record;
    // Set after the last write to `record`; before that the caller must not read the results.
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    std::shared_ptr<support::TaskQueue> caller;
};

}  // namespace

const std::string& fetchTimeoutText() {
    static const std::string text =
        "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。"_gbk;
    return text;
}

std::string hostOf(std::string_view address) {
    std::string text(address);
    for (const char* scheme : {"https://", "http://"})
        for (auto at = text.find(scheme); at != std::string::npos; at = text.find(scheme))
            text.erase(at, std::string_view(scheme).size());
    text = text.substr(0, text.find('/'));
    text = text.substr(0, text.find(':'));
    return lower(text);
}

std::string pathOf(std::string_view address) {
    const std::string host = hostOf(address);
    const auto at = host.empty() ? std::string_view::npos : findNoCase(address, host);
    const auto slash = address.find('/', at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || slash == std::string_view::npos) return "/";
    return std::string(address.substr(slash));
}

int portOf(std::string_view address) {
    std::string_view hostPort;
    const bool secure = startsWithNoCase(address, "https://");
    if (startsWithNoCase(address, "http://") || secure) {
        const std::string_view rest = address.substr(secure ? 8 : 7);
        hostPort = rest.substr(0, rest.find('/'));
    } else {
        hostPort = address.substr(0, address.find('/'));
    }
    const auto colon = hostPort.find(':');
    if (colon == std::string_view::npos) return secure ? 443 : 80;
    const std::string_view digits = hostPort.substr(colon + 1);
    int port = 0;
    // Digits that are missing or too large for an int, such as 99999999999, leave 0, which
    // fetchWorker replaces by the scheme's port. A negative number is returned and refused there.
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return port;
}

int fetchWorkersRunning() { return g_workersRunning.load(); }

// Works on the calling thread: takes the address apart, sets the options shared by the hops, then
// sends one request per hop. Results are cleared first and written after the loop, so an early
// return leaves them empty.
void fetchWorker(FetchRecord& record) {
    record.responseBody.clear();
    record.returnedCookies.clear();
    record.responseHeaders.clear();
    support::initCurlOnce();
    CurlHandle curl;
    if (!curl.handle) return;
    CURL* h = curl.handle;

    const bool secure = lower(record.address.substr(0, 5)) == "https";
    const std::string host = hostOf(record.address);
    int port = portOf(record.address);
    if (port == 0) port = secure ? 443 : 80;
    if (host.empty() || port < 0 || port > 65535) return;
    // Cookies given by the caller replace the stored ones.
    const bool automaticCookies = trim(record.cookies).empty();
    // Read from the unfiltered extra headers, so a caller's own Cookie line keeps the stored
    // cookies out on later hops too, even where that line is held back.
    const bool callerCookieHeader = hasHeaderLine(record.extraHeaders, "Cookie");
    const std::string agent = userAgentFor(record.extraHeaders);

    std::string url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                      support::escapeUrlBytes(pathOf(record.address));
    bool post = record.method == FetchPost;
    const std::string origin = originOf(url);
    Transfer transfer;

    // Signals affect the whole process, so libcurl must not use them for its time-outs while other
    // threads run.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // Progress reports are off by default; without them onProgress would not run and could not
    // cancel a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, record.cancelled);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);           // followed below, hop by hop
    curl_easy_setopt(h, CURLOPT_PROXY, record.proxy.c_str());  // "" also ignores proxy variables
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    // Keeps a proxy's answer to CONNECT away from onHeader, which would otherwise take it for a
    // response of the site.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!record.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, record.caFile.c_str());
    // An announced size over the limit fails before the body.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(record.maxBodyBytes));

    for (int hop = 0;; ++hop) {
        const std::string hopHost = hostOf(url);
        // Compared with the first address, not the previous hop, so a redirect back to it gets the
        // credentials again. If the first origin did not parse, later hops count as foreign.
        const bool sameOrigin = hop == 0 || (!origin.empty() && originOf(url) == origin);
        std::string block = headerBlock(record, post, sameOrigin);
        // The stored cookies are chosen by the hop's own address.
        if (automaticCookies && !callerCookieHeader) {
            // Looked up on each hop, after the previous response's cookies were stored, so a
            // cookie set by a redirect can go out with the next request.
            const std::string stored = support::CookieStore::instance().cookiesFor(url);
            if (!stored.empty()) block += "Cookie: " + stored + "\r\n";
        }
        curl_slist_free_all(curl.headers);
        curl.headers = nullptr;
        for (std::string_view line : lines(block)) {
            const auto colon = line.find(':');
            // Drops the blank lines headerBlock may leave, lines without a name and lines with a
            // "\r" inside, which could pass for a line break.
            if (colon == std::string_view::npos || colon == 0 || line.find('\r') != std::string_view::npos) continue;
            // "Name:" alone would make libcurl drop a header; send it empty instead.
            const std::string text = trim(line.substr(colon + 1)).empty()
                                         ? std::string(trim(line.substr(0, colon))) + ";"
                                         : std::string(line);
            curl.headers = curl_slist_append(curl.headers, text.c_str());
        }
        // Only the lines built above go out: none of libcurl's own defaults.
        for (const char* name : {"Accept", "Content-Type", "Expect"})
            if (!hasHeaderLine(block, name))
                curl.headers = curl_slist_append(curl.headers, (std::string(name) + ":").c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        if (post) {
            // The explicit size lets a body containing zero bytes go out whole. libcurl does not
            // copy the body, so record.body must stay unchanged until the transfer ends.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(record.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, record.body.c_str());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        // Assigned in place, as libcurl holds the address of `transfer`. The new value carries the
        // default limit, so the record's own must be set again.
        transfer = Transfer{};
        transfer.maxBody = record.maxBodyBytes;
        const CURLcode code = curl_easy_perform(h);
        if (record.cancelled && record.cancelled->load()) return;
        // Too large a body fails the fetch, and nothing of it is kept.
        if (code == CURLE_FILESIZE_EXCEEDED || transfer.bodyTooLarge) return;
        // A transfer that broke after the headers keeps the body read so far.
        if (code != CURLE_OK && !(transfer.headersComplete && transfer.status >= 200)) return;

        if (automaticCookies)
            for (const auto& [name, data] : setCookies(transfer.headers))
                support::CookieStore::instance().setCookie("http://" + hopHost, name, data);

        const bool redirect = transfer.status == 301 || transfer.status == 302 || transfer.status == 303 ||
                              transfer.status == 307 || transfer.status == 308;
        // libcurl makes a relative Location absolute. The string belongs to the handle, so it is
        // copied to `url` before the next transfer.
        char* next = nullptr;
        if (record.noRedirects || !redirect || hop >= kMaxRedirects || code != CURLE_OK ||
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next ||
            !(startsWithNoCase(next, "http://") || startsWithNoCase(next, "https://")))
            break;
        url = next;
        // Like a browser: 303, and 301/302 after a POST, continue with GET.
        if (transfer.status == 303 || ((transfer.status == 301 || transfer.status == 302) && post)) post = false;
    }

    record.responseBody = std::move(transfer.body);
    // A longer text leaves responseHeaders empty, and with it the cookie list, which is built from
    // that field below.
    if (transfer.headers.size() <= kHeaderTextLimit) record.responseHeaders = std::move(transfer.headers);
    for (const auto& [name, data] : setCookies(record.responseHeaders)) {
        record.returnedCookies += name + "=" + data.substr(0, data.find(';')) + ";";
        // For the host that sent them, which a redirect may have changed.
        if (!automaticCookies) support::CookieStore::instance().setCookie("http://" + hostOf(url), name, data);
    }
}

namespace {

// A fetch of `address` (trimmed, with a scheme) on a worker thread of its own
// that wakes `caller` when it is done; null when no thread could be started.
std::shared_ptr<FetchState> startFetch(const std::string& url, const FetchOptions& options,
                                       const std::shared_ptr<support::TaskQueue>& caller) {
    auto state = std::make_shared<FetchState>();
    FetchRecord& record = state->record;
    record.address = url;
    record.method = options.method == FetchPost ? FetchPost : FetchGet;
    record.proxy = options.proxy;
    record.extraHeaders = options.extraHeaders;
    record.body = options.body;
    record.cookies = options.cookies;
    record.noRedirects = options.noRedirects;
    record.caFile = options.caFile;
    record.cancelled = &state->cancelled;
    state->caller = caller;
    // Counted before the thread exists, so a quick worker cannot lower the count first; a failed
    // start takes it back.
    ++g_workersRunning;
    try {
        std::thread([state] {
            fetchWorker(state->record);
            // The order matters: results, then done, then the wake. Woken before done is set, the
            // caller could find nothing finished and wait on until its deadline.
            state->done = true;
            state->caller->wake();
            --g_workersRunning;
        }).detach();
    } catch (const std::system_error&) {
        --g_workersRunning;
        return nullptr;
    }
    return state;
}

// The address with a scheme; empty for an empty address.
std::string withScheme(std::string_view address) {
    const std::string_view trimmed = trim(address);
    if (trimmed.empty()) return {};
    std::string url(trimmed);
    if (!url.starts_with("http://") && !url.starts_with("https://")) url.insert(0, "http://");
    return url;
}

// The raw case moves the body out, so call this once per record, after its worker is done.
std::string convertedBody(FetchRecord& record, int conversion) {
    switch (conversion) {
    case FetchUtf8ToGbk: return support::utf8ToGbk(record.responseBody);
    case FetchBig5ToSimplifiedGbk:
        return support::utf8ToGbk(
            toSimplified(support::convertCodePage(record.responseBody, support::CodePageBig5, support::CodePageUtf8)));
    default: return std::move(record.responseBody);
    }
}

}  // namespace

std::string fetchUrl(std::string_view address, const FetchOptions& options) {
    const std::string url = withScheme(address);
    if (url.empty() || support::stopRequested()) return {};

    support::initCurlOnce();
    const auto start = std::chrono::steady_clock::now();
    // Widened before multiplying, as an int would overflow above 2,147,483 seconds.
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds) * 1000);
    const auto state = startFetch(url, options, support::currentTaskQueue());
    if (!state) return {};

    support::pumpUntil(start + std::max(timeout, std::chrono::milliseconds(0)), [&] { return state->done.load(); });
    // Tested before the time-out, so a stop that coincides with it gives empty bytes and not the
    // time-out text.
    if (support::stopRequested()) {
        state->cancelled = true;
        return {};
    }
    // The clock is read again: even a finished response counts as timed out once the time has
    // passed, which is why 0 seconds never returns a body.
    if (!state->done || std::chrono::steady_clock::now() - start >= timeout) {
        state->cancelled = true;
        return fetchTimeoutText();
    }

    // Reached when the worker finished in time; after a time-out or a stop the caller's strings
    // keep their old content.
    if (options.returnedHeaders) *options.returnedHeaders = state->record.responseHeaders;
    if (options.returnedCookies) *options.returnedCookies = state->record.returnedCookies;
    return convertedBody(state->record, options.conversion);
}

// One loop on the calling thread fills the free places, waits until a request is done or due, and
// collects it. With 10 addresses and a limit of 8, the ninth starts once one of the first eight
// has been collected.
std::vector<std::string> fetchAll(const std::vector<std::string>& addresses, const FetchOptions& options,
                                  int maxInFlight) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> bodies(addresses.size());
    if (addresses.empty() || support::stopRequested()) return bodies;
    support::initCurlOnce();
    const auto caller = support::currentTaskQueue();
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(std::max(0, options.timeoutSeconds)) * 1000);
    // With no places at all nothing would start, and the loop would end without fetching anything.
    maxInFlight = std::max(1, maxInFlight);

    struct InFlight {
        std::size_t index;
        std::shared_ptr<FetchState> state;
        Clock::time_point deadline;
    };
    std::vector<InFlight> running;
    std::size_t next = 0;
    while (next < addresses.size() || !running.empty()) {
        // Start as many as may run, each with its own time-out.
        while (next < addresses.size() && static_cast<int>(running.size()) < maxInFlight) {
            // Taken whether or not a request starts, so an empty address or a failed start is not
            // tried again.
            const std::size_t index = next++;
            const std::string url = withScheme(addresses[index]);
            if (url.empty()) continue;
            if (auto state = startFetch(url, options, caller))
                running.push_back({index, std::move(state), Clock::now() + timeout});
        }
        // Nothing is running here only when the addresses are used up; front() below needs at
        // least one entry.
        if (running.empty()) break;
        // Waiting just to the nearest deadline lets each request time out at its own time.
        Clock::time_point soonest = running.front().deadline;
        for (const auto& r : running) soonest = std::min(soonest, r.deadline);
        support::pumpUntil(soonest, [&] {
            for (const auto& r : running)
                if (r.state->done) return true;
            return false;
        });
        if (support::stopRequested()) {
            // Every pending request ends now; their results stay empty.
            for (auto& r : running) r.state->cancelled = true;
            return bodies;
        }
        const auto now = Clock::now();
        for (auto it = running.begin(); it != running.end();) {
            // Tested before the deadline, so a finished body is kept even if it came slightly
            // late; fetchUrl gives the time-out text in that case.
            if (it->state->done) {
                bodies[it->index] = convertedBody(it->state->record, options.conversion);
            } else if (now >= it->deadline) {
                // Removing the entry below gives up only this side's share of the state; the
                // worker holds its own until it ends.
                it->state->cancelled = true;
                bodies[it->index] = fetchTimeoutText();
            } else {
                ++it;
                continue;
            }
            // erase returns the entry after the removed one, so `it` must not be advanced as well.
            it = running.erase(it);
        }
    }
    return bodies;
}

}  // namespace tools
