/*
 * Holds what the command-line tests share: one fake engine and one Chromium, each created on first
 * use, kept for the whole test program and released by a global test environment. Each test resets
 * the engine and gets its own temporary folder, where its keyword files, error files and reference
 * runs go. The process helpers read /proc to find what a started program has launched. Finished
 * reference runs are cached across tests by their arguments.
 */
#include "CliTestSupport.h"

#include "browser/BrowserInstance.h"

#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>

namespace cli_testing {
namespace {

std::unique_ptr<testing_support::FakeSearchEngine> g_engine;
std::unique_ptr<testing_support::ChromiumProcess> g_chromium;

// Runs of this program that the tests compare against, by their arguments.
std::map<std::string, std::string> g_references;
// Held during the reference run too, so a second caller with the same arguments waits and then
// finds the cached text.
std::mutex g_referencesMutex;

// The parent of process `pid`; 0 when it is gone.
pid_t parentOf(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    int ppid = 0;
    // The name in parentheses may itself hold spaces or parentheses, so parsing starts after the
    // last one: "42 (a b) S 7" skips the state S and yields 7. A vanished process reads as empty
    // text and leaves 0.
    if (close != std::string::npos)
        std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
    return ppid;
}

class CliEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        // The browser goes first, so it does not outlive the server its pages may come from.
        g_chromium.reset();
        g_engine.reset();
    }
};

// Initialising this variable registers the environment before main runs; GoogleTest takes
// ownership of the object and deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new CliEnvironment);

}  // namespace

testing_support::FakeSearchEngine& engine()
{
    if (!g_engine) {
        g_engine = std::make_unique<testing_support::FakeSearchEngine>();
        if (g_engine->port() > 0)
            setenv("SEARCH_SITE_ROOT", g_engine->root().c_str(), 1);
    }
    return *g_engine;
}

testing_support::ChromiumProcess& chromium()
{
    if (!g_chromium)
        g_chromium = std::make_unique<testing_support::ChromiumProcess>();
    return *g_chromium;
}

void CliTest::SetUp()
{
    ASSERT_GT(engine().port(), 0) << "fake engine did not start";
    engine().reset();
    std::string pattern = (fs::temp_directory_path() / "collector-cli-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
}

void CliTest::freshTab()
{
    ASSERT_GT(chromium().port(), 0) << "Chromium did not start";
    browser::BrowserInstance control;
    control.setPort(chromium().port());
    // Opened before the others are closed, so the browser keeps a page throughout.
    const std::string fresh = control.newTarget("about:blank");
    ASSERT_FALSE(fresh.empty());
    // A tab a killed run left busy may take a while to go: ask again until
    // only the fresh one is left.
    std::vector<browser::PageSession> pages;
    ASSERT_TRUE(eventually(
        [&] {
            control.listPages(pages);
            for (auto& page : pages)
                if (page.targetId() != fresh)
                    control.closeTarget(page.targetId());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return control.listPages(pages) == 1;
        },
        std::chrono::seconds(60)));
}

Program CliTest::start(const std::vector<std::string>& args)
{
    // The counter gives every start its own file (stderr-1.txt, stderr-2.txt), so a resumed run
    // does not overwrite the errors of the one before.
    return Program(args, dir / ("stderr-" + std::to_string(++errors) + ".txt"), extraEnv);
}

Finished CliTest::run(const std::vector<std::string>& args, std::chrono::seconds limit)
{
    return start(args).finish(limit);
}

pid_t processWith(pid_t ancestor, const std::string& marker, std::vector<pid_t>* all)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        // Arguments are separated by NUL bytes; with spaces instead, a marker can span several
        // arguments. An empty marker matches every process.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(marker) == std::string::npos)
            continue;
        bool below = false;
        // Climbs from the parent, so the ancestor itself is not reported. The climb ends at
        // process 1, or at 0 when a process on the way has gone.
        for (pid_t p = parentOf(pid); p > 1 && !below; p = parentOf(p))
            below = p == ancestor;
        if (!below)
            continue;
        found = pid;
        // Appended without clearing, so callers can put the ancestor in the list first. The return
        // value is merely the last match in directory order.
        if (all)
            all->push_back(pid);
    }
    closedir(proc);
    return found;
}

pid_t childWith(pid_t parent, const std::string& marker)
{
    std::vector<pid_t> all;
    processWith(parent, marker, &all);
    // Deeper descendants can carry the same marker, so only a process whose direct parent matches
    // is returned.
    for (pid_t pid : all)
        if (parentOf(pid) == parent)
            return pid;
    return 0;
}

std::string CliTest::reference(const std::vector<std::string>& keywords, const std::string& pages,
                               const std::string& wait, const std::vector<std::string>& extra)
{
    std::string key;
    for (const auto& k : keywords)
        key += k + "\n";
    // The line break after each keyword keeps lists apart: {"a", "b"} with 2 pages and wait 0
    // gives "a\nb\n2/0", while {"ab"} gives "ab\n2/0".
    key += pages + "/" + wait;
    for (const auto& e : extra)
        key += " " + e;
    std::lock_guard lock(g_referencesMutex);
    if (auto it = g_references.find(key); it != g_references.end())
        return it->second;
    const fs::path out = dir / "reference.csv";
    std::vector<std::string> args = {"collect",
                                     "--keywords",
                                     keywordFile(keywords, "reference.txt").string(),
                                     "--pages",
                                     pages,
                                     "--wait",
                                     wait,
                                     "--store",
                                     (dir / "reference.sqlite3").string(),
                                     "--out",
                                     out.string(),
                                     "--browser",
                                     "/usr/lib/chromium/chromium",
                                     "--headless",
                                     "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Finished f = run(args);
    EXPECT_EQ(f.status, 0) << f.err;
    // Another reference made in the same test uses this path again and must begin with an empty
    // store.
    fs::remove(dir / "reference.sqlite3");
    // Cached as text, not as a path, because TearDown removes the folder.
    return g_references[key] = readFile(out);
}

fs::path CliTest::keywordFile(const std::vector<std::string>& lines, const std::string& name)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    // Calling again with the same name in one test replaces the earlier file, which is why
    // reference passes a name of its own.
    const fs::path path = dir / name;
    writeFile(path, text);
    return path;
}

}  // namespace cli_testing
