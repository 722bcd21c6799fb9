// What the command line does with what it is given: keywords and titles in
// any script, kept from the keyword file and the page to the store and the
// exports; addresses exactly as the page has them; outputs that are the
// store, folders, pipes, links or standard output; the same browser given
// twice; malformed store addresses; numbers, folders and blank lines where
// files and numbers belong; commands that only read never making a store;
// text from pages shown safely on a terminal; resume going on where the run
// wrote and from runs nobody is collecting.

#include "CliTestSupport.h"

#include "app/export/CsvExport.h"
#include "support/JsonDoc.h"

#include <sys/stat.h>

namespace cli_testing {
namespace {

class CommandInput : public CliTest {
protected:
    std::string store() const { return (dir / "runs.sqlite3").string(); }

    // The rows of a JSON Lines export, each as its fields.
    struct Line {
        std::string title, url, keyword;
    };
    static std::vector<Line> jsonLines(const std::string& text)
    {
        std::vector<Line> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            support::JsonDoc doc;
            if (!doc.parse(line, true))
                continue;
            out.push_back({doc.find_member("title").get_string(true), doc.find_member("url").get_string(true),
                           doc.find_member("keyword").get_string(true)});
        }
        return out;
    }
};

// Keywords and titles in scripts GBK lacks keep every character, from the
// keyword file to the search, the store and both exports; two of them are
// never taken for one. Addresses keep their commas in the store and in JSON
// Lines, while the CSV table shows a direct link's commas full-width, as the
// window's list does.
TEST_F(CommandInput, EveryCharacterAndEveryCommaIsKept)
{
    freshTab();
    const fs::path jsonl = dir / "out.jsonl";
    const Finished f =
        run({"collect", "--keywords", keywordFile({"한국", "😀 emoji 笑脸", "commalink"}).string(), "--pages", "1",
             "--wait", "0", "--store", store(), "--out", jsonl.string(), "--browser-url", browserUrl(), "--quiet"});
    ASSERT_EQ(f.status, 0) << f.err;
    // Searched as UTF-8, never as "?".
    EXPECT_GT(engine().countRequests("/web?query=%ED%95%9C%EA%B5%AD"), 0);
    EXPECT_GT(engine().countRequests("/web?query=%F0%9F%98%80%20emoji%20%E7%AC%91%E8%84%B8"), 0);
    EXPECT_EQ(engine().countRequests("/web?query=%3F"), 0);

    const auto lines = jsonLines(readFile(jsonl));
    int korean = 0, emoji = 0;
    const Line* comma = nullptr;
    for (const auto& line : lines) {
        korean += line.keyword == "한국";
        emoji += line.keyword == "😀 emoji 笑脸";
        if (line.url == "http://direct.test/p?q=1,2")
            comma = &line;
    }
    EXPECT_EQ(korean, 4);  // three results and the shared title
    EXPECT_EQ(emoji, 3);   // the shared title is a duplicate now
    bool koreanTitle = false;
    for (const auto& line : lines)
        koreanTitle |= line.title == "한국结果1-2";
    EXPECT_TRUE(koreanTitle);
    ASSERT_TRUE(comma) << readFile(jsonl);
    EXPECT_EQ(comma->title, "一,二,三");

    const fs::path csv = dir / "out.csv";
    const Finished e = run({"export", "1", "--out", csv.string(), "--store", store()});
    ASSERT_EQ(e.status, 0) << e.err;
    const std::string table = readFile(csv);
    EXPECT_NE(table.find(",一，二，三,http://direct.test/p?q=1，2,commalink\r\n"), std::string::npos) << table;
    EXPECT_NE(table.find(",한국\r\n"), std::string::npos) << table;
    // A redirect page's target keeps its comma in the table as well.
    EXPECT_NE(table.find("\"https://target.example/"), std::string::npos) << table;
}

// Outputs: the store itself, a folder and an unwritable file are refused
// before anything runs (the store unharmed); a FIFO is written as a stream,
// a symbolic link's target is written and the link stays, "-" is standard
// output.
TEST_F(CommandInput, OutputsAreCheckedAndWrittenWhereTheyPoint)
{
    freshTab();
    const fs::path file = keywordFile({"alpha"});
    const Finished made =
        run({"collect", "--keywords", file.string(), "--pages", "1", "--wait", "0", "--store", store(), "--out",
             (dir / "first.csv").string(), "--browser-url", browserUrl(), "--quiet"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string storeBytes = readFile(store());
    const std::string expected = readFile(dir / "first.csv");

    fs::create_directories(dir / "folder");
    writeFile(dir / "readonly.csv", "keep");
    ::chmod((dir / "readonly.csv").c_str(), 0444);
    struct Refused {
        std::string out;
        std::string says;
    };
    std::vector<Refused> refused = {{store(), "is the run store itself"},
                                    {store() + "-wal", "is the run store itself"},
                                    {(dir / "folder").string(), "is a folder"},
                                    {(dir / "missing" / "x.csv").string(), "cannot write"}};
    if (::geteuid() != 0)  // root writes any file
        refused.push_back({(dir / "readonly.csv").string(), "cannot write"});
    for (const auto& r : refused) {
        SCOPED_TRACE(r.out);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"collect", "--keywords", file.string(), "--store", store(), "--out", r.out,
                                       "--browser-url", browserUrl()},
              std::vector<std::string>{"export", "1", "--store", store(), "--out", r.out}}) {
            const Finished f = run(args);
            EXPECT_EQ(f.status, 2) << f.err;
            EXPECT_NE(f.err.find(r.says), std::string::npos) << f.err;
        }
    }
    EXPECT_EQ(readFile(dir / "readonly.csv"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    // A FIFO is written into, as a stream.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing_support::ChildProcess reader(
        {"/bin/sh", "-c", "exec cat \"$0\" > \"$1\"", fifo.string(), (dir / "from-fifo.csv").string()});
    Program exporter = start({"export", "1", "--store", store(), "--out", fifo.string()});
    EXPECT_EQ(exporter.finish(std::chrono::seconds(30)).status, 0);
    EXPECT_EQ(reader.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(readFile(dir / "from-fifo.csv"), expected);

    // A link: its target is written, the link stays a link.
    writeFile(dir / "target.csv", "old");
    fs::create_symlink(dir / "target.csv", dir / "link.csv");
    const Finished viaLink = run({"export", "1", "--store", store(), "--out", (dir / "link.csv").string()});
    ASSERT_EQ(viaLink.status, 0) << viaLink.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
    EXPECT_EQ(readFile(dir / "target.csv"), expected);

    // "-": standard output.
    const Finished toStdout = run({"export", "1", "--store", store(), "--out", "-", "--format", "jsonl"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(jsonLines(toStdout.out).size(), 4u) << toStdout.out;
    EXPECT_EQ(readFile(store()), storeBytes);
}

// The same browser given twice, by the same address or another spelling
// of it, would have two jobs drive one tab.
TEST_F(CommandInput, TheSameBrowserTwiceIsRefused)
{
    const std::string port = std::to_string(chromium().port());
    for (const auto& second : {"http://127.0.0.1:" + port, "http://localhost:" + port + "/"}) {
        SCOPED_TRACE(second);
        const Finished f = run({"collect", "--keywords", keywordFile({"alpha", "beta"}).string(), "--store", store(),
                                "--browser-url", browserUrl(), "--browser-url", second});
        EXPECT_EQ(f.status, 2) << f.err;
        EXPECT_NE(f.err.find("is a browser given before"), std::string::npos) << f.err;
    }
    EXPECT_FALSE(fs::exists(store()));
}

// Bad input is refused with status 2 and a message that says what is
// wrong, before anything runs or any store is made.
TEST_F(CommandInput, BadInputIsRefusedBeforeAnythingRuns)
{
    const fs::path keywords = keywordFile({"alpha"});
    const fs::path bigProfile = dir / "big.json";
    writeFile(bigProfile, std::string(1024 * 1024 + 10, ' '));
    struct Row {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string missingStore = (dir / "typo.sqlite3").string();
    const Row rows[] = {
        {{"collect", "--keywords", dir.string()}, "is a folder"},
        {{"collect", "--resume=1abc"}, "needs a whole number from 1 up, not \"1abc\""},
        {{"work", "--run", "1abc", "--store", store()}, "needs a whole number from 1 up, not \"1abc\""},
        {{"runs", "--store", missingStore}, "no run store at " + missingStore},
        {{"export", "1", "--out", (dir / "x.csv").string(), "--store", missingStore},
         "no run store at " + missingStore},
        {{"work", "--run", "1", "--store", missingStore}, "no run store at " + missingStore},
        {{"collect", "--keywords", keywords.string(), "--engine", bigProfile.string()}, "larger than a profile may be"},
        {{"collect", "--keywords", keywords.string(), "--store", "postgresql://collector:Xq7/Zr9@127.0.0.1:1/runs"},
         "the PostgreSQL address is malformed"},
        {{"collect", "--keywords", keywords.string(), "--recycle-pages", "1x"},
         "the option --recycle-pages needs a whole number from 0 up"},
        {{"collect", "--keywords", keywords.string(), "--browser-memory", "0"},
         "the option --browser-memory needs a whole number from 1 up"},
        {{"collect", "--keywords", keywords.string(), "--browser-url", "http://127.0.0.1:1", "--recycle-pages", "5"},
         "--recycle-pages restarts the browsers the command starts"},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const auto& a : row.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Finished f = run(row.args);
        EXPECT_EQ(f.status, 2) << f.err;
        EXPECT_NE(f.err.find(row.says), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("Xq7"), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("Zr9"), std::string::npos) << f.err;
    }
    EXPECT_FALSE(fs::exists(missingStore));
    const Finished help = run({"collect", "-h"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("usage: search-collector collect"), std::string::npos) << help.out;
}

// Blank lines and lines of spaces are no keywords; each line is trimmed;
// the run says how many lines it left out.
TEST_F(CommandInput, BlankLinesAreLeftOutAndLinesTrimmed)
{
    freshTab();
    const fs::path file = dir / "keywords.txt";
    writeFile(file, "  alpha  \n\n   \n\tbeta\r\n");
    const fs::path out = dir / "out.jsonl";
    const Finished f = run({"collect", "--keywords", file.string(), "--pages", "1", "--wait", "0", "--store", store(),
                            "--out", out.string(), "--browser-url", browserUrl()});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.err.find("2 blank lines of the keyword file left out"), std::string::npos) << f.err;
    const Finished listed = run({"runs", "1", "--store", store()});
    EXPECT_NE(listed.out.find("2 keywords"), std::string::npos) << listed.out;
    for (const auto& line : jsonLines(readFile(out)))
        EXPECT_TRUE(line.keyword == "alpha" || line.keyword == "beta") << line.keyword;
}

// A keyword with escape sequences reaches the terminal escaped, in the
// progress and in every message.
TEST_F(CommandInput, ControlCharactersAreShownEscaped)
{
    freshTab();
    const Finished f = run({"collect", "--keywords", keywordFile({"evil\x1b]0;title\x07"}).string(), "--pages", "1",
                            "--wait", "0", "--store", store(), "--browser-url", browserUrl()});
    EXPECT_EQ(f.err.find('\x1b'), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find('\x07'), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("evil\\x1B]0;title\\x07"), std::string::npos) << f.err;
    const Finished listed = run({"runs", "1", "--store", store()});
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
}

// A resumed run writes where the run wrote before, unless told otherwise.
TEST_F(CommandInput, ResumeWritesWhereTheRunWrote)
{
    const std::vector<std::string> keywords = {"slowlinks", "gamma"};
    const std::string expected = reference(keywords, "2", "0");
    engine().reset();
    freshTab();
    const fs::path out = dir / "r2.csv";
    Program program = start({"collect", "--keywords", keywordFile(keywords).string(), "--pages", "2", "--wait", "1",
                             "--store", store(), "--out", out.string(), "--browser-url", browserUrl()});
    std::string why;
    ASSERT_TRUE(program.reaches("/link?to=slowlinks-2-1", why)) << why;
    program.process().signal(SIGINT);
    EXPECT_EQ(program.finish(std::chrono::seconds(30)).status, 130);
    EXPECT_NE(readFile(out), expected);

    freshTab();
    const Finished resumed = run({"collect", "--resume", "--store", store(), "--browser-url", browserUrl()});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(readFile(out), expected);
}

// A run another process is collecting is no run to resume: collect
// --resume leaves it alone unless it is named.
TEST_F(CommandInput, ResumeLeavesARunAnotherProcessIsCollecting)
{
    freshTab();
    Program busy = start({"collect", "--keywords", keywordFile({"slowlinks", "gamma", "delta"}).string(), "--pages",
                          "3", "--wait", "2", "--store", store(), "--browser-url", browserUrl()});
    std::string why;
    ASSERT_TRUE(busy.reaches("/link?to=slowlinks-1-1", why)) << why;
    const Finished f = run({"collect", "--resume", "--store", store(), "--browser-url", browserUrl()});
    EXPECT_EQ(f.status, 2) << f.err;
    EXPECT_NE(f.err.find("there is no unfinished run to resume"), std::string::npos) << f.err;
    busy.process().signal(SIGINT);
    EXPECT_EQ(busy.finish(std::chrono::seconds(30)).status, 130);
}

}  // namespace
}  // namespace cli_testing
