#include "app/CsvExport.h"

#include "support/Encoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using namespace support::literals;

void appendField(std::string& out, const std::string& utf8) {
    std::string cell;
    if (!utf8.empty() && std::strchr("=+-@\t\r", utf8.front()) != nullptr) cell = "'";
    cell += utf8;
    const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos;
    if (!quote) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string reason(const char* what, const std::string& path, int error) {
    return support::utf8ToGbk(std::string(what) + path + "：" + std::strerror(error));
}

}  // namespace

std::string csvTable(const std::vector<CsvRow>& rows) {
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
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return reason("无法创建文件：", path, errno);
    std::size_t written = 0;
    int error = 0;
    while (written < table.size()) {
        const ssize_t n = ::write(fd, table.data() + written, table.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    // mkstemp makes the file readable by its owner only; give it the usual
    // permissions of a new file.
    if (!error) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(temp.c_str(), 0666 & ~mask);
    }
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return reason("无法写入文件：", path, error);
    }
    return {};
}

}  // namespace app
