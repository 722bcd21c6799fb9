/*
 * Turns rows of GBK cells into a UTF-8 CSV table and puts it on disk in one piece. csvTable builds
 * the whole text in memory, passing each cell through appendField. writeCsv writes that text to a
 * temporary file beside the target and renames it over the target as the last step, so a failure
 * before that leaves an existing file as it was. Errors come back as GBK text, and an empty string
 * means success.
 */
#include "app/CsvExport.h"

#include "support/Encoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using namespace support::literals;

void appendField(std::string& out, const std::string& utf8) {
    std::string cell;
    // Spreadsheet programs may take a cell that starts like this for a formula; the apostrophe
    // keeps it text, so "=1+1" is written as "'=1+1".
    if (!utf8.empty() && std::strchr("=+-@\t\r", utf8.front()) != nullptr) cell = "'";
    cell += utf8;
    const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos;
    if (!quote) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// The process's file-mode creation mask, read without changing it (changing
// it, even for a moment, would affect files other threads create meanwhile).
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    // Used when the file cannot be read or has no such line.
    return 022;
}

std::string reason(const char* what, const std::string& path, int error) {
    return support::utf8ToGbk(std::string(what) + path + "：" + std::strerror(error));
}

}  // namespace

std::string csvTable(const std::vector<CsvRow>& rows) {
    // The byte order mark tells spreadsheet programs that the text is UTF-8.
    std::string out = "\xEF\xBB\xBF" "ID,标题,网址,关键词\r\n";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            appendField(out, support::gbkToUtf8(row[c]));
        }
        out += "\r\n";
    }
    return out;
}

std::string writeCsv(const std::string& path, const std::vector<CsvRow>& rows) {
    if (path.empty()) return "请填写保存文件的路径。"_gbk;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) return reason("这是一个文件夹，不能保存为文件：", path, EISDIR);

    const std::string table = csvTable(rows);
    // The same folder means the same file system, which rename needs.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return reason("无法创建文件：", path, errno);
    std::size_t written = 0;
    int error = 0;
    while (written < table.size()) {
        // A write may take only part of the data, so the loop goes on from what was accepted.
        const ssize_t n = ::write(fd, table.data() + written, table.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp makes the file readable by its owner only: a file that is
    // replaced keeps its permissions, a new one gets those of a new file.
    if (!error) {
        struct stat existing {};
        // With a mask of 022 a new file gets 0644.
        const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~processUmask());
        if (::fchmod(fd, mode) != 0) error = errno;
    }
    // Flushed before the rename, so that a crash does not leave the final name on incomplete data.
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return reason("无法写入文件：", path, error);
    }
    return {};
}

}  // namespace app
