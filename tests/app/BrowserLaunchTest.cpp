// The browser launch: the command line piece by piece, its splitting and the
// process start, the built-in extension packages, the proxy assistant's
// configuration, the profile and folder copies, and a real start of Chromium
// on the DevTools port.

#include "../common/Eventually.h"
#include "../common/FreePort.h"
#include "../common/LocalServer.h"
#include "AppTestSupport.h"

#include "app/job/SearchSite.h"
#include "app/launch/BrowserLaunch.h"
#include "app/launch/ProcessStart.h"
#include "app/launch/ProcessTree.h"
#include "app/launch/ProgramFolder.h"
#include "support/JsonDoc.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace app_testing {
namespace {

namespace fs = std::filesystem;
using support::utf8ToGbk;

constexpr const char* kProxyId = "lokjfiddnhfnealgbahkifiadhjlloef";
constexpr const char* kCanvasId = "ibmjgnbhodhlpenmdmmikmincbfjjjhk";

// A file that cannot be opened reads as an empty string, so a test may poll for output before the
// file exists. Reading to the end of the stream also suits /proc entries, which report no useful
// size.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempDir {
    fs::path path;
    explicit TempDir(const char* name = "collector-launch") {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string rather than a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string str() const { return path.string(); }
};

// Running as root, as in many containers, adds this piece at the very end of the line, after the
// extra arguments. Chromium refuses to start as root with its sandbox on, and the exact
// comparisons below would fail without it.
std::string rootSuffix() { return ::geteuid() == 0 ? " --no-sandbox" : ""; }

// runChrome's command line for a head naming no program (nothing starts).
std::string commandLineFor(const app::ChromeLaunchOptions& options, const std::string& extra = {},
                           app::ProxyAssistantSettings proxy = {}, bool canvas = false,
                           const app::ExtensionList& extensions = {}, const std::string& profile = "/tmp/p") {
    std::string line;
    // The start fails because the program does not exist, yet runChrome still fills `line`. That
    // lets the tests compare the exact text without a browser.
    EXPECT_FALSE(app::runChrome("/nonexistent/chrome http://h/", 9888, profile, false, "", options, extra, proxy,
                                canvas, extensions, &line));
    return line;
}

TEST(BrowserLaunch, OpenBrowserCommandLinePieceByPiece) {
    engine();  // the site root is the engine's
    EXPECT_EQ(app::startPageAddress(), "http://127.0.0.1:" + std::to_string(engine().port()) + "/");

    TempDir dir;
    const std::string profile = dir.str() + "/" + std::to_string(app::kDevToolsPort);
    // The literal 9888 must agree with kDevToolsPort, from which `profile` is built; otherwise the
    // old file would sit in a folder that the launch never touches. The History file stands for an
    // earlier session, so finding the folder empty later proves that it was removed and made
    // again, not reused.
    fs::create_directories(dir.path / "9888" / "Default");
    std::ofstream(dir.path / "9888" / "Default" / "History") << "old";

    // The path has spaces and no quotes. It must come out at the front of the line exactly as
    // given, while the profile path is quoted.
    const std::string head = "/no such/chrome dir/chrome " + app::startPageAddress();
    std::string line;
    EXPECT_FALSE(app::runChrome(head, app::kDevToolsPort, profile, true, "", app::openBrowserOptions(),
                                app::openBrowserExtraArguments(), {}, false, {}, &line));
    EXPECT_EQ(line, head + " --remote-debugging-port=9888 --user-data-dir=\"" + profile +
                        "\" --no-default-browser-check --no-first-run --window-position=10,10"
                        " --window-size=\"1000,650\" --test-type" +
                        rootSuffix());
    // The profile was made afresh.
    EXPECT_TRUE(fs::is_directory(dir.path / "9888"));
    EXPECT_TRUE(fs::is_empty(dir.path / "9888"));
}

// Every case starts from default options, changes a few of them and states only what follows the
// user-data-dir piece. The shared lead and the root suffix are added at the comparison, so a case
// breaks only over its own switches or their order.
TEST(BrowserLaunch, SwitchesFollowTheOptions) {
    struct Case {
        const char* name;
        std::function<void(app::ChromeLaunchOptions&)> set;
        std::string extra;
        std::string expectedTail;  // what follows the user-data-dir piece
    };
    // The two switches of default options. Each is dropped only when its keep flag is exactly 1:
    // the "keep checks" case expects an empty tail, while keepFirstRun = 2 still gives the whole
    // base.
    const std::string base = " --no-default-browser-check --no-first-run";
    // An x of 0 suppresses the position even though y is 10, so 99999 is the way to ask for a real
    // 0. Extra text is joined by exactly one space, whether or not it brings its own. The last
    // case fills the options by position: a field added or moved in ChromeLaunchOptions shifts its
    // values, and the expected text must follow.
    const Case cases[] = {
        {"x 0 writes no position", [](auto& o) { o.windowX = 0, o.windowY = 10; }, "", base},
        {"99999 stands for 0", [](auto& o) { o.windowX = 99999, o.windowY = 10; }, "",
         base + " --window-position=0,10"},
        {"no size without both", [](auto& o) { o.windowWidth = 800, o.windowHeight = 0; }, "", base},
        {"extra with a space", [](auto&) {}, " --a --b", base + " --a --b"},
        {"extra without", [](auto&) {}, "--a", base + " --a"},
        {"keep checks", [](auto& o) { o.keepDefaultBrowserCheck = 1, o.keepFirstRun = 1; }, "", ""},
        {"flags other than 1 are off", [](auto& o) { o.startMaximized = 2, o.keepFirstRun = 2; }, "", base},
        {"everything in order",
         [](auto& o) { o = {"127.0.0.1:3128", "UA/1", 1, 1, 1, 1, 1, "zh-CN", 1, 1, 1, 1, 1, 1, 5, 6, 700, 500}; }, "x",
         " --proxy-server=\"127.0.0.1:3128\" --user-agent=\"UA/1\" --start-maximized --ignore-certificate-errors"
         " --no-referrers --lang=\"zh-CN\" --disable-java --disable-javascript --disable-images --disable-plugins"
         " --single-process --disable-web-security --window-position=5,6 --window-size=\"700,500\" x"},
    };
    for (const auto& c : cases) {
        app::ChromeLaunchOptions options;
        c.set(options);
        const std::string line = commandLineFor(options, c.extra);
        const std::string lead =
            "/nonexistent/chrome http://h/ --remote-debugging-port=9888 --user-data-dir=\"/tmp/p\"";
        EXPECT_EQ(line, lead + c.expectedTail + rootSuffix()) << c.name;
    }
}

// A round trip: values holding quotes, spaces and switch-like text go into the line, and splitting
// the line must give each back as one whole argument. The user agent also ends in a backslash,
// which would escape the closing quote and swallow the next switch if it were not doubled.
TEST(BrowserLaunch, QuotedValuesCannotAddSwitches) {
    app::ChromeLaunchOptions options;
    options.userAgent = "UA \"x\" --evil\\";
    options.language = "zh\" --single-process \"";
    const std::string line = commandLineFor(options);
    const auto args = app::splitArguments(line);
    EXPECT_NE(std::find(args.begin(), args.end(), "--user-agent=UA \"x\" --evil\\"), args.end()) << line;
    EXPECT_NE(std::find(args.begin(), args.end(), "--lang=zh\" --single-process \""), args.end()) << line;
    // std::find compares whole elements, so the same text inside the two values above does not
    // count. Only a separate argument of that name would.
    EXPECT_EQ(std::find(args.begin(), args.end(), "--evil"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "--single-process"), args.end());
}

TEST(BrowserLaunch, ExtensionPartListsFoldersWithoutTrailingComma) {
    TempDir dir;
    const std::string profile = dir.str();
    TempDir source("collector-ext");
    std::ofstream(source.path / "manifest.json") << "{}";
    app::ProxyAssistantSettings proxy;
    proxy.proxyKind = 1;
    proxy.proxyHost = "127.0.0.1";
    proxy.proxyPort = 3128;

    // The expected order is proxy assistant, canvas package, then the listed folders. Searching
    // for the closing quote right after the last folder is what shows that no comma trails.
    const std::string proxyFolder = profile + "/代理/" + kProxyId + "/1.2.7_0";
    const std::string canvasFolder = profile + "/canvas指纹/" + kCanvasId + "/0.1.2_0";
    // This profile is a real folder because the extension is copied into it while the line is
    // being put together. The copy is there afterwards even though the program could not start.
    std::string line = commandLineFor({}, "", proxy, true, {{"mine", source.str()}}, profile);
    EXPECT_NE(line.find(" --load-extension=\"" + proxyFolder + "," + canvasFolder + "," + profile + "/mine\" "),
              std::string::npos)
        << line;
    EXPECT_TRUE(fs::exists(dir.path / "mine" / "manifest.json"));

    // A proxy switch among the extra arguments turns the proxy assistant off.
    line = commandLineFor({}, "--Proxy-Server=http://p:1", proxy, false, {}, profile);
    EXPECT_EQ(line.find("--load-extension"), std::string::npos) << line;
    line = commandLineFor({}, "", proxy, true, {}, profile);
    EXPECT_NE(line.find(" --load-extension=\"" + proxyFolder + "," + canvasFolder + "\" "), std::string::npos);
}

// Folders whose names GBK cannot spell are the same folders throughout: the
// profile is recreated where it is, and a folder whose name the lossy
// conversion would give ("?" for each such character) is left alone.
TEST(BrowserLaunch, ProfileFolderKeepsNamesGbkCannotSpell) {
    for (const char* name : {"dir😀x", "straße", "한글"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path folder = dir.path / name / "9888";
        fs::create_directories(folder / "Default");
        std::ofstream(folder / "Default" / "History") << "old";
        // Going to GBK and back gives the name that a lossy conversion would use, for example
        // "dir?x" for the first one. The assertion below keeps the test meaningful: if the name
        // survived the round trip, both paths would be one folder and nothing would be proved.
        const fs::path lossy = dir.path / support::gbkToUtf8(utf8ToGbk(name)) / "9888";
        ASSERT_NE(lossy, folder);
        fs::create_directories(lossy);
        std::ofstream(lossy / "keep") << "keep";

        std::string line;
        EXPECT_FALSE(app::runChrome("/nonexistent/chrome http://h/", 9888, folder.string(), true, "",
                                    app::openBrowserOptions(), "", {}, false, {}, &line));
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
        // The profile is recreated with the flag set, so a mix-up of the two names would have
        // emptied this folder instead.
        EXPECT_EQ(readAll(lossy / "keep"), "keep");
        EXPECT_NE(line.find(" --user-data-dir=\"" + folder.string() + "\" "), std::string::npos) << line;
    }
}

TEST(BrowserLaunch, NoProfileFolderStartsNothing) {
    std::string line;
    // /bin/true exists and would start, so the failure can only come from the empty profile
    // folder. The line stays empty too, which shows that the launch gives up before composing
    // anything.
    EXPECT_FALSE(
        app::runChrome("/bin/true http://h/", 9888, "", true, "", app::openBrowserOptions(), "", {}, false, {}, &line));
    EXPECT_TRUE(line.empty());
}

// GBK characters whose second byte is a backslash (蘚 is CC 5C) do not end a
// quoted value early: the line is quoted after its conversion.
TEST(BrowserLaunch, FolderNameCannotAddSwitches) {
    TempDir dir;
    // The slashes inside the name make it several nested folders, which create_directories builds
    // in one call. The launch still has to treat the whole path as a single value.
    const fs::path folder = dir.path / "a蘚\" --renderer-cmd-prefix=/path/evil.sh \"b";
    fs::create_directories(folder);
    std::string line;
    app::runChrome("/nonexistent/chrome http://h/", 9888, folder.string(), false, "", {}, "", {}, false, {}, &line);
    const auto args = app::splitArguments(line);
    EXPECT_NE(std::find(args.begin(), args.end(), "--user-data-dir=" + folder.string()), args.end()) << line;
    // rfind with position 0 can only match at the start of the string, so this asks whether an
    // argument begins with the switch. The text may still occur inside the quoted value.
    for (const auto& arg : args) EXPECT_EQ(arg.rfind("--renderer-cmd-prefix", 0), std::string::npos) << line;

    // The same for a value typed into the window, in GBK.
    app::ChromeLaunchOptions options;
    // The option goes in as GBK, but the argument expected below is UTF-8: the conversion is part
    // of what runChrome does to the value, and the quotes are escaped on the converted text.
    options.userAgent = utf8ToGbk("UA蘚\" --renderer-cmd-prefix=/path/evil.sh \"");
    app::runChrome("/nonexistent/chrome http://h/", 9888, dir.str(), false, "", options, "", {}, false, {}, &line);
    const auto typed = app::splitArguments(line);
    EXPECT_NE(std::find(typed.begin(), typed.end(), "--user-agent=UA蘚\" --renderer-cmd-prefix=/path/evil.sh \""),
              typed.end())
        << line;
    for (const auto& arg : typed) EXPECT_EQ(arg.rfind("--renderer-cmd-prefix", 0), std::string::npos) << line;
}

TEST(ProgramFolder, RunDirectoryIsAWritableFolderOrNone) {
    TempDir dir;
    const fs::path emoji = dir.path / "dir😀x";
    fs::create_directories(emoji);
    const std::string xdg = (dir.path / "data").string();
    const std::string home = (dir.path / "home").string();
    // The fields are the program's own folder and the values of two environment variables. A null
    // pointer stands for a variable that is not set, which the function must accept just like an
    // empty one.
    struct Case {
        std::string exe;
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // The program's folder wins if it can be used, then the xdg value, then the one under home.
    // Only absolute values count: "relative/data" is passed over in favour of home, and a relative
    // home leaves nothing, so the result is empty.
    const Case cases[] = {
        {emoji.string(), nullptr, nullptr, emoji.string()},
        {"/nonexistent", xdg.c_str(), home.c_str(), xdg + "/search-collector"},
        {"/nonexistent", "relative/data", home.c_str(), home + "/.local/share/search-collector"},
        {"/nonexistent", nullptr, home.c_str(), home + "/.local/share/search-collector"},
        {"/nonexistent", nullptr, nullptr, ""},
        {"", "", "", ""},
        {"/nonexistent", nullptr, "relative", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::chooseRunDirectory(c.exe, c.xdg, c.home), c.expected)
            << c.exe << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
        if (!c.expected.empty()) {
            // Neither "data" nor "home" was made by the test, so a folder being here shows that
            // choosing it also creates it, parents included.
            EXPECT_TRUE(fs::is_directory(c.expected));
        }
    }
}

TEST(ProcessStart, SplitsArgumentsByTheQuotingRules) {
    // A backslash is special only in front of a quote: two of them before b stay two, but two
    // before a quote become one and the quote closes. A doubled quote inside quotes gives one
    // quote character. An empty pair of quotes is an empty argument, whereas empty text is no
    // argument at all.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"  \"a b\" c", {"a b", "c"}},
        {"--x=\"1,2\"", {"--x=1,2"}},
        {"a\\\\b", {"a\\\\b"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"\"", {""}},
        {"", {}},
    };
    for (const auto& [text, args] : cases) EXPECT_EQ(app::splitArguments(text), args) << text;
    // quotedArgumentText() supplies only the inside of the quotes; the caller writes the quotes
    // themselves. A value ending in a backslash is the hard case, because that backslash stands
    // right before the closing quote and must not escape it.
    for (const std::string value : {"plain", "q\"uote", "back\\", "back\\\"q", "\\\\\""})
        EXPECT_EQ(app::splitArguments("--v=\"" + app::quotedArgumentText(value) + "\""),
                  std::vector<std::string>{"--v=" + value})
            << value;
}

TEST(ProcessStart, UnquotedPathWithSpacesStartsWithoutAShell) {
    // The temporary folder's name has a space as well, so the program path contains two places
    // where a split at the first space would go wrong.
    TempDir dir("collector spawn");
    const fs::path folder = dir.path / "my chrome";
    fs::create_directories(folder);
    const fs::path program = folder / "chrome";
    const fs::path output = dir.path / "args.txt";
    {
        // The inner block closes the file before the start. Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream script(program);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << output.string() << "'; done\n";
    }
    fs::permissions(program, fs::perms::owner_all);

    TempDir marker;
    const std::string pwned = (marker.path / "pwned").string();
    // If a shell ever read this line, it would run the touch command and the marker file would
    // appear. Split without a shell, the same text is two plain arguments, "$(touch" and the path
    // followed by ");".
    const std::string line = program.string() + " http://h/ --x=\"a b\" $(touch " + pwned + ");";
    const auto argv = app::resolveCommandLine(line);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], program.string());
    pid_t pid = 0;
    ASSERT_TRUE(app::startProcess(line, &pid));
    // The script appends its arguments one at a time, so the test waits for the text that only the
    // last one contains. Reading as soon as the file exists could catch half of the output.
    ASSERT_TRUE(eventually([&] { return readAll(output).find(");") != std::string::npos; }, std::chrono::seconds(5)));
    EXPECT_EQ(readAll(output), "http://h/\n--x=a b\n$(touch\n" + pwned + ");\n");
    EXPECT_FALSE(fs::exists(pwned));

    EXPECT_TRUE(app::resolveCommandLine("/no such/program at all").empty());
    EXPECT_FALSE(app::startProcess("/no such/program at all"));
}

TEST(ProcessStart, LongestPrefixThatIsAProgramWins) {
    TempDir dir;
    auto makeProgram = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all);
    };
    // "My" is itself a program and also the start of "My Browser/chrome". The unquoted line can
    // therefore be cut at its first space or its second, and both cuts name something that runs.
    const fs::path shorter = dir.path / "My";
    const fs::path wanted = dir.path / "My Browser" / "chrome";
    makeProgram(shorter);
    makeProgram(wanted);
    const auto argv = app::resolveCommandLine(wanted.string() + " http://h/ --x");
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], wanted.string());
    EXPECT_EQ(argv[1], "http://h/");
    // With the longer one gone, the shorter is the program.
    fs::remove(wanted);
    const auto fallback = app::resolveCommandLine(wanted.string() + " http://h/");
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(fallback[0], shorter.string());
}

