/*
 * Turns rows of UTF-8 cells into CSV text and saves whole tables. writeCsv has csvTable build the
 * complete text in memory before passing it to an atomic write, and answers with an error message
 * or an empty string for success. Text cells from csvTable and csvLine go through the same
 * guarding and quoting step.
 */
#include "app/export/CsvExport.h"

#include "app/export/FileWrite.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace app {
namespace {

// The apostrophe is added before the quoting test, so =1,2 becomes "'=1,2" with its quotes. It
// makes spreadsheets show the cell as text and not run it as a formula.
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
    return std::string(what) + path + "：" + std::strerror(error);
}

}  // namespace

std::string tableText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == ',')
            out += "，";
        else
            out += c;
    }
    return out;
}

std::string csvLine(const std::vector<std::string>& cells, const std::vector<bool>& numbers) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) out += ',';
        // Cells flagged as numbers go out raw, so -5 gets no apostrophe. Cells beyond the end of
        // numbers count as text.
        if (c < numbers.size() && numbers[c])
            out += cells[c];
        else
            appendField(out, cells[c]);
    }
    out += "\r\n";
    return out;
}

std::string csvTable(const std::vector<CsvRow>& rows) {
    // The leading bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding.
    std::string out = "\xEF\xBB\xBF"
                      "ID,标题,网址,关键词\r\n";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            appendField(out, row[c]);
        }
        out += "\r\n";
    }
    return out;
}

std::string writeCsv(const std::string& path, const std::vector<CsvRow>& rows) {
    if (path.empty()) return "请填写保存文件的路径。";
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) return reason("这是一个文件夹，不能保存为文件：", path, EISDIR);
    const AtomicWrite result = writeFileAtomically(path, csvTable(rows));
    if (result.error == 0) return {};
    return reason(result.created ? "无法写入文件：" : "无法创建文件：", path, result.error);
}

}  // namespace app
