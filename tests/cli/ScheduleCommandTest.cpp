// search-collector schedule: the units it writes (checked by systemd's own
// verifier), the refusals, and the service's line run as systemd would run
// it: a tagged run, no two at once, a cut-short run resumed first.

#include "CliTestSupport.h"

#include <sys/stat.h>

namespace cli_testing {
namespace {

class Schedule : public CliTest {
protected:
    fs::path units() const { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "systemd" / "user"; }
    std::string store() const { return (dir / "runs.sqlite3").string(); }

    // The arguments of the service's ExecStart= line as systemd reads them:
    // double-quoted words, backslash escapes, "%%" and "$$" for "%" and "$".
    std::vector<std::string> serviceLine(const std::string& name)
    {
        std::istringstream in(readFile(units() / ("search-collector-" + name + ".service")));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("ExecStart=", 0) == 0)
                break;
        std::vector<std::string> args;
        for (std::size_t i = 10; i < line.size();) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            EXPECT_EQ(line[i], '"') << line;
            std::string arg;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' || ((line[i] == '%' || line[i] == '$') && line[i + 1] == line[i]))
                    ++i;
                arg += line[i];
            }
            ++i;
            args.push_back(arg);
        }
        return args;
    }

    // Runs the service's line as systemd would: its program, its arguments,
    // in its working folder.
    Program startService(const std::string& name)
    {
        auto args = serviceLine(name);
        EXPECT_GE(args.size(), 2u);
        EXPECT_EQ(fs::canonical(args.front()), fs::canonical(SEARCH_COLLECTOR_PROGRAM));
        args.erase(args.begin());
        return start(args);
    }

    void addSchedule(const std::string& name, const std::vector<std::string>& collect)
    {
        std::vector<std::string> args = {"schedule", "add", name, "--every", "daily", "--", "collect"};
        args.insert(args.end(), collect.begin(), collect.end());
        const Finished f = run(args);
        ASSERT_EQ(f.status, 0) << f.err;
    }
};