TEST(ProcessTree, ProcessesAreFoundByAWholeArgument) {
    // A browser's helpers are found by their profile folder among their
    // arguments: the argument whole, never a part of it.
    pid_t pid = 0;
    // Python passes whatever follows the -c script through to it, so the process carries the
    // marker argument without acting on it. The sleep is bounded, and a process left over from a
    // failed run goes away by itself after two minutes.
    ASSERT_TRUE(app::startProgram(
        {"python3", "-c", "import time; time.sleep(120)", "--user-data-dir=/tmp/profile-p1", "--other"}, &pid));
    // Looks for this one pid in the result, so another process that happens to carry the same
    // argument cannot decide the outcome.
    auto found = [](const std::string& argument, pid_t pid) {
        const auto pids = app::processesWithArgument(argument);
        return std::find(pids.begin(), pids.end(), pid) != pids.end();
    };
    // A new process shows its own arguments only once its program has been executed, hence the
    // wait. The negative checks come after it, when a miss really means that the argument did not
    // match.
    EXPECT_TRUE(testing_support::eventually([&] { return found("--user-data-dir=/tmp/profile-p1", pid); }));
    // These are the argument without its last character, without its first, its value alone, and
    // an empty string. A substring search would accept all four.
    for (const char* part : {"--user-data-dir=/tmp/profile-p", "-user-data-dir=/tmp/profile-p1", "/tmp/profile-p1", ""})
        EXPECT_FALSE(found(part, pid)) << part;
    EXPECT_TRUE(app::signalStartedProcess(pid, SIGKILL));
    EXPECT_TRUE(testing_support::eventually([&] { return !found("--user-data-dir=/tmp/profile-p1", pid); }));
}

