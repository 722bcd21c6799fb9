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
#include <string_view>
#include <vector>

namespace app {

// One row as the result list shows it: ID, title, URL, keyword (UTF-8).
using CsvRow = std::array<std::string, 4>;

// Text as the result list shows it: every ASCII comma becomes a full-width
// one ("，"), which the list has always done to titles and to the links taken
// from result pages (an address a redirect page named is shown as found).
std::string tableText(std::string_view utf8);

// One CSV line, CRLF ended: cells quoted and formula-guarded as above, but
// for the cells `numbers` marks (this program's own numbers, such as "-2"),
// which are written as they are.
std::string csvLine(const std::vector<std::string>& cells, const std::vector<bool>& numbers = {});
// The table's bytes (BOM, header, one line per row).
std::string csvTable(const std::vector<CsvRow>& rows);

// Writes the table to `path` (UTF-8 file name). Empty on success, otherwise
// the reason (UTF-8), ready for a message box.
std::string writeCsv(const std::string& path, const std::vector<CsvRow>& rows);

}  // namespace app
