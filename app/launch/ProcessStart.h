#pragma once
// Starting a program from one command line, the way the system the collector
// was designed for does it: the program is taken from the start of the line
// (a quoted path, or an unquoted path that may contain spaces, found by
// trying each space-delimited prefix, the longest first), the rest is split into
// arguments by the usual double-quote and backslash rules. The program is
// started directly (posix_spawn), never through a shell, so nothing in the
// line is interpreted beyond that splitting.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace app {

// The arguments after the program: blanks separate them; text inside double
// quotes keeps its blanks; 2n backslashes before a quote give n backslashes
// and the quote takes effect, 2n+1 give n and a literal quote; "" inside
// quotes gives one literal quote; other backslashes are literal.
std::vector<std::string> splitArguments(std::string_view text);

// The program of `commandLine` and its arguments (argv, program first).
// Empty when no prefix names an executable file. A prefix without "/" is
// looked up in PATH.
std::vector<std::string> resolveCommandLine(std::string_view commandLine);

// `value` ready to stand between the double quotes of an argument: quotes and
// the backslashes before them are escaped so splitting gives `value` back.
std::string quotedArgumentText(std::string_view value);

// Starts the program of the UTF-8 `commandLine` without waiting for it; its
// exit is collected in the background. False when it could not be started.
// `pid` receives the process id when given.
bool startProcess(std::string_view commandLine, pid_t* pid = nullptr);

// A descriptor of the program's that a started program gets as `to`.
struct HandedDescriptor {
    int from = -1;
    int to = -1;
};

// Starts `argv[0]` (a path, or a name looked up in PATH) with exactly these
// arguments, without a shell or any splitting. With `endWithCaller` the
// program is killed (SIGKILL) when the calling thread ends, however it ends,
// a kill -9 of the program included (where the system offers that): for a
// browser that must not outlive the command that started it. With `quiet`
// its output goes nowhere. It gets standard input, output and error and the
// `handOver` descriptors, no other. Its exit is collected like startProcess's.
bool startProgram(const std::vector<std::string>& argv, pid_t* pid = nullptr, bool endWithCaller = false,
                  bool quiet = false, const std::vector<HandedDescriptor>& handOver = {});

// Runs `argv[0]` (a path, or a name looked up in PATH) with these arguments,
// without a shell, and waits for it; its standard output and error go to
// `output`. The exit status, or -1 when it could not be started or did not
// end normally.
int runProgram(const std::vector<std::string>& argv, std::string& output);

// The program `name` stands for: itself when it holds a "/", else the first
// match in PATH; empty when there is none.
std::string findProgram(const std::string& name);

// Whether a process startProcess or startProgram started is still running.
bool startedProcessRunning(pid_t pid);
// Sends `signal` to a process startProcess started, if it has not ended: a
// process id that has been collected may belong to another program by now,
// so nothing else is ever signalled. False when it had ended.
bool signalStartedProcess(pid_t pid, int signal);

}  // namespace app
