#pragma once
// LocalServer: runs tests/servers/scripted_server.py on 127.0.0.1 for one test
// (or one suite) and stops it again. The script picks a free port and prints
// it; with Https the certificate it made is available for the test to trust.
//
//   LocalServer server;                          // plain HTTP
//   LocalServer tls(LocalServer::Https);         // self-signed HTTPS
//   LocalServer proxy(LocalServer::Proxy, "u:p"); // forward proxy demanding u:p
//   std::string url = server.url("/echo");

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifndef COLLECTOR_SOURCE_DIR
#error "COLLECTOR_SOURCE_DIR must name the source tree"
#endif

extern char** environ;

class LocalServer {
public:
    enum Kind { Http, Https, Proxy };

    explicit LocalServer(Kind kind = Http, std::string proxyCredentials = {}) : m_kind(kind) {
        std::vector<std::string> args = {"python3", COLLECTOR_SOURCE_DIR "/tests/servers/scripted_server.py"};
        if (kind == Https) {
            std::string pattern = (std::filesystem::temp_directory_path() / "local-server-XXXXXX").string();
            if (!mkdtemp(pattern.data())) return;
            m_tempDir = pattern;
            args.insert(args.end(), {"--https", m_tempDir});
        }
        if (kind == Proxy) args.push_back("--proxy");
        if (!proxyCredentials.empty()) args.insert(args.end(), {"--auth", proxyCredentials});
        start(args);
    }

    ~LocalServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        if (!m_tempDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_tempDir, ignored);
        }
    }

    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    bool ready() const { return m_port > 0 && (m_kind != Https || !m_certFile.empty()); }
    int port() const { return m_port; }
    const std::string& certFile() const { return m_certFile; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string url(const std::string& path = "/") const {
        return (m_kind == Https ? "https://" : "http://") + hostPort() + path;
    }
    // The same address under the name "localhost": another host to cookies
    // and redirects, on the same server.
    std::string localhostUrl(const std::string& path = "/") const {
        return (m_kind == Https ? "https://" : "http://") + std::string("localhost:") + std::to_string(m_port) + path;
    }

    // A port on 127.0.0.1 where nothing listens (it was free a moment ago).
    static int unusedPort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(s);
        return port;
    }

private:
    void start(const std::vector<std::string>& args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        // Nothing else of the test's is inherited: a socket the server kept
        // open would outlive its closing in the test.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        m_out = pipeFds[0];
        if (rc != 0) {
            m_pid = -1;
            return;
        }
        readBanner();
    }

    // Reads "PORT n", "CERT path" and "READY" (10 s at most).
    void readBanner() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string pending;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.rfind("PORT ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
                if (line.rfind("CERT ", 0) == 0) m_certFile = line.substr(5);
                if (line == "READY") return;
            }
        }
    }

    Kind m_kind;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
    std::string m_tempDir;
    std::string m_certFile;
};

// Helpers for the scripted server's routes and its echo of a request.

inline std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

// "/set-cookie?c=...&c=..." with each Set-Cookie value given.
inline std::string setCookiePath(const std::vector<std::string>& cookies) {
    std::string path = "/set-cookie?";
    for (const std::string& c : cookies) path += "c=" + percentEncode(c) + "&";
    return path;
}

// The value of header `name` in an echoed request; "(none)" when absent.
inline std::string echoedHeader(const std::string& echo, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const auto at = echo.find(key);
    if (at == std::string::npos) return "(none)";
    const auto start = at + key.size();
    return echo.substr(start, echo.find("\r\n", start) - start);
}

inline std::string requestLine(const std::string& echo) { return echo.substr(0, echo.find("\r\n")); }

// "/sized?...": a body of `bytes` bytes "x", announced by Content-Length or,
// with chunked, not announced; with a tag, the server counts the bodies it
// sent to the end (GET /finished?tag=...).
inline std::string sizedPath(std::size_t bytes, bool chunked = false, const std::string& tag = {}) {
    std::string path = "/sized?bytes=" + std::to_string(bytes);
    if (chunked) path += "&chunked=1";
    if (!tag.empty()) path += "&tag=" + percentEncode(tag);
    return path;
}
