#pragma once
// The result list as a CSV table (RFC 4180): UTF-8 with a byte-order mark so
// spreadsheet programs read the Chinese, CRLF line ends, the header line
// "ID,标题,网址,关键词", fields quoted where they hold a comma, a double quote
// or a line break. A cell that starts with "=", "+", "-", "@", a tab or a
// carriage return gets a leading "'" so that a spreadsheet does not run it as
// a formula.
//
// The table is written to a temporary file next to the target and renamed
// over it, so a failure never leaves half a file.

#include <array>
#include <string>
#include <vector>

namespace app {

// One row as the result list holds it: ID, title, URL, keyword (GBK, or UTF-8
// for csvTableUtf8).
using CsvRow = std::array<std::string, 4>;

// The table's bytes (BOM, header, one line per row).
std::string csvTable(const std::vector<CsvRow>& rows);
// The same for rows whose cells are UTF-8 already (rows of the run store).
std::string csvTableUtf8(const std::vector<CsvRow>& rows);

// Writes the table to `path` (UTF-8 file name). Empty on success, otherwise
// the reason in GBK, ready for a message box.
std::string writeCsv(const std::string& path, const std::vector<CsvRow>& rows);

}  // namespace app
