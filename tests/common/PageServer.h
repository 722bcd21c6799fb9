#pragma once
// A small HTTP server on 127.0.0.1 for browser tests: serves fixed pages by
// path, each connection on its own thread, answered and closed.
//
// Its sockets are close-on-exec. A server process that a test starts (the
// scripted server, a second browser) would otherwise inherit the connections
// open at that moment and keep them open after this server closed them: the
// browser then sends a later request on what looks to it like an idle
// connection, and no one ever reads it.

#include "FreePort.h"

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {

class PageServer {
public:
    PageServer() {
        m_listener = listenOnLoopback(64, m_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~PageServer() {
        m_running = false;
        m_thread.join();
        for (auto& t : m_connections) t.join();
        close(m_listener);
    }

    int port() const { return m_port; }
    // An address of a page; `host` may be "127.0.0.1" or "localhost" (two sites).
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }

    void page(const std::string& path, std::string html, std::string contentType = "text/html; charset=utf-8") {
        std::lock_guard lock(m_mutex);
        m_pages[path] = {std::move(html), std::move(contentType)};
    }

    // "METHOD /path?query" of every request so far.
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Connections accepted and not yet closed by the server (idle ones
    // included: the browser opens some ahead of use).
    int openConnections() const { return m_open.load(); }

private:
    struct Page {
        std::string body;
        std::string contentType;
    };

    void serve() {
        while (m_running) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++m_open;
            // Browsers open connections ahead of use: answer each on its own thread.
            m_connections.emplace_back([this, fd] { answer(fd); });
        }
    }

    void answer(int fd) {
        {
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{fd, POLLIN, 0};
                if (poll(&q, 1, 2000) <= 0) break;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // A connection the browser opened ahead of use and left idle gets
            // no answer: an answer written now would be read as the reply to
            // the request it sends on it later.
            if (request.find("\r\n\r\n") == std::string::npos) {
                close(fd);
                --m_open;
                return;
            }
            std::string path = "/";
            auto sp1 = request.find(' ');
            auto sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
            if (sp2 != std::string::npos) path = request.substr(sp1 + 1, sp2 - sp1 - 1);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request.substr(0, sp2 == std::string::npos ? 0 : sp2));
            }
            auto q = path.find('?');
            if (q != std::string::npos) path.resize(q);
            std::string response;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_pages.find(path);
                if (it == m_pages.end()) {
                    response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                } else {
                    response = "HTTP/1.1 200 OK\r\nContent-Type: " + it->second.contentType +
                               "\r\nContent-Length: " + std::to_string(it->second.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + it->second.body;
                }
            }
            for (size_t sent = 0; sent < response.size();) {
                ssize_t n = write(fd, response.data() + sent, response.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            close(fd);
            --m_open;
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_running{true};
    std::atomic<int> m_open{0};
    mutable std::mutex m_mutex;
    std::map<std::string, Page> m_pages;
    std::vector<std::string> m_requests;
    std::thread m_thread;
    std::vector<std::thread> m_connections;  // touched by the accepting thread only
};

}  // namespace testing_support
