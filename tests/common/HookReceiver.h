/*
 * A background thread accepts one connection at a time, reads the request up to its announced
 * length, adds it to a list and then sends the configured answer. The test's thread sets that
 * answer and copies the list out; one mutex guards both, and an atomic flag ends the loop. A
 * request is stored before its answer goes out, so a client that has the answer will find its
 * request in the list. Connections are served strictly in turn: a slow sender holds up those
 * behind it.
 */
#pragma once
// HookReceiver: a small HTTP server on 127.0.0.1 that takes POSTs the way a
// webhook or a chat robot does and keeps each request whole (method, path
// with query, headers, body) for the test to look at. Each connection is
// answered with the status and body set for it (200 and a robot's "ok" by
// default) and closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FreePort.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ReceivedRequest {
    std::string method;
    std::string target;                          // path and query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::chrono::steady_clock::time_point at;  // when it came in whole

    // `name` must be given in lower case, as the keys are stored that way. An absent header and an
    // empty one both give "".
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // The value of query parameter `name`, as sent (not decoded).
    std::string query(const std::string& name) const {
        const auto q = target.find('?');
        if (q == std::string::npos) return {};
        // The added "&" lets the first parameter match like the others and stops a name from
        // matching the tail of a longer one. For "/h?sign=ab&t=5" and "t", "&t=" is found at 8, so
        // the value starts at 8 + 1 + 2 = 11 and runs to the end: "5".
        const std::string text = "&" + target.substr(q + 1);
        const auto at = text.find("&" + name + "=");
        if (at == std::string::npos) return {};
        const auto start = at + name.size() + 2;
        return text.substr(start, text.find('&', start) - start);
    }
};

class HookReceiver {
public:
    HookReceiver() {
        // Listening starts before the thread does, so port() is final once the constructor returns
        // and early clients wait in the backlog.
        m_listener = listenOnLoopback(16, m_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~HookReceiver() {
        m_running = false;
        // The thread uses the listener until it ends, so the socket is closed only after the join.
        m_thread.join();
        close(m_listener);
    }

    HookReceiver(const HookReceiver&) = delete;
    HookReceiver& operator=(const HookReceiver&) = delete;

    int port() const { return m_port; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string url(const std::string& path) const { return base() + path; }

    // The answer to every request from now on.
    void answer(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

private:
    void serve() {
        while (m_running) {
            pollfd p{m_listener, POLLIN, 0};
            // The 50 ms limit is what lets an idle loop notice that m_running was cleared.
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) handle(fd);
        }
    }

    static std::string lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }

    void handle(int fd) {
        std::string data;
        char buffer[8192];
        std::size_t headerEnd = std::string::npos;
        std::size_t length = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        ReceivedRequest request;
        while (std::chrono::steady_clock::now() < deadline) {
            // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and length 20, the request
            // is complete at 124 bytes.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + length) break;
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 200) <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                std::size_t at = data.find("\r\n");
                const std::string line = data.substr(0, at);
                request.method = line.substr(0, line.find(' '));
                const auto s1 = line.find(' ');
                request.target = line.substr(s1 + 1, line.rfind(' ') - s1 - 1);
                // `at` stands on the line break before the next header; the last header's own
                // break is at headerEnd, which ends the loop.
                while (at < headerEnd) {
                    const std::size_t next = data.find("\r\n", at + 2);
                    const std::string h = data.substr(at + 2, next - at - 2);
                    const auto colon = h.find(':');
                    if (colon != std::string::npos) {
                        std::string value = h.substr(colon + 1);
                        value.erase(0, value.find_first_not_of(' '));
                        // A repeated header keeps its last value.
                        request.headers[lower(h.substr(0, colon))] = value;
                    }
                    at = next;
                }
                // Without the header, atol gets "" and gives 0, so the request ends at the blank
                // line.
                length = static_cast<std::size_t>(std::atol(request.header("content-length").c_str()));
            }
        }
        if (headerEnd == std::string::npos) {
            close(fd);
            return;
        }
        request.body = data.substr(headerEnd + 4, length);
        request.at = std::chrono::steady_clock::now();
        std::string response;
        {
            // Status and body are read under one lock, so they come from the same answer() call;
            // the lock is released before the writing, which may block.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            response = "HTTP/1.1 " + std::to_string(m_status) + " X\r\nContent-Type: application/json\r\n" +
                       "Content-Length: " + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
        }
        // write may take only part of the response, so the loop goes on from what was sent.
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t n = write(fd, response.data() + sent, response.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_running{true};
    mutable std::mutex m_mutex;
    int m_status = 200;
    std::string m_body = "{\"errcode\":0,\"errmsg\":\"ok\"}";
    std::vector<ReceivedRequest> m_requests;
    std::thread m_thread;
};

}  // namespace testing_support
