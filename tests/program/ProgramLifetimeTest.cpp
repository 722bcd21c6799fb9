// How the real program ends: on SIGTERM, SIGINT and SIGHUP (idle and in the
// middle of a run, whose browser keeps running), when its X server goes away,
// and at once with a message when there is no display at all.

#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

namespace program_testing {
namespace {

constexpr auto kEndLimit = std::chrono::seconds(2);

// CPU time the process has used so far, in milliseconds.
long cpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

long cpuMs(const rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

TEST(ProgramLifetime, TerminationSignalsEndTheIdleProgram)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ProgramOnDisplay p;
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.program->signal(signal));
        EXPECT_EQ(p.program->wait(kEndLimit), 0);
    }
}

TEST(ProgramLifetime, SignalDuringARunStopsItAndLeavesTheBrowserRunning)
{
    ASSERT_GT(engine().port(), 0);
    engine().reset();
    ProgramOnDisplay p;
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.openBrowser());
    // A long page wait keeps the run going after its first page.
    ASSERT_TRUE(p.startRun({"alpha", "beta"}, "3", "30"));
    // Into the page wait: the first page is stored.
    ASSERT_TRUE(eventually(
        [] {
            const auto run = newestStoredRun();
            return run && run->rows > 0;
        },
        std::chrono::seconds(60)));

    ASSERT_TRUE(p.program->signal(SIGTERM));
    EXPECT_EQ(p.program->wait(kEndLimit), 0);
    EXPECT_TRUE(browserAnswers());
    // Nothing of the run went on: the second keyword was never asked for.
    EXPECT_EQ(engine().countRequests("/web?query=beta"), 0);
    EXPECT_EQ(newestStoredRun()->state, store::RunState::Stopped);
    endLaunchedBrowser();
}

// Closing the window in the middle of a run ends the program as the close
// button always has, but the run is stopped first, as "停止采集" stops it: the
// store has it stopped and resumable, not running. The browser stays.
TEST(ProgramLifetime, ClosingTheWindowDuringARunLeavesItResumable)
{
    ASSERT_GT(engine().port(), 0);
    engine().reset();
    ProgramOnDisplay p;
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.openBrowser());
    ASSERT_TRUE(p.startRun({"alpha", "beta"}, "3", "30"));
    ASSERT_TRUE(eventually([&] { return engine().countRequests("/web?query=alpha") > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(eventually(
        [] {
            const auto run = newestStoredRun();
            return run && run->state == store::RunState::Running;
        },
        std::chrono::seconds(30)));

    ASSERT_TRUE(p.desktop.click(kMainWidth - 45 + 19, 16));  // the caption's close button
    EXPECT_EQ(p.program->wait(std::chrono::seconds(10)), 0);
    const auto run = newestStoredRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, store::RunState::Stopped);
    EXPECT_TRUE(browserAnswers());
    endLaunchedBrowser();
}

TEST(ProgramLifetime, LosingTheDisplayEndsTheProgramWithoutSpinning)
{
    ProgramOnDisplay p;
    ASSERT_TRUE(p.started());
    const long before = cpuMs(p.program->pid());
    ASSERT_GE(before, 0);
    p.display.kill();
    rusage usage{};
    const int status = p.program->wait(kEndLimit, &usage);
    ASSERT_NE(status, -1) << "the program outlived its display";
    EXPECT_LT(cpuMs(usage) - before, 500) << "CPU used after the display went away";
}

TEST(ProgramLifetime, WithoutADisplayItSaysSoAndEndsAtOnce)
{
    ChildProcess program({"/bin/sh", "-c", "exec \"$0\" 2>&1", SEARCH_COLLECTOR_PROGRAM},
                         {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(program.started());
    std::string line;
    ASSERT_TRUE(program.readLine(line, kEndLimit));
    EXPECT_NE(line.find("needs a display"), std::string::npos) << line;
    EXPECT_EQ(program.wait(kEndLimit), 1);
}

}  // namespace
}  // namespace program_testing