TEST_F(Schedule, UnitsAreWrittenForSystemdListedAndRemoved)
{
    const std::string keywords = keywordFile({"alpha"}).string();
    Finished f =
        run({"schedule", "add", "weekly-report", "--every", "weekly", "--at", "07:05", "--randomize", "5", "--",
             "collect", "--keywords", keywords, "--pages", "2", "--out", (dir / "50% off.csv").string()});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("systemctl --user enable --now search-collector-weekly-report.timer"), std::string::npos)
        << f.out;
    const fs::path service = units() / "search-collector-weekly-report.service";
    const fs::path timer = units() / "search-collector-weekly-report.timer";
    for (const auto& unit : {service, timer}) {
        struct stat st {};
        ASSERT_EQ(::stat(unit.c_str(), &st), 0) << unit;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << unit;
    }
    const std::string timerText = readFile(timer);
    for (const char* line : {"OnCalendar=Mon *-*-* 07:05:00\n", "Persistent=true\n", "RandomizedDelaySec=5min\n",
                             "WantedBy=timers.target\n"})
        EXPECT_NE(timerText.find(line), std::string::npos) << timerText;
    EXPECT_NE(readFile(service).find("Type=oneshot\n"), std::string::npos);
    const auto line = serviceLine("weekly-report");
    const std::vector<std::string> expected = {"collect",    "--schedule", "weekly-report",
                                               "--keywords", keywords,     "--pages",
                                               "2",          "--out",      (dir / "50% off.csv").string()};
    ASSERT_GE(line.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(line.begin() + 1, line.begin() + 1 + static_cast<long>(expected.size())),
              expected);

    // systemd's verifier reads both units without a word of complaint.
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    testing_support::ChildProcess verify({"/bin/sh", "-c",
                                          "systemd-analyze verify --user \"$0\" \"$1\" 2>&1; echo \"status $?\"",
                                          timer.string(), service.string()},
                                         {"XDG_RUNTIME_DIR=" + runtime.string()});
    std::string said, l;
    while (verify.readLine(l, std::chrono::seconds(60)))
        said += l + "\n";
    EXPECT_EQ(said, "status 0\n");

    f = run({"schedule", "list"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("weekly-report"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("Mon *-*-* 07:05:00"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("Mon 20"), std::string::npos) << "the next run, a Monday:\n" << f.out;

    f = run({"schedule", "add", "weekly-report", "--every", "daily", "--", "collect", "--keywords", keywords});
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find("already"), std::string::npos) << f.err;

    f = run({"schedule", "remove", "weekly-report"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_FALSE(fs::exists(service));
    EXPECT_FALSE(fs::exists(timer));
    f = run({"schedule", "list"});
    EXPECT_NE(f.out.find("no schedules"), std::string::npos) << f.out;
    EXPECT_EQ(run({"schedule", "remove", "weekly-report"}).status, 2);
}

TEST_F(Schedule, WhatSystemdOrCollectWouldRefuseIsRefusedBeforeAnythingIsWritten)
{
    const std::string keywords = keywordFile({"alpha"}).string();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"add", "s", "--every", "Mon..Foo 9:00", "--", "collect", "--keywords", keywords}, "Failed to parse"},
        {{"add", "s", "--every", "*-*-* 9:00", "--at", "08:00", "--", "collect", "--keywords", keywords},
         "--at goes with"},
        {{"add", "s", "--every", "daily", "--at", "24:00", "--", "collect", "--keywords", keywords}, "--at takes"},
        {{"add", "s", "--every", "daily", "--", "collect", "--keywords", (dir / "none.txt").string()}, "none.txt"},
        {{"add", "s", "--every", "daily", "--", "collect", "--keywords", keywords, "--pages", "x"}, "--pages"},
        {{"add", "s", "--every", "daily", "--", "collect", "--resume"}, "--resume"},
        {{"add", "s", "--every", "daily", "--", "collect", "--keywords", keywords, "--bogus"}, "--bogus"},
        {{"add", "s", "--every", "daily"}, "after \"--\""},
        {{"add", "s", "--", "collect", "--keywords", keywords}, "needs --every"},
        {{"add", "a/b", "--every", "daily", "--", "collect", "--keywords", keywords}, "a schedule's name"},
        {{"add"}, "needs the schedule's NAME"},
        {{"fly", "s"}, "add, list, remove or run"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"schedule"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = run(args);
        EXPECT_EQ(f.status, 2) << c.message << "\n" << f.err;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    }
    EXPECT_TRUE(!fs::exists(units()) || fs::is_empty(units()));
}

TEST_F(Schedule, TheServiceRunsATaggedRunAndNeverTwoAtOnce)
{
    freshTab();
    ASSERT_NO_FATAL_FAILURE(
        // Three pages of slow redirect links, a second apart: the first run
        // is still going when the second starts, however loaded the machine.
        addSchedule("nightly", {"--keywords", keywordFile({"slowlinks", "alpha"}).string(), "--pages", "3", "--wait",
                                "1", "--browser-url", browserUrl(), "--store", store(), "--quiet"}));
    Program first = startService("nightly");
    std::string why;
    ASSERT_TRUE(first.reaches("/web?query=slowlinks", why)) << why;
    // A second start while the first runs ends at once, successfully.
    const Finished second = startService("nightly").finish();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("schedule nightly is already running"), std::string::npos) << second.err;
    const Finished done = first.finish();
    ASSERT_EQ(done.status, 0) << done.err;

    const Finished runs = run({"runs", "--store", store()});
    EXPECT_NE(runs.out.find("nightly"), std::string::npos) << runs.out;
    EXPECT_EQ(countOf(runs.out, "\n"), 2) << "one run besides the header:\n" << runs.out;
}

TEST_F(Schedule, ARunCutShortIsCollectedFirstByTheNextStart)
{
    freshTab();
    ASSERT_NO_FATAL_FAILURE(
        addSchedule("daily", {"--keywords", keywordFile({"alpha", "beta"}).string(), "--pages", "1", "--wait", "0",
                              "--retries", "0", "--browser-url", browserUrl(), "--store", store()}));
    engine().get("/down?seconds=0");
    const Finished cut = startService("daily").finish();
    EXPECT_NE(cut.status, 0) << cut.err;
    engine().get("/up");
    freshTab();
    const Finished next = startService("daily").finish();
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("schedule daily: run 1 was"), std::string::npos) << next.err;

    const Finished runs = run({"runs", "--store", store()});
    // Both runs are the schedule's and both are whole now.
    EXPECT_EQ(countOf(runs.out, "finished"), 2) << runs.out;
    EXPECT_EQ(countOf(runs.out, "daily"), 2) << runs.out;
}

}  // namespace
}  // namespace cli_testing
