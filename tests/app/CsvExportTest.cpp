// The CSV writer: RFC 4180 fields, UTF-8 with BOM, CRLF, formula guard, and a
// file that is either written whole or not at all.

#include "app/export/CsvExport.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Checks the CSV export at two levels: the text that csvTable builds in memory and the files that
// writeCsv puts on disk. Rows made by a small helper go in, and what comes out is compared byte
// for byte with a shared header constant followed by the expected rows. Tests that write files
// work in a temporary folder of their own, removed when the test's scope ends even if an
// expectation failed. writeCsv answers with a string: empty for success, otherwise the reason for
// the failure.
const std::string kHead = "\xEF\xBB\xBF"
                          "ID,标题,网址,关键词\r\n";

// Binary mode keeps the BOM and the CRLF line ends as they are on disk. A file that cannot be
// opened reads as an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

app::CsvRow row(const std::string& id, const std::string& title, const std::string& url, const std::string& kw) {
    return {id, title, url, kw};
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "collector-csv-XXXXXX").string();
        // mkdtemp writes the unique name over the X characters in place, so it needs the writable
        // buffer of a local string.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(CsvExport, FieldsAreQuotedAndGuardedWhereNeeded) {
    struct Case {
        std::string cell;  // UTF-8, as the list shows it
        std::string field;
    };
    // The guard looks at the first character only, so "a=b" stays bare. It comes before the
    // quoting: "-1,2" turns into '-1,2 and its comma then puts quotes round the whole field,
    // apostrophe included. A leading tab needs the guard alone, a leading carriage return both.
    const Case cases[] = {
        {"plain", "plain"},
        {"标题，全角逗号", "标题，全角逗号"},
        {"https://a.example/x?a=1,2", "\"https://a.example/x?a=1,2\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-1,2", "\"'-1,2\""},
        {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string table = app::csvTable({row("1", c.cell, "u", "k")});
        EXPECT_EQ(table, kHead + "1," + c.field + ",u,k\r\n") << c.cell;
    }
}

TEST(CsvExport, WritesTheWholeTableAndReplacesAnOldFile) {
    TempDir dir;
    const fs::path file = dir.path / "结果.csv";
    // The stream is a temporary, so the file is closed again before the export runs. Writing over
    // it without truncating would leave a tail of this longer text.
    std::ofstream(file) << "old contents that are longer than the new table, to be replaced entirely";
    const std::vector<app::CsvRow> rows = {row("1", "第一", "https://x.example/", "关键词"),
                                           row("2", "第二", "https://y.example/?q=1,2", "关键词")};
    EXPECT_EQ(app::writeCsv(file.string(), rows), "");
    EXPECT_EQ(readAll(file),
              kHead + "1,第一,https://x.example/,关键词\r\n2,第二,\"https://y.example/?q=1,2\",关键词\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);  // no temp file left
}

TEST(CsvExport, NewFilesGetTheUsualModeAndReplacedFilesKeepTheirs) {
    TempDir dir;
    const mode_t mask = ::umask(027);  // a mask of the test's choosing, restored below
    const fs::path fresh = dir.path / "new.csv";
    EXPECT_EQ(app::writeCsv(fresh.string(), {}), "");
    // The usual 0666 for a new file, less the mask 027, leaves 0640.
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0640));

    const fs::path kept = dir.path / "private.csv";
    std::ofstream(kept) << "old";
    // 0600 differs from the 0640 a new file gets under this mask, so a replacement that lost the
    // old mode would show.
    fs::permissions(kept, fs::perms(0600));
    EXPECT_EQ(app::writeCsv(kept.string(), {}), "");
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0600));
    EXPECT_EQ(readAll(kept), kHead);
    EXPECT_EQ(::umask(mask), 027);  // the export left the mask as it was
}

TEST(CsvExport, EmptyListWritesTheHeaderAlone) {
    TempDir dir;
    const fs::path file = dir.path / "empty.csv";
    EXPECT_EQ(app::writeCsv(file.string(), {}), "");
    EXPECT_EQ(readAll(file), kHead);
}

TEST(CsvExport, FailureGivesAReasonAndLeavesNothing) {
    TempDir dir;
    const std::vector<app::CsvRow> rows = {row("1", "t", "u", "k")};
    const std::string cases[] = {
        (dir.path / "missing" / "x.csv").string(),  // folder does not exist
        dir.path.string(),                          // a folder, not a file
        "",
    };
    for (const auto& path : cases) {
        const std::string reason = app::writeCsv(path, rows);
        EXPECT_FALSE(reason.empty()) << path;
    }
    // Also shows that the export did not create the "missing" folder for itself.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

}  // namespace
