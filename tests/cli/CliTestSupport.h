#pragma once
// Shared pieces of the command-line tests: the fake search engine, a
// headless Chromium with exactly one fresh tab per test (for --browser-url),
// a temporary folder per test, and the program run to its end with its exit
// status, standard output and standard error.

#include "../common/ChildProcess.h"
#include "../common/ChromiumProcess.h"
#include "../common/Eventually.h"
#include "../common/FakeSearchEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef SEARCH_COLLECTOR_PROGRAM
#error "SEARCH_COLLECTOR_PROGRAM must name the program"
#endif

namespace cli_testing {

namespace fs = std::filesystem;

testing_support::FakeSearchEngine& engine();
testing_support::ChromiumProcess& chromium();

using testing_support::eventually;

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How often `part` occurs in `text`.
inline int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

inline void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Where the fake engine puts www.mysite.example for one of its "move"
// keywords after /shift?by=SHIFT (3 results a page over 3 pages, and page 1's
// shared result as rank 4), as a rank table finds it when 2 pages are
// collected: the position, or 0 when the site sits on page 3.
inline int mysitePosition(const std::string& keyword, int shift)
{
    int seed = 0;
    for (unsigned char c : keyword)
        seed += c;
    const int slot = (seed + 2 * shift) % 9;
    if (slot >= 6)
        return 0;
    return slot + 1 + (slot >= 3 ? 1 : 0);
}

struct Finished {
    int status = -1;  // -1: still running at the limit (then killed)
    std::string out;
    std::string err;
};

// The program started with `args`; its standard error goes to a file.
class Program {
public:
    Program(const std::vector<std::string>& args, const fs::path& errFile, std::vector<std::string> env = {})
        : m_errFile(errFile)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$CLI_TEST_ERRORS\"",
                                         SEARCH_COLLECTOR_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("CLI_TEST_ERRORS=" + errFile.string());
        const bool siteGiven = std::any_of(env.begin(), env.end(),
                                           [](const std::string& e) { return e.rfind("SEARCH_SITE_ROOT=", 0) == 0; });
        if (!siteGiven)
            env.push_back("SEARCH_SITE_ROOT=" + engine().root());
        m_process = std::make_unique<testing_support::ChildProcess>(argv, env);
    }
    testing_support::ChildProcess& process() { return *m_process; }
    // Waits until the engine has been asked for `request`; false when the
    // program ended first or the time ran out (its errors are then in
    // `why`).
    bool reaches(const std::string& request, std::string& why, std::chrono::seconds limit = std::chrono::seconds(90))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (engine().countRequests(request) > 0)
                return true;
            if (m_process->wait(std::chrono::milliseconds(0)) != -1) {
                why = "the program ended: " + readFile(m_errFile);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "not reached in time: " + readFile(m_errFile);
        return false;
    }
    Finished finish(std::chrono::seconds limit = std::chrono::seconds(180))
    {
        Finished f;
        f.status = m_process->wait(limit);
        if (f.status == -1)
            m_process->kill();
        std::string line;
        while (m_process->readLine(line, std::chrono::milliseconds(50)))
            f.out += line + "\n";
        f.err = readFile(m_errFile);
        return f;
    }

private:
    fs::path m_errFile;
    std::unique_ptr<testing_support::ChildProcess> m_process;
};

// The process below `ancestor` whose command line holds `marker`; 0 when
// there is none. `all` collects every such process.
pid_t processWith(pid_t ancestor, const std::string& marker, std::vector<pid_t>* all = nullptr);
// The process started by `parent` itself whose command line holds `marker`.
pid_t childWith(pid_t parent, const std::string& marker);

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program to its end.
    Finished run(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(180));
    Program start(const std::vector<std::string>& args);
    // --browser-url of the test's Chromium.
    std::string browserUrl() const { return "http://127.0.0.1:" + std::to_string(chromium().port()); }
    // A keyword file of these lines (each ended by a line break).
    fs::path keywordFile(const std::vector<std::string>& lines, const std::string& name = "keywords.txt");
    // Gives the test's Chromium one fresh blank tab again.
    void freshTab();
    // The CSV of an uninterrupted run of these keywords, on a browser of its
    // own (made once per test program for each set of arguments).
    std::string reference(const std::vector<std::string>& keywords, const std::string& pages, const std::string& wait,
                          const std::vector<std::string>& extra = {});

    fs::path dir;
    int errors = 0;
    // Added to the environment of the programs the test starts.
    std::vector<std::string> extraEnv;
};

}  // namespace cli_testing
