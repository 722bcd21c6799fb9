/*
 * Finds programs, splits command lines into arguments and starts processes without a shell. A
 * command line goes through resolveCommandLine, which finds the program and leaves the rest to
 * splitArguments; ready argument lists need only findProgram. Processes that run on are put on one
 * mutex-guarded list, and a detached thread for each takes it off and reaps it when it ends. Ids
 * are looked up and signalled under the same mutex. runProgram stays outside the list, as it waits
 * for its child itself.
 */
#include "app/launch/ProcessStart.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace app {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The processes startProcess started that have not ended yet.
struct Children {
    std::mutex mutex;
    std::set<pid_t> running;
};

Children& children() {
    static Children* c = new Children;  // the waiting threads may outlive main
    return *c;
}

// The regular-file test matters because a directory with its search bit set also passes access
// with X_OK.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The lowest descriptor number above every `to` of `handOver` (and above 2).
int firstFreeNumber(const std::vector<HandedDescriptor>& handOver) {
    int first = 3;
    for (const auto& h : handOver) first = std::max(first, h.to + 1);
    return first;
}

// posix_spawn of argv[0] that passes on no descriptor of the program's but
// standard input, output and error (with `quiet` output goes nowhere) and
// `handOver`: a DevTools or web socket the browser kept would outlive its
// closing here.
bool spawn(pid_t& child, char* const* argv, bool quiet, const std::vector<HandedDescriptor>& handOver) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Copies above every target first, so that no target overwrites a source.
    const int spare = firstFreeNumber(handOver) + 64;
    // With 3 going to 4 and 4 going to 3, the copies land on 69 and 70 (5 + 64) and then on 4 and
    // 3; moving directly would overwrite descriptor 4 before it was copied.
    for (std::size_t i = 0; i < handOver.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, handOver[i].from, spare + static_cast<int>(i));
    for (std::size_t i = 0; i < handOver.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, spare + static_cast<int>(i), handOver[i].to);
#if defined(__GLIBC__)
    // This also closes the spare copies, which dup2 made without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, firstFreeNumber(handOver));
#endif
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
}

