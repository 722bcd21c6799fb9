#pragma once
// The logging HTTP proxy of tests/servers/logging_proxy.py, started for a
// test: it forwards GET requests for any host to 127.0.0.1 at the same port
// and keeps the address of each, optionally behind a user and password.

#include "ChildProcess.h"
#include "tools/WebFetch.h"

#include <string>
#include <vector>

namespace testing_support {

class LoggingProxy {
public:
    LoggingProxy(const std::string& user = {}, const std::string& password = {})
        : m_process({"/usr/bin/python3", COLLECTOR_SOURCE_DIR "/tests/servers/logging_proxy.py", "--user", user,
                     "--password", password},
                    {}, true) {
        std::string line;
        while (m_process.readLine(line, std::chrono::seconds(10))) {
            if (line.rfind("PORT ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
            if (line == "READY") break;
        }
    }

    int port() const { return m_port; }

    // The addresses requested through the proxy so far, in order.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        const std::string text = tools::fetchUrl("http://127.0.0.1:" + std::to_string(m_port) + "/__log");
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

private:
    ChildProcess m_process;
    int m_port = 0;
};

}  // namespace testing_support
