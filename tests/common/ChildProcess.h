#pragma once
// A program started by a test: fork + exec, killed with the test program
// however that ends (PR_SET_PDEATHSIG), with extra environment variables and
// its standard output readable line by line.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildProcess {
public:
    // Starts args[0] (a path) with args; env entries are "NAME=value" added
    // to (or replacing in) the test's own environment.
    ChildProcess(std::vector<std::string> args, std::vector<std::string> env = {}, bool keepStderr = false) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const auto& add : env)
                replaced |= entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1);
            if (!replaced) environment.push_back(entry);
        }
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(out[1], 1);
            if (!keepStderr) {
                int devnull = open("/dev/null", O_WRONLY);
                if (devnull >= 0) dup2(devnull, 2);
            }
            // Nothing else of the test's is inherited: a socket the child kept
            // open would outlive its closing in the test.
            close_range(3, ~0U, 0);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        if (m_pid < 0) {
            m_pid = 0;
            close(out[0]);
            return;
        }
        m_out = out[0];
    }

    ~ChildProcess() {
        kill();
        if (m_out >= 0) close(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The next line of standard output, or nothing within the time.
    bool readLine(std::string& line, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return false;
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Waits for the program to end by itself; its exit status (128 + the
    // signal's number when a signal ended it), or -1. `usage`, when given,
    // receives the resources the program used.
    int wait(std::chrono::milliseconds timeout, struct rusage* usage = nullptr) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (m_pid) {
            int status = 0;
            const pid_t r = wait4(m_pid, &status, WNOHANG, usage);
            if (r == m_pid) {
                m_pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            usleep(10000);
        }
        return -1;
    }

    // Sends `signal` to the program; false when it is not running.
    bool signal(int signal) const { return m_pid > 0 && ::kill(m_pid, signal) == 0; }

    void kill() {
        if (!m_pid) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    int m_out = -1;
    std::string m_buffer;
};

// Runs a command to its end; true when it exits with 0. Output is dropped.
inline bool runCommand(std::vector<std::string> args, std::vector<std::string> env = {}) {
    ChildProcess p(std::move(args), std::move(env));
    return p.started() && p.wait(std::chrono::seconds(60)) == 0;
}

}  // namespace testing_support