// Collects the exit of `child` in the background. The wait first leaves the
// ended process unreaped, so that its id is not reused while it is still on
// the list of running children.
void collectExit(pid_t child) {
    std::thread([child] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        // Delisting and reaping share one lock: once waitpid returns the id is free for reuse, and
        // by then no lookup can find it. The process has already ended, so waitpid does not hold
        // the lock for long.
        std::lock_guard lock(children().mutex);
        children().running.erase(child);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

int runProgram(const std::vector<std::string>& args, std::string& output) {
    output.clear();
    if (args.empty()) return -1;
    const std::string program = findProgram(args[0]);
    if (program.empty()) return -1;
    int pipeEnds[2];
    // Close-on-exec keeps the write end out of programs another thread starts meanwhile; one that
    // held it would delay the end of file below.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> copy = args;
    copy[0] = program;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
#if defined(__GLIBC__)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return -1;
    }
    char buffer[4096];
    // End of file comes only when no process holds the write end any more, which is why the copy
    // here was closed first. Reading precedes waiting: a child that fills the pipe blocks, and a
    // wait for its exit would then never return.
    while (true) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Death by a signal gives -1, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current folder: "/usr/bin::/bin" tries /usr/bin, then ".", then
        // /bin. A PATH that is set but empty is one such entry; the default list serves only when
        // it is unset.
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && isBlank(text[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        // Blanks end the argument only outside quotes, so a quote that is never closed runs to the
        // end of the text.
        while (i < n && (quoted || !isBlank(text[i]))) {
            if (text[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // With three backslashes before a quote, 3 / 2 adds one backslash, and the odd one
                // makes the quote literal and steps over it. With two, one backslash is added and
                // the quote is left for the next turn, which toggles quoted.
                if (i < n && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (text[i] == '"') {
                // A pair inside quotes adds one quote and leaves quoted on, so "a""b" gives a"b.
                // Outside quotes the same pair opens and closes.
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += text[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::vector<std::string> resolveCommandLine(std::string_view commandLine) {
    std::size_t start = 0;
    while (start < commandLine.size() && isBlank(commandLine[start])) ++start;
    const std::string_view line = commandLine.substr(start);
    if (line.empty()) return {};

    std::string program;
    std::string_view rest;
    if (line.front() == '"') {
        const auto close = line.find('"', 1);
        // For "/a b" -x the closing quote is at 5, so 4 characters from 1 give /a b. Without a
        // closing quote everything after the first is the name, and no arguments are left.
        program = findProgram(std::string(line.substr(1, close == std::string_view::npos ? close : close - 1)));
        rest = close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
    } else {
        // "a b c": try "a b c", then "a b", then "a". The longest name that is
        // a program wins, so "/opt/My Browser/chrome" is not taken for a
        // program "/opt/My" that happens to exist.
        std::vector<std::size_t> ends;
        for (auto end = line.find(' '); end != std::string_view::npos; end = line.find(' ', end + 1))
            ends.push_back(end);
        ends.push_back(std::string_view::npos);
        for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
            const std::size_t end = *it;
            // For chromium --dir=/tmp/x the whole line holds a slash and is checked as a path;
            // when that fails, the shorter prefix chromium is looked up in PATH.
            program = findProgram(std::string(line.substr(0, end)));
            if (!program.empty()) {
                rest = end == std::string_view::npos ? std::string_view() : line.substr(end);
                break;
            }
        }
    }
    if (program.empty()) return {};
    std::vector<std::string> argv{program};
    for (auto& arg : splitArguments(rest)) argv.push_back(std::move(arg));
    return argv;
}

// Reverses the backslash handling of splitArguments: slashes counts a run until the next character
// shows whether it must be doubled. So a"b becomes a\"b, one backslash before a quote becomes
// three, and a trailing backslash becomes two, which keeps the closing quote effective.
std::string quotedArgumentText(std::string_view value) {
    std::string out;
    std::size_t slashes = 0;
    for (char c : value) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');  // before the closing quote
    return out;
}

bool startProcess(std::string_view commandLine, pid_t* pid) {
    std::vector<std::string> args = resolveCommandLine(commandLine);
    if (args.empty()) return false;
    // These pointers lead into args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // Held until the child is listed, so that no other thread can look up the new id in between
    // and take it for ended.
    std::lock_guard lock(children().mutex);
    if (!spawn(child, argv.data(), false, {})) return false;
    if (pid) *pid = child;
    children().running.insert(child);
    // The program runs on by itself; only its exit status is collected.
    collectExit(child);
    return true;
}

bool startProgram(const std::vector<std::string>& arguments, pid_t* pid, bool endWithCaller, bool quiet,
                  const std::vector<HandedDescriptor>& handOver) {
    if (arguments.empty()) return false;
    for (const auto& h : handOver)
        if (h.from < 0 || h.to < 3) return false;
    const std::string program = findProgram(arguments[0]);
    if (program.empty()) return false;
    std::vector<std::string> args = arguments;
    args[0] = program;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::lock_guard lock(children().mutex);
    pid_t child = 0;
#if defined(__linux__)
    // The kernel ties the death signal to the thread that forked, not to the whole program, so
    // this must run on a thread that lives as long as the child should.
    if (endWithCaller) {
        // fork, so the child can ask to be ended with the caller before exec.
        // Only async-signal-safe calls happen between the two. SIGKILL, as
        // a caller killed with -9 cannot end the program any other way.
        const pid_t caller = ::getpid();
        const int devnull = quiet ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
        const int firstFree = firstFreeNumber(handOver);
        const int spare = firstFree + 64;
        child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The caller may have ended before the request was made.
            if (::getppid() != caller) ::_exit(127);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            // A failure from here on ends the child with 127. The caller still gets true, because
            // fork had succeeded, and learns of it only when the process is no longer listed as
            // running.
            for (std::size_t i = 0; i < handOver.size(); ++i)
                if (::dup2(handOver[i].from, spare + static_cast<int>(i)) < 0) ::_exit(127);
            for (std::size_t i = 0; i < handOver.size(); ++i)
                if (::dup2(spare + static_cast<int>(i), handOver[i].to) < 0) ::_exit(127);
            ::close_range(static_cast<unsigned>(firstFree), ~0U, 0);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        if (devnull >= 0) ::close(devnull);
        if (child < 0) return false;
    }
#endif
    // A child still at 0 means the fork above was not used: endWithCaller is false or the system
    // is not Linux.
    if (child == 0 && !spawn(child, argv.data(), quiet, handOver)) return false;
    if (pid) *pid = child;
    children().running.insert(child);
    collectExit(child);
    return true;
}

// A process that has just ended counts as running until its collecting thread has taken it off the
// list.
bool startedProcessRunning(pid_t pid) {
    std::lock_guard lock(children().mutex);
    return children().running.count(pid) > 0;
}

bool signalStartedProcess(pid_t pid, int signal) {
    std::lock_guard lock(children().mutex);
    // With the lock held the process cannot be reaped between lookup and kill, so the id is still
    // its own; if it has just ended, the signal has no effect.
    return children().running.count(pid) > 0 && ::kill(pid, signal) == 0;
}

}  // namespace app
