/*
 * Sends one event to one target and reports whether it was taken, after how many tries, and why
 * not. deliver prepares libcurl, then hands e-mail targets to deliverMail and the others to
 * deliverWeb. Both make a fresh handle and a fresh message for each try, run the transfer on the
 * calling thread and let passing decide which libcurl failures are worth repeating. deliverWeb
 * also judges the HTTP status and, through robotRefusal, the body of the answer. The helper
 * callbacks move data between libcurl and strings on the sender's stack, which must therefore live
 * until the transfer ends.
 */
#include "notify/Delivery.h"

#include "notify/MessageFormat.h"
#include "support/HttpRequest.h"
#include "support/JsonDoc.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace notify {
namespace {

// Answers of robots and webhooks are short; more is not read.
constexpr std::size_t kMostAnswerBytes = 64 * 1024;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Turns "a%40b" into "a@b". A percent sign without two hex digits after it stays as it is, so
// "100%" is unchanged and std::stoi only sees valid digits.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps the first 65536 bytes but reports every byte as taken, because libcurl aborts a transfer
// whose callback returns less. With 60000 bytes held and 10000 arriving, 5536 are appended and
// 10000 returned.
std::size_t collectAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    if (answer->size() < kMostAnswerBytes) answer->append(data, std::min(bytes, kMostAnswerBytes - answer->size()));
    return bytes;
}

struct Upload {
    std::string data;
    std::size_t at = 0;
};

// Hands out the message piece by piece; the final return of 0 tells libcurl that it is complete.
// `at` never passes the end of the data, so the unsigned subtraction cannot wrap.
std::size_t supplyUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data.size() - upload->at);
    upload->data.copy(buffer, n, upload->at);
    upload->at += n;
    return n;
}

// Owns a handle and its header or recipient list for one try. libcurl does not copy the list, so
// it has to stay alive until the transfer is over; the destructor frees both on every return and
// continue.
struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* list = nullptr;
    ~Easy() {
        if (list) curl_slist_free_all(list);
        if (handle) curl_easy_cleanup(handle);
    }
};

void commonOptions(CURL* curl, const DeliveryOptions& options) {
    // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // This bounds the whole transfer, connecting included, so the connect limit below adds no time
    // to it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.timeoutSeconds));
    if (const char* ca = std::getenv("SEARCH_COLLECTOR_NOTIFY_CA_FILE"); ca && *ca)
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
}

// Failures a later try may not meet.
bool passing(CURLcode code) {
    // Other codes, such as a failed certificate check or a malformed URL, end the delivery at the
    // first try.
    return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
           code == CURLE_PARTIAL_FILE;
}

// What a robot's answer says of the message; empty when it took it.
std::string robotRefusal(const Target& target, const std::string& answer) {
    // A plain webhook has no agreed answer format, so its HTTP status alone decides.
    if (target.kind == TargetKind::Webhook) return {};
    support::JsonDoc doc;
    // An answer that is not a JSON object counts as acceptance.
    if (!doc.parse(answer, true) || !doc.is_object()) return {};
    for (const char* field : {"errcode", "code", "StatusCode"}) {
        const support::JsonValue value = doc.find_member(field);
        // The first of the three fields with a non-zero integer decides: {"errcode": 7, "errmsg":
        // "bad key"} gives "errcode 7: bad key".
        if (value.is_int() && value.get_int() != 0) {
            std::string why = std::string(field) + " " + std::to_string(value.get_int());
            for (const char* text : {"errmsg", "msg"}) {
                const support::JsonValue message = doc.find_member(text);
                if (message.is_string()) {
                    std::string shown = message.get_string(true).substr(0, 200);
                    // Control characters become spaces so that the robot's text cannot break the
                    // error over several lines.
                    for (char& c : shown)
                        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
                    why += ": " + shown;
                    break;
                }
            }
            return why;
        }
    }
    return {};
}

// Makes up to retries + 1 tries. With the default options that is three tries of at most 10 s and
// two pauses of 1 s, so the caller may be blocked for about 32 s. When the last try fails in a
// repeatable way, the loop runs out and its error is what the caller gets.
DeliveryResult deliverWeb(const Target& target, const Event& event, const DeliveryOptions& options) {
    DeliveryResult result;
    for (int attempt = 0; attempt <= options.retries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        ++result.tries;
        // Each try signs afresh: a signature is valid only for a while.
        const WebRequest request = webRequest(target, event, nowMs());
        Easy easy;
        if (!easy.handle) {
            result.error = "libcurl could not start a transfer";
            return result;
        }
        CURL* curl = easy.handle;
        std::string answer;
        commonOptions(curl, options);
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the body, so `request` must outlive the
        // transfer. The size is passed separately, which spares libcurl from looking for a
        // terminating zero.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "search-collector");
        easy.list = curl_slist_append(easy.list, "Content-Type: application/json");
        // An empty value removes the "Expect: 100-continue" header, which libcurl may add to
        // larger bodies and which can hold the body back while it waits for the server.
        easy.list = curl_slist_append(easy.list, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.list);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectAnswer);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK) {
            result.error = curl_easy_strerror(code);
            if (passing(code)) continue;
            return result;
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Redirects are not followed, so a 302 ends here as an error.
        if (status < 200 || status > 299) {
            result.error = "HTTP status " + std::to_string(status);
            if (status >= 500 || status == 429) continue;
            return result;
        }
        const std::string refusal = robotRefusal(target, answer);
        if (!refusal.empty()) {
            result.error = "the robot refused the message (" + refusal + ")";
            return result;
        }
        result.sent = true;
        result.error.clear();
        return result;
    }
    return result;
}

