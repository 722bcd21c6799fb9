#pragma once
// tests/servers/fake_search_engine.py on a loopback port of its own, stopped
// with the object. Its control paths (/reset, /solve, /log) are reachable
// through get().

#include "ChildProcess.h"
#include "tools/WebFetch.h"

#include <chrono>
#include <string>
#include <vector>

#ifndef COLLECTOR_SOURCE_DIR
#error "COLLECTOR_SOURCE_DIR must name the source tree"
#endif

namespace testing_support {

class FakeSearchEngine {
public:
    // `extra` is appended to the script's arguments (e.g. "--results", "10").
    explicit FakeSearchEngine(std::vector<std::string> extra = {}) : m_process(arguments(std::move(extra)), {}, true) {
        std::string line;
        while (m_process.readLine(line, std::chrono::seconds(10))) {
            if (line.rfind("PORT ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
            if (line == "READY") break;
        }
    }

    int port() const { return m_port; }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    std::string get(const std::string& path) const { return tools::fetchUrl(root() + path.substr(1)); }
    void reset() const { get("/reset"); }
    void solve() const { get("/solve"); }

    // The request targets so far, in order.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        const std::string text = get("/log");
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    int countRequests(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : log()) n += line.rfind(prefix, 0) == 0;
        return n;
    }

private:
    static std::vector<std::string> arguments(std::vector<std::string> extra) {
        std::vector<std::string> args = {"/usr/bin/python3",
                                         COLLECTOR_SOURCE_DIR "/tests/servers/fake_search_engine.py"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ChildProcess m_process;
    int m_port = 0;
};

}  // namespace testing_support
