// The browsers collect starts for itself: they open no port any local user
// could drive them through, a signal while they start stops the run so that
// it can go on, and a collect killed with -9 leaves no browser behind and
// its profile is removed by the next start (never a folder whose owner lives
// or that is not the program's).

#include "CliTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace cli_testing {
namespace {

constexpr const char* kChromium = "/usr/lib/chromium/chromium";

// The inodes of the TCP sockets that listen (IPv4 and IPv6).
std::set<std::string> listeningSocketInodes()
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(readFile(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string field; fields >> field;)
                f.push_back(field);
            if (f.size() > 9 && f[3] == "0A")  // TCP_LISTEN
                inodes.insert(f[9]);
        }
    }
    return inodes;
}

// The socket inodes the process holds open.
std::set<std::string> socketInodesOf(pid_t pid)
{
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds)
        return inodes;
    while (dirent* entry = readdir(fds)) {
        char target[256] = {};
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (text.rfind("socket:[", 0) == 0)
            inodes.insert(text.substr(8, text.size() - 9));
    }
    closedir(fds);
    return inodes;
}

// How many TCP ports the processes listen on.
int listeningPortsOf(const std::vector<pid_t>& processes)
{
    const std::set<std::string> listening = listeningSocketInodes();
    int found = 0;
    for (pid_t pid : processes)
        for (const auto& inode : socketInodesOf(pid))
            found += listening.count(inode) > 0;
    return found;
}

