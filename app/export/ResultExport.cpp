/*
 * Turns stored rows and page records into export text, chooses the format from a name or a file
 * ending, and passes the text to writeOutput. Rows bound for CSV go through tableRow and so take
 * the result list's full-width commas, while JSON Lines takes titles and addresses straight from
 * the store. Each text is built whole in memory before the output is touched.
 */
#include "app/export/ResultExport.h"

#include "app/export/CsvExport.h"
#include "app/export/FileWrite.h"
#include "support/JsonDoc.h"

#include <cstring>
#include <ctime>

namespace app {

// The match is exact, so "CSV" gives nothing, whereas exportFormatFor ignores the case of a file
// ending.
std::optional<ExportFormat> exportFormatNamed(std::string_view name) {
    if (name == "csv") return ExportFormat::Csv;
    if (name == "jsonl") return ExportFormat::JsonLines;
    return std::nullopt;
}

ExportFormat exportFormatFor(std::string_view path) {
    auto endsWith = [&](std::string_view suffix) {
        // Without this a path shorter than the suffix would make the unsigned subtraction below
        // wrap around.
        if (path.size() < suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            char c = path[path.size() - suffix.size() + i];
            // Only the path's letters are lowered, so suffixes must be passed in lower case:
            // "Run.JSONL" matches ".jsonl".
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != suffix[i]) return false;
        }
        return true;
    };
    return endsWith(".jsonl") || endsWith(".ndjson") ? ExportFormat::JsonLines : ExportFormat::Csv;
}

// Splits the time into whole seconds and a rest: 1500 gives second 1 and rest 500, so
// "1970-01-01T00:00:01.500Z". gmtime_r fills the local tm, so threads share no buffer.
std::string isoTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::array<std::string, 4> tableRow(const store::StoredRow& row) {
    // A title "a,b" becomes "a，b", but a redirected address keeps its ASCII commas and relies on
    // the CSV quoting. The keyword is not converted either.
    return {std::to_string(row.id), tableText(row.title), row.redirected ? row.url : tableText(row.url), row.keyword};
}

std::string exportBytes(const std::vector<store::StoredRow>& rows, ExportFormat format) {
    if (format == ExportFormat::Csv) {
        std::vector<CsvRow> table;
        table.reserve(rows.size());
        for (const auto& row : rows) table.push_back(tableRow(row));
        return csvTable(table);
    }
    std::string out;
    support::JsonDoc doc;
    for (const auto& row : rows) {
        doc.destroy_document();  // one row's memory at a time
        // Returning nothing drops the rows already made, so a shortened list does not pass for the
        // whole run.
        if (!doc.create_document()) return {};
        doc.set_object();
        const auto pool = doc.allocator();
        doc.add_member_int64("id", row.id, pool, true);
        doc.add_member_string("title", row.title, pool, true);
        doc.add_member_string("url", row.url, pool, true);
        doc.add_member_string("keyword", row.keyword, pool, true);
        doc.add_member_int("page", row.page, pool, true);
        doc.add_member_int("rank", row.rank, pool, true);
        doc.add_member_string("collected_at", isoTime(row.collectedMs), pool, true);
        out += doc.to_string(true);
        out += '\n';
    }
    return out;
}

std::string pagesJsonLines(const std::vector<store::PageRecord>& pages, const std::vector<std::string>& keywords) {
    std::string out;
    support::JsonDoc doc;
    for (const auto& page : pages) {
        doc.destroy_document();
        if (!doc.create_document()) return {};
        doc.set_object();
        const auto pool = doc.allocator();
        // Keyword numbers start at 1: number 3 reads index 2. Number 0 wraps to a huge index,
        // which the range check below turns into an empty keyword, as it does a number past the
        // end.
        const std::size_t k = static_cast<std::size_t>(page.keywordNumber - 1);
        doc.add_member_string("keyword", k < keywords.size() ? keywords[k] : std::string(), pool, true);
        doc.add_member_int("page", page.page, pool, true);
        doc.add_member_string("outcome", store::pageOutcomeName(page.outcome), pool, true);
        doc.add_member_string("reason", page.reason, pool, true);
        doc.add_member_string("detail", page.detail, pool, true);
        doc.add_member_int("tries", page.tries, pool, true);
        doc.add_member_int("rows", page.rows, pool, true);
        out += doc.to_string(true);
        out += '\n';
    }
    return out;
}

namespace {

std::string writeWhole(const std::string& path, const std::string& bytes) { return writeOutput(path, bytes); }

}  // namespace

std::string writePagesExport(const std::string& path, const std::vector<store::PageRecord>& pages,
                             const std::vector<std::string>& keywords) {
    return writeWhole(path, pagesJsonLines(pages, keywords));
}

// The text is built before the path is looked at, so a bad path is reported only after that work;
// outputProblem can tell sooner.
std::string writeExport(const std::string& path, const std::vector<store::StoredRow>& rows, ExportFormat format) {
    return writeWhole(path, exportBytes(rows, format));
}

}  // namespace app