TEST(ExtensionPackages, UnpackGivesBackTheSourceFiles) {
    struct Case {
        std::string package;
        std::string top;
        std::string id;
        std::string version;
        std::string sources;
    };
    const Case cases[] = {
        {app::proxyAssistantPackageName(), "代理", kProxyId, "1.2.7_0", "proxy-assistant"},
        {app::canvasGuardPackageName(), "canvas指纹", kCanvasId, "0.1.2_0", "canvas-guard"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string block = app::builtInPackage(c.package);
        // The index's first line is the background script, at offset 1.
        EXPECT_EQ(block.rfind(utf8ToGbk("\\" + c.top + "\\" + c.id + "\\" + c.version + "\\background.js+-*/1+-*/"), 0),
                  0u);
        const std::string folder = app::unpackExtension(c.package, dir.str());
        EXPECT_EQ(folder, dir.str() + "/" + c.top + "/" + c.id + "/" + c.version);
        const fs::path source = fs::path(COLLECTOR_SOURCE_DIR) / "app" / "extensions" / c.sources;
        const fs::path unpacked = folder;
        // The loop shows that each source file arrived with the same bytes. The equal counts
        // afterwards show that unpacking added nothing of its own.
        int files = 0;
        for (const auto& entry : fs::directory_iterator(source)) {
            ++files;
            EXPECT_EQ(readAll(unpacked / entry.path().filename()), readAll(entry.path())) << entry.path();
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(unpacked), fs::directory_iterator()), files);
    }
    // A name that is not one of the packages gives an empty path instead of a folder.
    EXPECT_EQ(app::unpackExtension("other", "/tmp"), "");
}

