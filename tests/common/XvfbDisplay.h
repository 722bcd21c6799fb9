#pragma once
// A private X display for window tests: Xvfb on a free display number (it
// reports the number itself through -displayfd), gone with the test.

#include "ChildProcess.h"

#include <string>

namespace testing_support {

class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& screen = "1280x800x24")
        : m_process({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}) {
        std::string line;
        if (m_process.readLine(line, std::chrono::seconds(20)) && !line.empty()) m_display = ":" + line;
    }

    bool running() const { return !m_display.empty(); }
    // The DISPLAY value, e.g. ":3".
    const std::string& display() const { return m_display; }
    std::string env() const { return "DISPLAY=" + m_display; }
    // Ends the X server at once, as a session that goes away.
    void kill() { m_process.kill(); }

private:
    ChildProcess m_process;
    std::string m_display;
};

}  // namespace testing_support
