#pragma once
// A headless Chromium for tests: a fresh profile in a temporary folder, the
// DevTools port chosen by Chromium itself (read from DevToolsActivePort) or,
// over a pipe, no port at all, killed and cleaned up when the object is
// destroyed.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class ChromiumProcess {
public:
    // Starts Chromium; port() is 0 when it did not come up within 30 s.
    // `overPipe`: DevTools on the browser's descriptors 3 and 4 instead of a
    // port (takePipe); it answers once it has started.
    explicit ChromiumProcess(std::vector<std::string> extraFlags = {}, bool overPipe = false) {
        std::string pattern = (std::filesystem::temp_directory_path() / "collector-chromium-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        m_profile = pattern;
        std::vector<std::string> args = {"/usr/lib/chromium/chromium",
                                         "--headless",
                                         "--no-sandbox",
                                         "--test-type",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-dev-shm-usage",
                                         overPipe ? "--remote-debugging-pipe" : "--remote-debugging-port=0",
                                         "--user-data-dir=" + m_profile};
        int toBrowser[2] = {-1, -1};
        int fromBrowser[2] = {-1, -1};
        if (overPipe && (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0)) return;
        args.insert(args.end(), extraFlags.begin(), extraFlags.end());
        args.push_back("about:blank");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // fork + exec rather than posix_spawn: the child asks to be killed
        // when the test program dies, however it dies, so no browser is
        // left behind by a crash or a time-out kill.
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            if (overPipe) {
                const int in = fcntl(toBrowser[0], F_DUPFD, 10);
                const int out = fcntl(fromBrowser[1], F_DUPFD, 10);
                if (in < 0 || out < 0 || dup2(in, 3) != 3 || dup2(out, 4) != 4) _exit(127);
            }
            close_range(overPipe ? 5 : 3, ~0U, 0);  // nothing else of the test's is inherited
            // A process group of its own, so that ending the browser ends
            // every process it started, before its profile is removed.
            setpgid(0, 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (overPipe) {
            close(toBrowser[0]);
            close(fromBrowser[1]);
            m_pipeWrite = toBrowser[1];
            m_pipeRead = fromBrowser[0];
        }
        if (m_pid < 0) m_pid = 0;
        if (!m_pid || overPipe) return;
        const auto portFile = std::filesystem::path(m_profile) / "DevToolsActivePort";
        for (int i = 0; i < 300 && m_port == 0; ++i) {
            std::ifstream in(portFile);
            int port = 0;
            if (in >> port && port > 0)
                m_port = port;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    ~ChromiumProcess() {
        kill();
        for (int fd : {m_pipeRead, m_pipeWrite})
            if (fd >= 0) close(fd);
        if (!m_profile.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_profile, ec);
        }
    }

    // Hands over the pipe's ends (the caller closes them): it reads
    // `readFd` and writes `writeFd`. False when there is no pipe (any more).
    bool takePipe(int& readFd, int& writeFd) {
        if (m_pipeRead < 0) return false;
        readFd = m_pipeRead;
        writeFd = m_pipeWrite;
        m_pipeRead = m_pipeWrite = -1;
        return true;
    }

    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }

    // Ends the whole browser at once, as a crash would: every process of it
    // is gone when this returns.
    void kill() {
        if (!m_pid) return;
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        for (int i = 0; i < 500 && ::kill(-m_pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_pid = 0;
    }

private:
    std::string m_profile;
    pid_t m_pid = 0;
    int m_port = 0;
    int m_pipeRead = -1;
    int m_pipeWrite = -1;
};

}  // namespace testing_support