TEST(ExtensionPackages, MalformedBlocksAreRefusedOrSkipped) {
    TempDir dir;
    const std::string separator = utf8ToGbk("+字节集分割+");
    EXPECT_EQ(app::unpackPackage("\\a\\b\\c\\f+-*/1+-*/2 no separator", dir.str()), "");
    // The data after the separator is "xyz". Offset 1 with length 2 gives "xy" and offset 3 with
    // length 1 gives "z". Length 99 runs past the end, offset 0 lies before the first byte and one
    // line lacks a field; these three are skipped without stopping the entries after them.
    const std::string block = "\\a\\b\\c\\in.txt+-*/1+-*/2\r\n"
                              "\\a\\b\\c\\past-end.txt+-*/2+-*/99\r\n"
                              "\\a\\b\\c\\zero.txt+-*/0+-*/1\r\n"
                              "two fields+-*/1\r\n"
                              "\\a\\b\\c\\tail.txt+-*/3+-*/1" +
                              separator + "xyz";
    EXPECT_EQ(app::unpackPackage(block, dir.str()), dir.str() + "/a/b/c");
    EXPECT_EQ(readAll(dir.path / "a/b/c/in.txt"), "xy");
    EXPECT_EQ(readAll(dir.path / "a/b/c/tail.txt"), "z");
    EXPECT_FALSE(fs::exists(dir.path / "a/b/c/past-end.txt"));
    EXPECT_FALSE(fs::exists(dir.path / "a/b/c/zero.txt"));

    // Names that would leave the profile are refused.
    TempDir profile;
    // The first name climbs four levels from a/b/c, which is one more than it takes to reach the
    // profile. The second starts with the climb, and the third uses forward slashes, so checking
    // the backslash parts alone would miss it. The ordinary last entry must still be written.
    const std::string escaping = "\\a\\b\\c\\..\\..\\..\\..\\escaped.txt+-*/1+-*/1\r\n"
                                 "\\..\\x\\y\\up.txt+-*/1+-*/1\r\n"
                                 "\\a\\b\\c\\x/../../../../slash.txt+-*/1+-*/1\r\n"
                                 "\\a\\b\\c\\fine.txt+-*/1+-*/1" +
                                 separator + "q";
    EXPECT_EQ(app::unpackPackage(escaping, profile.str()), profile.str() + "/a/b/c");
    EXPECT_EQ(readAll(profile.path / "a/b/c/fine.txt"), "q");
    EXPECT_FALSE(fs::exists(profile.path.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(profile.path.parent_path() / "x"));
    EXPECT_FALSE(fs::exists(profile.path.parent_path() / "slash.txt"));
    // Here the only entry is a refused one, so no folder is left to report and the result is
    // empty.
    EXPECT_EQ(app::unpackPackage("\\..\\b\\c\\f+-*/1+-*/1" + separator + "q", profile.str()), "");
}

// The value of the single-quoted script string assigned to `name`.
std::string scriptString(const std::string& script, const std::string& name) {
    const std::string lead = "localStorage." + name + "='";
    auto at = script.find(lead);
    // A visible marker instead of an empty string: kind 0 expects an empty value, and a missing
    // assignment must not pass for one.
    if (at == std::string::npos) return "<missing>";
    std::string value;
    for (at += lead.size(); at < script.size() && script[at] != '\''; ++at) {
        // Undoes one layer of script escaping. A backslash followed by n or r gives the control
        // character, and any other escaped character stands for itself, so an escaped single quote
        // does not end the value.
        if (script[at] == '\\' && at + 1 < script.size()) {
            const char next = script[++at];
            value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            value += script[at];
        }
    }
    return value;
}

TEST(ExtensionPackages, ProxyAssistantTakesItsSettings) {
    struct Case {
        int kind;
        std::string kindName;
        std::string hostKey;  // "" when no host is written
    };
    // Both socks kinds share one host field and differ only in socks_type. Kinds 5, 6 and 0 name
    // no proxy server, so their host fields must stay empty even though the settings carry a host
    // and a port.
    const Case cases[] = {{1, "http", "http"},
                          {2, "https", "https"},
                          {3, "socks4", "socks"},
                          {4, "socks5", "socks"},
                          {5, "direct", ""},
                          {6, "system", ""},
                          {0, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        const std::string folder = app::unpackExtension(app::proxyAssistantPackageName(), dir.str());
        const std::string script = folder + "/background.js";
        // The user name has a single quote and the password has a double quote, a backslash and a
        // line break. They pass through two layers, JSON text inside a single-quoted script
        // string, and each character is special in at least one of them. The user name is given in
        // GBK and comes back as UTF-8.
        app::ProxyAssistantSettings settings{c.kind, "proxy.example", 1080, utf8ToGbk("用户'x"), "p\"\\q\nr"};
        ASSERT_TRUE(app::configureProxyAssistant(settings, script));
        const std::string text = readAll(script);
        EXPECT_EQ(text.find("peizhiwenben"), std::string::npos);
        EXPECT_EQ(scriptString(text, "proxyInfo"), c.kindName);

        support::JsonDoc doc;
        // scriptString() has already undone the script's layer, so a successful parse shows that
        // the inner text is proper JSON by itself.
        ASSERT_TRUE(doc.parse(scriptString(text, "proxySetting"), true)) << scriptString(text, "proxySetting");
        EXPECT_EQ(doc.get_by_pointer("/auth/user").get_string(true), "用户'x");
        EXPECT_EQ(doc.get_by_pointer("/auth/pass").get_string(true), "p\"\\q\nr");
        EXPECT_EQ(doc.get_by_pointer("/rules_mode").get_string(true), "Whitelist");
        EXPECT_EQ(doc.get_by_pointer("/pac_script_url/file").get_string(true), "");
        if (!c.hostKey.empty()) {
            EXPECT_EQ(doc.get_by_pointer("/" + c.hostKey + "_host").get_string(true), "proxy.example");
            EXPECT_EQ(doc.get_by_pointer("/" + c.hostKey + "_port").get_string(true), "1080");
        } else {
            EXPECT_EQ(doc.get_by_pointer("/http_host").get_string(true), "");
            EXPECT_EQ(doc.get_by_pointer("/socks_host").get_string(true), "");
        }
        // The field is never empty: every kind but 4, including those without a socks proxy,
        // carries "socks4".
        EXPECT_EQ(doc.get_by_pointer("/socks_type").get_string(true), c.kind == 4 ? "socks5" : "socks4");
        // The script still parses.
        if (std::system("command -v node >/dev/null 2>&1") == 0) {
            const std::string check = "node --check '" + script + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(check.c_str()), 0);
        }
    }
    EXPECT_FALSE(app::configureProxyAssistant({}, "/no/such/background.js"));
}

TEST(ProfileCopies, CopyProfileTakesOnlyTopFilesAndDefaultFiles) {
    TempDir source, target;
    fs::create_directories(source.path / "Default" / "Cache");
    fs::create_directories(source.path / "Sub");
    std::ofstream(source.path / "Local State") << "state";
    std::ofstream(source.path / "Sub" / "deep") << "x";
    std::ofstream(source.path / "Default" / "Cookies") << "cookies";
    std::ofstream(source.path / "Default" / "Cache" / "data") << "x";
    // The target comes first and the source second. The target starts out empty, so the copy has
    // to make its Default folder itself.
    app::copyProfile(target.str(), source.str());
    EXPECT_EQ(readAll(target.path / "Local State"), "state");
    EXPECT_EQ(readAll(target.path / "Default" / "Cookies"), "cookies");
    EXPECT_FALSE(fs::exists(target.path / "Sub"));
    EXPECT_FALSE(fs::exists(target.path / "Default" / "Cache"));
}

TEST(ProfileCopies, ExtensionFolderIsReplacedAndOnlyPlainNamesAreTaken) {
    TempDir source, profile;
    fs::create_directories(source.path / "icons");
    std::ofstream(source.path / "manifest.json") << "{}";
    std::ofstream(source.path / "icons" / "a.png") << "png";
    fs::create_directories(profile.path / "ext");
    std::ofstream(profile.path / "ext" / "stale") << "old";
    // The stale file would survive a plain copy over the old folder, so its absence shows that the
    // folder is removed first. Unlike copyProfile(), this copy takes subfolders along.
    EXPECT_EQ(app::copyExtensionFolder("ext", source.str(), profile.str()), profile.str() + "/ext");
    EXPECT_TRUE(fs::exists(profile.path / "ext" / "icons" / "a.png"));
    EXPECT_FALSE(fs::exists(profile.path / "ext" / "stale"));

    std::ofstream(profile.path / "keep") << "keep";
    // The last argument makes profile/ext the parent folder. There ".." would mean the profile
    // itself, and replacing that would delete "keep"; an empty name or "." would mean ext, and its
    // manifest would go. The two checks after the loop cover both.
    for (const char* name : {"", ".", "..", "../x", "a/b"})
        EXPECT_EQ(app::copyExtensionFolder(name, source.str(), profile.str() + "/ext"), "") << name;
    EXPECT_TRUE(fs::exists(profile.path / "keep"));
    EXPECT_TRUE(fs::exists(profile.path / "ext" / "manifest.json"));
}

// Both built-in extensions load into Chromium: the proxy assistant under the
// id its key gives, and the canvas guard disturbs canvas read-outs.
TEST(ExtensionPackages, ChromiumLoadsBothExtensions) {
    TempDir dir;
    const std::string proxyFolder = app::unpackExtension(app::proxyAssistantPackageName(), dir.str());
    const std::string canvasFolder = app::unpackExtension(app::canvasGuardPackageName(), dir.str());
    testing_support::ChromiumProcess browserWithExtensions({"--load-extension=" + proxyFolder + "," + canvasFolder});
    ASSERT_GT(browserWithExtensions.port(), 0);
    app::SharedBrowser shared;
    shared.setPort(browserWithExtensions.port());
    browser::BrowserInstance control;
    control.setPort(browserWithExtensions.port());
    // The target list shows the background script only once Chromium has started it, which may be
    // after the port answers.
    ASSERT_TRUE(eventually([&] {
        const std::string list =
            tools::fetchUrl("http://127.0.0.1:" + std::to_string(browserWithExtensions.port()) + "/json/list");
        return list.find(std::string("chrome-extension://") + kProxyId + "/background.js") != std::string::npos;
    }));

    const std::string id = control.newTarget(engine().root());
    ASSERT_FALSE(id.empty());
    std::vector<browser::PageSession> pages;
    control.listPages(pages);
    // `page` points into the vector, so `pages` must not be filled again while it is in use.
    browser::PageSession* page = nullptr;
    for (auto& p : pages)
        if (p.targetId() == id) page = &p;
    ASSERT_NE(page, nullptr);
    // The engine's page itself, not the tab's first blank document.
    ASSERT_TRUE(eventually([&] {
        browser::EvalResult href;
        return page->evaluate("location.href", nullptr, &href) && href.stringValue == engine().root() &&
               page->isLoadComplete();
    }));
    browser::EvalResult result;
    // Fills a 16 by 16 canvas with one grey and reads it back. The data has four bytes for each
    // pixel, so stepping by 4 looks at the red value only and counts the pixels where it is no
    // longer 100.
    ASSERT_TRUE(page->evaluate("(() => { const c = document.createElement('canvas'); c.width = c.height = 16;"
                               " const g = c.getContext('2d'); g.fillStyle = 'rgb(100,100,100)';"
                               " g.fillRect(0, 0, 16, 16); const d = g.getImageData(0, 0, 16, 16).data;"
                               " let changed = 0; for (let i = 0; i < d.length; i += 4) changed += d[i] !== 100;"
                               " return changed; })()",
                               nullptr, &result));
    // Of the 256 pixels at least one must have changed and at least one must be intact, so the
    // drawing is disturbed but not replaced.
    EXPECT_GT(result.intValue, 0);
    EXPECT_LT(result.intValue, 256);
}

// The proxy settings written into the proxy assistant take effect in
// Chromium, log-in included: pages go through the proxy that demands it.
TEST(ExtensionPackages, ProxyAssistantSendsPagesThroughTheConfiguredProxy) {
    LocalServer proxy(LocalServer::Proxy, "user:secret");
    ASSERT_TRUE(proxy.ready());
    TempDir dir;
    const std::string folder = app::unpackExtension(app::proxyAssistantPackageName(), dir.str());
    // The settings are written into the script on disk, so this has to happen before Chromium
    // starts and loads the folder.
    ASSERT_TRUE(
        app::configureProxyAssistant({1, "127.0.0.1", proxy.port(), "user", "secret"}, folder + "/background.js"));
    testing_support::ChromiumProcess browserWithProxy({"--load-extension=" + folder});
    ASSERT_GT(browserWithProxy.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(browserWithProxy.port());
    ASSERT_TRUE(eventually([&] {
        return tools::fetchUrl(base + "/json/list").find(std::string("chrome-extension://") + kProxyId) !=
               std::string::npos;
    }));
    browser::BrowserInstance control;
    control.setPort(browserWithProxy.port());
    // The setting is applied as the service worker starts; ask until a page
    // has gone through the proxy.
    EXPECT_TRUE(eventually([&] {
        // Names under .invalid never resolve, so this page cannot be reached directly. Each round
        // opens another tab and then watches the proxy's log for two seconds, because a tab opened
        // before the setting took effect does not try again by itself.
        control.newTarget("http://collector-test.invalid/via-proxy");
        return eventually(
            [&] {
                // A browser sends the full address after GET only when it talks to a proxy; a
                // direct request would name just the path.
                return tools::fetchUrl(proxy.url("/proxy-log")).find("GET http://collector-test.invalid/via-proxy") !=
                       std::string::npos;
            },
            std::chrono::seconds(2));
    }));
}

// Stands in for the launch window and keeps a list of what the launcher did to it, in order. The
// launcher may call it from its own thread, so the mutex guards `events`. The tests read the list
// without the lock, which is fine only once threadsRunning() is false, and they set `path` before
// the launch begins.
class RecordingLaunchView : public app::LaunchView {
public:
    std::string path;
    std::vector<std::string> events;
    std::mutex mutex;
    std::string chromePathText() override { return path; }
    void setOpenEnabled(bool enabled) override {
        std::lock_guard lock(mutex);
        events.push_back(enabled ? "open:1" : "open:0");
    }
    int messageBox(const std::string& text, const std::string& title, int kind) override {
        std::lock_guard lock(mutex);
        events.push_back("box:" + text + "|" + title + "|" + std::to_string(kind));
        return 1;
    }
};

TEST(BrowserLaunch, EmptyPathOnlyShowsTheMessage) {
    RecordingLaunchView view;
    app::SharedBrowser shared;
    app::BrowserLauncher launcher(view, shared);
    launcher.openBrowser();
    ASSERT_TRUE(eventually([&] { return !launcher.threadsRunning(); }));
    // The message is the only event: the empty path is noticed before the open button is touched.
    // The two bars in a row enclose an empty title.
    EXPECT_EQ(view.events, std::vector<std::string>{
                               "box:请填写谷歌浏览器路径，请看软件文件夹内的使用说明获取路径填上，再重试！||16"});
}

// A path that names no program: the launch says so, naming the path, and
// starts nothing; the browser that is open stays as it is.
TEST(BrowserLaunch, PathThatNamesNoProgramIsReportedAndClosesNothing) {
    RecordingLaunchView view;
    // The path goes in as GBK, while the message below is expected to name it in UTF-8.
    view.path = support::utf8ToGbk("/nowhere/浏览器");
    app::SharedBrowser shared;
    app::BrowserLauncher launcher(view, shared);
    launcher.openBrowser();
    ASSERT_TRUE(eventually([&] { return !launcher.threadsRunning(); }));
    EXPECT_FALSE(launcher.lastResult);
    // The whole list is compared, so the order counts as well: the button is disabled, the message
    // is shown, and only then can the button be used again.
    EXPECT_EQ(view.events,
              (std::vector<std::string>{"open:0",
                                        "box:浏览器路径“/nowhere/浏览器”无法启动：找不到这个程序，或它不是可以运行的"
                                        "文件。请检查路径后再重试！||16",
                                        "open:1"}));
}

// The browser process that this test program started with `marker` in its
// command line; 0 when there is none.
pid_t childWithArgument(const std::string& marker) {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for names that are not numbers, such as "self", and those entries are
        // skipped.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string cmdline = readAll("/proc/" + std::to_string(pid) + "/cmdline");
        // The kernel separates the arguments with zero bytes. With spaces in their place the
        // marker can be searched for as ordinary text.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
        // The program name stands in parentheses and may itself contain spaces or brackets, so the
        // fields are counted from the last ")". In "123 (chromium) S 45" the scan starts at S,
        // skips that letter and reads the parent 45.
        const auto close = stat.rfind(')');
        int parent = 0;
        if (close != std::string::npos) std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent);
        // Chromium's helper processes can carry the same profile argument, so the parent has to be
        // this program. A process that ends while it is being read gives empty text, leaves
        // `parent` at 0 and does not match.
        if (parent == getpid() && cmdline.find(marker) != std::string::npos) found = pid;
    }
    closedir(proc);
    return found;
}

