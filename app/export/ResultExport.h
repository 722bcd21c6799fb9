#pragma once
// The rows of a stored run as a file: the window's CSV table byte for byte,
// or JSON Lines (one object per row: id, title, url, keyword, page, rank,
// collected_at in ISO 8601, all text UTF-8). Written whole or not at all.

#include "store/RunStore.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class ExportFormat { Csv, JsonLines };

// "csv" or "jsonl"; nothing for any other name.
std::optional<ExportFormat> exportFormatNamed(std::string_view name);
// The format a file name asks for: JSON Lines for ".jsonl" and ".ndjson",
// CSV otherwise.
ExportFormat exportFormatFor(std::string_view path);

// A time as ISO 8601 in UTC with milliseconds: "2026-12-13T19:04:05.123Z".
std::string isoTime(std::int64_t ms);

// A stored row as the result list shows it (the CSV table's row): titles and
// addresses with ASCII commas full-width, but for an address a redirect page
// named.
std::array<std::string, 4> tableRow(const store::StoredRow& row);

// The rows as a file: the window's CSV table, or JSON Lines with titles and
// addresses exactly as the pages had them.
std::string exportBytes(const std::vector<store::StoredRow>& rows, ExportFormat format);

// Writes the rows to `path` (an output as FileWrite.h describes: "-" is
// standard output); empty on success, otherwise the reason (UTF-8), naming
// the file.
std::string writeExport(const std::string& path, const std::vector<store::StoredRow>& rows, ExportFormat format);

// The pages of a run as JSON Lines, one object per page: keyword, page,
// outcome, reason, detail, tries, rows. `keywords` are the run's, in order.
std::string pagesJsonLines(const std::vector<store::PageRecord>& pages, const std::vector<std::string>& keywords);
// Writes them to `path`, as writeExport does.
std::string writePagesExport(const std::string& path, const std::vector<store::PageRecord>& pages,
                             const std::vector<std::string>& keywords);

}  // namespace app