// The processes whose environment holds `entry` (every process a run
// started inherits the TMPDIR the test gave it).
std::vector<pid_t> processesWithEnvironment(const std::string& entry)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string environment = readFile("/proc/" + std::to_string(pid) + "/environ");
        std::size_t start = 0;
        while (start < environment.size()) {
            const auto end = environment.find('\0', start);
            if (environment.compare(start, (end == std::string::npos ? environment.size() : end) - start, entry) == 0) {
                found.push_back(pid);
                break;
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    closedir(proc);
    return found;
}

std::vector<std::string> profileFolders(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("search-collector-profile-", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BrowserLifetime : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        marker = "TMPDIR=" + tmp.string();
        extraEnv = {marker};
    }
    std::string store() const { return (dir / "runs.sqlite3").string(); }

    fs::path tmp;        // the runs' temporary folder
    std::string marker;  // in the environment of every process a run starts
};

TEST_F(BrowserLifetime, NoPortListensWhileACommandLineRunGoesOn)
{
    // The check finds the port of a browser that has one.
    ASSERT_GT(chromium().port(), 0);
    std::vector<pid_t> testBrowser = {chromium().pid()};
    processWith(chromium().pid(), "", &testBrowser);
    ASSERT_GT(listeningPortsOf(testBrowser), 0);

    Program program = start({"collect", "--keywords", keywordFile({"gamma", "delta"}).string(), "--pages", "2",
                             "--wait", "4", "--store", store(), "--browser", kChromium, "--headless"});
    std::string why;
    ASSERT_TRUE(program.reaches("/web?query=gamma&page=2", why)) << why;
    const pid_t collect = program.process().pid();
    std::vector<pid_t> run = {collect};
    processWith(collect, "", &run);
    ASSERT_GT(childWith(collect, "search-collector-profile-"), 0) << "the run's browser is not there";
    EXPECT_GT(run.size(), 2u) << "the browser's helper processes are not there";
    EXPECT_EQ(listeningPortsOf(run), 0);
    for (pid_t pid : run) {
        std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        EXPECT_EQ(cmdline.find("--remote-debugging-port"), std::string::npos) << pid;
    }
    const Finished f = program.finish();
    EXPECT_EQ(f.status, 0) << f.err;
}

TEST_F(BrowserLifetime, SignalWhileBrowsersStartStopsTheRunResumablyAndLeavesNothing)
{
    const fs::path out = dir / "out.csv";
    Program program =
        start({"collect", "--keywords", keywordFile({"alpha"}).string(), "--pages", "1", "--wait", "0", "--browsers",
               "2", "--store", store(), "--out", out.string(), "--browser", kChromium, "--headless"});
    // The first profile is made just before its browser starts.
    ASSERT_TRUE(eventually([&] { return !profileFolders(tmp).empty(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(program.process().signal(SIGTERM));
    const Finished f = program.finish(std::chrono::seconds(60));
    EXPECT_EQ(f.status, 130) << f.err;
    EXPECT_NE(f.err.find("continue with: search-collector collect --store " + store() + " --resume 1"),
              std::string::npos)
        << f.err;
    EXPECT_EQ(engine().countRequests("/web?query=alpha"), 0) << "the run started after all";

    // Nothing is left: no browser, no profile.
    EXPECT_TRUE(eventually([&] { return processesWithEnvironment(marker).empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(profileFolders(tmp).empty());

    // The run is stopped, writes where it was told, and goes on.
    const Finished listed = run({"runs", "--store", store()});
    EXPECT_NE(listed.out.find("stopped"), std::string::npos) << listed.out;
    EXPECT_TRUE(fs::exists(out));
    const Finished resumed = run({"collect", "--resume", "--store", store(), "--browser", kChromium, "--headless"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(readFile(out), reference({"alpha"}, "1", "0"));
}

TEST_F(BrowserLifetime, KillNineLeavesNoBrowserAndTheNextStartRemovesItsProfile)
{
    // Folders the clean-up must leave alone: one whose owner lives (the
    // lock is held here), one without a lock (being made, or not the
    // program's), and a link to a folder whose lock nobody holds.
    const fs::path live = tmp / "search-collector-profile-live";
    const fs::path unlocked = tmp / "search-collector-profile-nolock";
    const fs::path elsewhere = dir / "elsewhere";
    for (const auto& folder : {live, unlocked, elsewhere})
        fs::create_directories(folder);
    writeFile(elsewhere / "owner.lock", "");
    fs::create_directory_symlink(elsewhere, tmp / "search-collector-profile-link");
    const int held = ::open((live / "owner.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::vector<std::string> planted = profileFolders(tmp);

    Program program = start({"collect", "--keywords", keywordFile({"gamma", "delta"}).string(), "--pages", "2",
                             "--wait", "4", "--store", store(), "--browser", kChromium, "--headless"});
    std::string why;
    ASSERT_TRUE(program.reaches("/web?query=gamma&page=2", why)) << why;
    ASSERT_GT(childWith(program.process().pid(), "search-collector-profile-"), 0);
    const std::vector<std::string> during = profileFolders(tmp);
    ASSERT_EQ(during.size(), planted.size() + 1);
    ::kill(program.process().pid(), SIGKILL);
    program.finish(std::chrono::seconds(30));

    // The browser ends with the program; its profile stays behind for now.
    EXPECT_TRUE(eventually([&] { return processesWithEnvironment(marker).empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(profileFolders(tmp), during);

    // The next start removes it, and nothing else.
    const Finished resumed = run({"collect", "--resume", "--store", store(), "--browser", kChromium, "--headless"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(profileFolders(tmp), planted);
    EXPECT_TRUE(fs::exists(elsewhere / "owner.lock"));
    ::close(held);
}

TEST_F(BrowserLifetime, ABrowserStartedAfreshBetweenKeywordsLosesNothing)
{
    // Two pages a keyword; the rows are those of a run without restarts.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* said;
        int times;  // how often the browser is started afresh
    };
    const Case cases[] = {
        // The browser has loaded 4 pages before gamma and is started again there.
        {"after a number of pages", {"--recycle-pages", "3"}, "the browser is started afresh after 4 pages", 1},
        // Any browser holds more than 1 MB: started again before each keyword but the first.
        {"above a memory limit",
         {"--recycle-pages", "0", "--browser-memory", "1"},
         "MB of memory, with a new profile",
         3},
    };
    const std::vector<std::string> keywords = {"alpha", "beta", "gamma", "delta"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out.csv";
        std::vector<std::string> args = c.options;
        args.insert(args.begin(),
                    {"collect", "--keywords", keywordFile(keywords).string(), "--pages", "2", "--wait", "0", "--store",
                     store(), "--out", out.string(), "--browser", kChromium, "--headless"});
        const Finished f = run(args);
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_NE(f.err.find(c.said), std::string::npos) << f.err;
        EXPECT_EQ(countOf(f.err, "started afresh"), c.times) << f.err;
        EXPECT_EQ(readFile(out), reference(keywords, "2", "0"));
        EXPECT_TRUE(eventually([&] { return processesWithEnvironment(marker).empty(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(profileFolders(tmp).empty());
    }
}

}  // namespace
}  // namespace cli_testing