std::string netrcFile() {
    if (const char* file = std::getenv("NETRC"); file && *file) return file;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.netrc";
    return {};
}

// Whether the netrc file has an entry for `host`.
bool netrcHasMachine(const std::string& file, const std::string& host) {
    // Looks for the word "machine" directly followed by the host, whatever white space or line
    // breaks lie between. The match is exact, a "default" entry does not count, and a file that
    // cannot be opened gives false.
    std::ifstream in(file);
    std::string word;
    bool machine = false;
    while (in >> word) {
        if (machine && word == host) return true;
        machine = word == "machine";
    }
    return false;
}

std::string machineName() {
    char name[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if a long name is cut.
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

DeliveryResult deliverMail(const Target& target, const Event& event, const DeliveryOptions& options) {
    DeliveryResult result;
    const auto parts = splitAddress(target.address);
    if (!parts) {
        result.error = "no mail server address";
        return result;
    }
    std::string user;
    std::string password = target.password;
    if (!parts->userInfo.empty()) {
        const auto colon = parts->userInfo.find(':');
        user = percentDecoded(parts->userInfo.substr(0, colon));
        if (colon != std::string::npos) password = percentDecoded(parts->userInfo.substr(colon + 1));
    }
    const std::string netrc = password.empty() ? netrcFile() : std::string();
    // libcurl reads the netrc file itself during the transfer; the entry is looked up beforehand
    // because a password from there must also demand TLS.
    const bool fromNetrc = !netrc.empty() && netrcHasMachine(netrc, parts->host);
    const bool secure = parts->scheme == "smtps";
    // A password goes only over TLS: smtp:// then demands STARTTLS.
    const bool demandTls = !password.empty() || fromNetrc;
    std::string from = target.from;
    if (from.empty()) from = user.find('@') != std::string::npos ? user : "search-collector@" + machineName();
    // Rebuilt without the user part; the login is passed through separate options.
    const std::string url = parts->scheme + "://" + parts->hostPort + parts->pathQuery;

    for (int attempt = 0; attempt <= options.retries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
        ++result.tries;
        Easy easy;
        if (!easy.handle) {
            result.error = "libcurl could not start a transfer";
            return result;
        }
        CURL* curl = easy.handle;
        commonOptions(curl, options);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        if (!user.empty()) curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        if (!password.empty()) curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
        if (fromNetrc) {
            curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
            curl_easy_setopt(curl, CURLOPT_NETRC_FILE, netrc.c_str());
        }
        if (!secure)
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(demandTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        const std::string mailFrom = "<" + from + ">";
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.c_str());
        for (const std::string& r : target.recipients)
            easy.list = curl_slist_append(easy.list, ("<" + r + ">").c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, easy.list);
        // Built anew for each try, so that reading starts at the first byte and the message gets
        // the current time.
        Upload upload{mailMessage(target, event, from, nowMs())};
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, supplyUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        // For SMTP this is what makes libcurl send a message taken from the read callback.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        const CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_OK) {
            result.sent = true;
            result.error.clear();
            return result;
        }
        if (code == CURLE_USE_SSL_FAILED) {
            result.error = "the mail server offers no STARTTLS, and a password is only sent encrypted (use smtps:// "
                           "or a server with STARTTLS)";
            return result;
        }
        result.error = curl_easy_strerror(code);
        long status = 0;
        // Stays 0 when the server never answered. The number only enriches the text; whether to
        // try again depends on libcurl's code.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status > 0) result.error += " (server answer " + std::to_string(status) + ")";
        if (!passing(code)) return result;
    }
    return result;
}

}  // namespace

DeliveryResult deliver(const Target& target, const Event& event, const DeliveryOptions& options) {
    // Has to come before either sender makes its first handle.
    support::initCurlOnce();
    DeliveryResult result =
        target.kind == TargetKind::Email ? deliverMail(target, event, options) : deliverWeb(target, event, options);
    if (!result.sent) result.error = describeTarget(target) + ": " + result.error;
    return result;
}

}  // namespace notify
