#include "app/export/CsvExport.h"

#include "app/export/FileWrite.h"
#include "support/Encoding.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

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

namespace {

std::string table(const std::vector<CsvRow>& rows, bool gbk) {
    std::string out = "\xEF\xBB\xBF"
                      "ID,标题,网址,关键词\r\n";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            appendField(out, gbk ? support::gbkToUtf8(row[c]) : row[c]);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace

std::string csvTable(const std::vector<CsvRow>& rows) { return table(rows, true); }

std::string csvTableUtf8(const std::vector<CsvRow>& rows) { return table(rows, false); }

std::string writeCsv(const std::string& path, const std::vector<CsvRow>& rows) {
    if (path.empty()) return "请填写保存文件的路径。"_gbk;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) return reason("这是一个文件夹，不能保存为文件：", path, EISDIR);
    const AtomicWrite result = writeFileAtomically(path, csvTable(rows));
    if (result.error == 0) return {};
    return reason(result.created ? "无法写入文件：" : "无法创建文件：", path, result.error);
}

}  // namespace app