TEST(BrowserLaunch, StartChromeAnswersOnTheDevToolsPortAndBindsAPage) {
    // Starting the engine sets the site root, which startPageAddress() needs below.
    engine();
    // A port of its own: the program's 9888 belongs to the program tests.
    const int port = testing_support::freePort();
    ASSERT_GT(port, 0);
    const std::string profile = app::profileDirectory(port);
    // The test program's folder is writable, so the profile lives there.
    EXPECT_EQ(profile, fs::read_symlink("/proc/self/exe").parent_path().string() + "/" + std::to_string(port));
    app::SharedBrowser shared;
    // A headless Chromium, so the test needs no display; the rest of the
    // command line is the launch's own.
    const std::string head = std::string("/usr/lib/chromium/chromium --headless --disable-gpu") +
                             " --disable-background-networking --disable-component-update --disable-sync"
                             " --disable-dev-shm-usage " +
                             app::startPageAddress();
    const bool started = app::startChrome(shared, head, port);
    // The pid is looked up before anything is checked, so that a launch which started a browser
    // but reported failure can still be ended below.
    const pid_t pid = childWithArgument("--user-data-dir=" + profile);
    EXPECT_TRUE(started);
    EXPECT_GT(pid, 0);
    auto bound = shared.boundPage();
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(bound->type(), "page");
    // The page can be bound while it is still loading, so its address is polled.
    EXPECT_TRUE(eventually([&] { return bound->url() == app::startPageAddress(); }));
    EXPECT_GE(shared.countTargets(), 1);
    // Chromium makes the Default folder itself, so its presence shows that the profile switch
    // reached the browser.
    EXPECT_TRUE(fs::is_directory(profile + "/Default"));
    if (pid > 0) kill(pid, SIGKILL);
    // The profile is removed only after the browser has stopped answering, since a live one would
    // go on writing into it. The result is ignored because this is cleaning up, and the error code
    // keeps a failed removal from throwing.
    eventually([&] { return shared.countTargets() == 0; }, std::chrono::seconds(5));
    std::error_code ec;
    fs::remove_all(profile, ec);
}

