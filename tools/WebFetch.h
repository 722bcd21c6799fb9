#pragma once
// fetchUrl: fetches one web address and returns the response body.
//
// The request runs on a worker thread of its own while the calling thread
// waits with its task queue pumped (support::pumpUntil), for at most the
// time-out. On time-out the call returns fetchTimeoutText(); when the
// calling thread's stop is requested it returns empty bytes at once. A worker
// that is left behind owns everything it touches: it stops its transfer
// within about a second and never writes to the caller's data.
//
// A body larger than kMaxFetchBodyBytes fails the fetch (empty bytes): the
// transfer ends as soon as the size is announced or passed.
//
// Redirects leave the caller's credentials behind when they lead to another
// origin (scheme, host and port): the extra headers' Authorization,
// Proxy-Authorization and Cookie lines and the cookie text go only to the
// origin of the address given.
//
// The common call is fetchUrl(address): GET with the default headers, 60 s,
// redirects followed, cookies from and to the process-wide CookieStore.
//
//   std::string page = tools::fetchUrl("http://example.com/");
//   std::string headers;
//   tools::fetchUrl(url, {.method = tools::FetchPost, .body = "a=1", .returnedHeaders = &headers});

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Pages are far smaller; the limit keeps a misbehaving server from filling memory.
inline constexpr std::size_t kMaxFetchBodyBytes = 32 * 1024 * 1024;

enum FetchMethod : int { FetchGet = 0, FetchPost = 1 };  // any other value is GET

enum FetchConversion : int {
    FetchRaw = 0,                  // the body's bytes unchanged (also for unknown values)
    FetchUtf8ToGbk = 1,            // body is UTF-8: convert to GBK
    FetchBig5ToSimplifiedGbk = 2,  // body is Big5: convert to GBK, traditional to simplified
};

// The body returned when the fetch times out (GBK): "超时返回，指定网站不能访问，
// 或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。"
const std::string& fetchTimeoutText();

struct FetchOptions {
    int method = FetchGet;
    std::string proxy{};                     // "host:port"; empty: direct connection
    std::string extraHeaders{};              // header lines, each ending in "\r\n"; "RefererNo" drops the Referer
    std::string body{};                      // sent with POST only
    std::string cookies{};                   // sent as the Cookie header; empty: the stored cookies are sent
    int timeoutSeconds = 60;                 // 0 or less times out at once
    std::string* returnedHeaders = nullptr;  // raw response headers; empty when longer than 2048 bytes
    int conversion = FetchRaw;
    std::string* returnedCookies = nullptr;  // "name=value;" per cookie of the response
    bool noRedirects = false;
    std::string caFile{};  // PEM file of CAs to trust in place of the system's (always verified)
};

// See above. An address without "http://" or "https://" gets "http://".
// Empty bytes for an empty address, a failed request or a stop request.
std::string fetchUrl(std::string_view address, const FetchOptions& options = {});

// Fetches every address with the same options, at most `maxInFlight` at a
// time, and returns the bodies in the order of the addresses. Each request
// has the time-out of the options, counted from its own start, and gives
// fetchTimeoutText() when it passes. When the calling thread's stop is
// requested every pending request ends at once, and the bodies not yet
// fetched are empty. Headers and cookies are not returned.
std::vector<std::string> fetchAll(const std::vector<std::string>& addresses, const FetchOptions& options = {},
                                  int maxInFlight = 8);

// What a worker reads and writes. The worker owns its record; the caller
// reads the results only after the worker has finished.
struct FetchRecord {
    std::string address;  // with a scheme
    int method = FetchGet;
    std::string proxy;
    std::string extraHeaders;
    std::string body;
    std::string cookies;
    bool noRedirects = false;
    std::string caFile;
    const std::atomic<bool>* cancelled = nullptr;   // see fetchWorker
    std::size_t maxBodyBytes = kMaxFetchBodyBytes;  // a larger body fails the request; 0: no limit

    std::string responseBody;  // results
    std::string returnedCookies;
    std::string responseHeaders;
};

// Carries out the request of `record` on the calling thread and fills in its
// results (all empty when no response arrived or its body was larger than
// maxBodyBytes). Ends early, with empty results, once `*record.cancelled`
// holds (checked at least once a second).
void fetchWorker(FetchRecord& record);

// The number of fetch workers still running, abandoned ones included.
int fetchWorkersRunning();

// Parts of an address as the worker uses them. hostOf: lower case, without
// scheme, path and port. pathOf: from the first "/" after the host, query
// included; "/" when there is none. portOf: the number after the host's ":",
// else 443 for an https address and 80 for any other.
std::string hostOf(std::string_view address);
std::string pathOf(std::string_view address);
int portOf(std::string_view address);

}  // namespace tools