// A headless Chromium lives on without pages, as a browser with background
// apps does: a relaunch on its port ends it before its profile is made afresh.
TEST(BrowserLaunch, RelaunchEndsTheBrowserItStartedBeforeRemovingItsProfile) {
    engine();
    const int port = testing_support::freePort();
    ASSERT_GT(port, 0);
    const std::string profile = app::profileDirectory(port);
    const std::string head = std::string("/usr/lib/chromium/chromium --headless --disable-gpu") +
                             " --disable-background-networking --disable-component-update --disable-sync"
                             " --disable-dev-shm-usage " +
                             app::startPageAddress();
    app::SharedBrowser shared;
    ASSERT_TRUE(app::startChrome(shared, head, port));
    const pid_t first = childWithArgument("--user-data-dir=" + profile);
    // The test needs a real first process: with a pid of 0 the later comparisons would say
    // nothing.
    ASSERT_GT(first, 0);
    EXPECT_TRUE(app::startedProcessRunning(first));

    // Starts at a value other than the expected one, so a launch that never sets it fails the
    // check.
    app::LaunchOutcome outcome = app::LaunchOutcome::NoPage;
    EXPECT_TRUE(app::startChrome(shared, head, port, &outcome));
    EXPECT_EQ(outcome, app::LaunchOutcome::Bound);
    EXPECT_FALSE(app::startedProcessRunning(first));
    // Both browsers use the same port and therefore the same profile argument, so the same search
    // now finds the second. The differing pid shows that it is a new process and not the first one
    // kept alive.
    const pid_t second = childWithArgument("--user-data-dir=" + profile);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(shared.answers());
    if (second > 0) kill(second, SIGKILL);
    eventually([&] { return !shared.answers(); }, std::chrono::seconds(5));
    std::error_code ec;
    fs::remove_all(profile, ec);
}

// A browser on the port that this program did not start and that outlives
// closing its pages is reported; its profile is not touched and nothing starts.
TEST(BrowserLaunch, ABrowserOnThePortThatWillNotEndIsReported) {
    // The test program's own headless browser lives on without pages.
    const int port = chromium().port();
    ASSERT_GT(port, 0);
    app::SharedBrowser shared;
    app::LaunchOutcome outcome = app::LaunchOutcome::Bound;
    // /bin/true could be started, so the refusal must come from the browser that holds the port
    // and not from the path.
    EXPECT_FALSE(app::startChrome(shared, "/bin/true http://h/", port, &outcome));
    EXPECT_EQ(outcome, app::LaunchOutcome::OldBrowserStays);
    // The profile folder is named after the port, and this port's browser did not come from
    // startChrome(), so a folder here could only be the launch's doing.
    EXPECT_FALSE(fs::exists(app::profileDirectory(port)));
    // The shared browser may have lost its pages but must still answer. Tests built on JobTest
    // open a fresh tab of their own, so they do not depend on the old ones.
    EXPECT_TRUE(shared.answers());
}

}  // namespace
}  // namespace app_testing
