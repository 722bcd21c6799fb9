// search-collector ranks: where targets stand for the keywords of the stored
// runs, how they moved, as a table, a long-format file or a chart.

#include "app/cli/CommandLine.h"
#include "app/cli/ConsoleView.h"
#include "app/export/FileWrite.h"
#include "app/export/RankExport.h"
#include "app/job/KeywordFile.h"
#include "ranks/RankChart.h"
#include "ranks/RankHistory.h"
#include "store/PostgresAddress.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace app {
namespace {

// Columns a text takes on a terminal: East Asian wide characters take two.
int displayWidth(const std::string& utf8) {
    // Walks the UTF-8 text one character at a time; the input is taken to be valid, since nothing
    // here checks it.
    int width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E5 85 B3 that is 5, then 5<<6|5 = 0x145, then 0x145<<6|0x33 = 0x5173, which
        // lies in a wide range and takes two columns.
        std::uint32_t cp = length == 1 ? c : c & (0x3F >> (length - 1));
        // The second condition stops at the end of the text, so a sequence cut short is not read
        // past its last byte.
        for (int j = 1; j < length && i + static_cast<std::size_t>(j) < utf8.size(); ++j)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(j)]) & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) || cp >= 0x20000;
        width += wide ? 2 : 1;
        i += static_cast<std::size_t>(length);
    }
    return width;
}

// `text` padded with spaces to `width` columns (never cut).
std::string padded(const std::string& text, int width) {
    // Measured in columns and not bytes: a Chinese character is three bytes but two columns, so
    // padding by size() would misalign the table.
    const int have = displayWidth(text);
    return have >= width ? text : text + std::string(static_cast<std::size_t>(width - have), ' ');
}

// Needs at least one run, since the index of the last one is taken without a check; ranksCommand
// stops earlier when no run is chosen. The last run counts as the newest, and the rows show its
// entries only.
void printTable(const ranks::RankHistory& history) {
    const std::size_t newest = history.runs.size() - 1;
    const ranks::RunColumn& run = history.runs[newest];
    std::printf("run %lld, %s", static_cast<long long>(run.id), localTimeText(run.startedMs, false).c_str());
    if (history.runs.size() > 1)
        std::printf(", compared over runs %lld-%lld", static_cast<long long>(history.runs.front().id),
                    static_cast<long long>(run.id));
    std::printf(" (? not measured: a page of the keyword was not collected)\n\n");

    // Starts at 7, the width of "KEYWORD", and grows to the longest keyword.
    int keywordWidth = 7;
    for (const auto& k : history.keywords) keywordWidth = std::max(keywordWidth, displayWidth(terminalText(k)));
    // A longest keyword of 12 columns gives a column of 14. Beyond 40 the column stops growing,
    // and since padded does not cut, a longer keyword pushes its own row to the right.
    keywordWidth = std::min(keywordWidth, 40) + 2;
    // Holds two fields of 7 columns plus the best position. The spacing inside the "POS    CHANGE
    // BEST" heading matches those fields, so the heading and the two widths below must change
    // together.
    constexpr int kCell = 22;
    std::string head = padded("KEYWORD", keywordWidth), sub = padded("", keywordWidth);
    for (const auto& target : history.targets) {
        head += padded(terminalText(target.text()), kCell);
        sub += padded("POS    CHANGE BEST", kCell);
    }
    std::printf("%s\n%s\n", head.c_str(), sub.c_str());
    for (std::size_t k = 0; k < history.keywords.size(); ++k) {
        std::string line = padded(terminalText(history.keywords[k]), keywordWidth);
        for (std::size_t t = 0; t < history.targets.size(); ++t) {
            const ranks::RankEntry& e = history.at(newest, k, t);
            // A bestPosition of 0 means there is none and is shown as a dash.
            const std::string best = e.bestPosition > 0 ? std::to_string(e.bestPosition) : "–";
            line += padded(padded(ranks::positionText(e), 7) + padded(ranks::movementText(e), 7) + best, kCell);
        }
        std::printf("%s\n", line.c_str());
    }

    for (std::size_t t = 0; t < history.targets.size(); ++t) {
        const ranks::TargetSummary s = ranks::summarize(history, t);
        std::printf("\n%s: top 3: %d, top 10: %d, ranked: %d, not in top: %d, not measured: %d",
                    terminalText(history.targets[t].text()).c_str(), s.top3, s.top10, s.ranked, s.notInTop,
                    s.notMeasured);
        // The average is left out when no keyword ranks, as there is nothing to average.
        if (s.ranked > 0) std::printf("; average position %.1f", s.averagePosition);
        if (s.newEntries > 0 || s.lostEntries > 0) std::printf("; new %d, lost %d", s.newEntries, s.lostEntries);
        std::printf("\n");
        // Each move pairs a keyword's index with its change. The arrow already tells the
        // direction, so the number is printed without its sign; an empty list prints no line.
        auto list = [&](const char* name, const std::vector<std::pair<std::size_t, int>>& moves, const char* arrow) {
            if (moves.empty()) return;
            std::string text;
            for (const auto& [k, change] : moves)
                text += (text.empty() ? "" : ", ") + terminalText(history.keywords[k]) + " " + arrow +
                        std::to_string(std::abs(change));
            std::printf("  %s: %s\n", name, text.c_str());
        };
        list("gains", s.gains, "↑");
        list("losses", s.losses, "↓");
    }
}

// "A-B" (or "A" alone): false when it is not a range of run numbers.
bool runRange(const std::string& text, std::int64_t& from, std::int64_t& to) {
    // "12-15" gives 12 and 15, and "7" alone gives 7 for both ends. A text that begins with a dash
    // leaves an empty first part and is refused, so negative numbers do not get through.
    const auto dash = text.find('-');
    auto number = [](const std::string& part, std::int64_t& value) {
        char* end = nullptr;
        const long long n = std::strtoll(part.c_str(), &end, 10);
        // strtoll by itself accepts a leading space or plus sign and stops quietly at the first
        // other character, so these are refused here, as is anything below 1.
        if (part.empty() || *end != '\0' || n < 1 || part.front() == '+' || part.front() == ' ') return false;
        value = n;
        return true;
    };
    if (dash == std::string::npos) return number(text, from) && number(text, to);
    // Both ends may be equal, but a reversed range such as "5-3" is refused.
    return number(text.substr(0, dash), from) && number(text.substr(dash + 1), to) && from <= to;
}

// Lowers ASCII letters only, so "Ranks.SVG" gives ".svg". The last dot of the whole path counts:
// "a.b/chart" gives ".b/chart", which matches no known extension.
std::string lowerExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

// Options are checked in full before the store is opened, so a usage mistake ends the command
// before any file is written.
int ranksCommand(const ParsedCommand& command) {
    std::vector<ranks::Target> targets;
    for (const std::string& given : command.all("--target")) {
        std::string error;
        auto target = ranks::Target::parse(given, error);
        if (!target) return fail(ExitUsage, "--target: " + error);
        targets.push_back(std::move(*target));
    }
    if (targets.empty())
        return fail(ExitUsage,
                    "ranks needs at least one --target (a domain, host:NAME, an address prefix or re:PATTERN)");
    if (command.has("--runs") && command.has("--last")) return fail(ExitUsage, "give --runs or --last, not both");
    std::int64_t from = 0, to = 0;
    if (command.has("--runs") && !runRange(command.value("--runs"), from, to))
        return fail(ExitUsage,
                    "--runs takes a range of run numbers A-B (or one number), not \"" + command.value("--runs") + "\"");
    // 0 stands for "--last was not given"; wholeNumber takes 1 as its minimum, so a user cannot
    // pass it.
    int last = 0;
    std::string error;
    if (command.has("--last") && !wholeNumber("--last", command.value("--last"), 1, last, error))
        return fail(ExitUsage, error);
    std::vector<std::string> keywords;
    if (command.has("--keywords")) {
        std::string box;
        if (!readKeywordFile(command.value("--keywords"), box, error)) return fail(ExitUsage, error);
        // Splits at "\r\n": for "a\r\nb" the first round takes "a" and moves start to 3, and the
        // second finds no separator, takes "b" and stops. Because start may equal the size, a text
        // ending in the separator yields an empty last entry.
        for (std::size_t start = 0; start <= box.size();) {
            const auto end = box.find("\r\n", start);
            keywords.push_back(box.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 2;
        }
    }
    // The file name suggests the format and --format overrides it. A wrong --format is refused
    // even when no --out is given.
    ExportFormat format = command.has("--out") ? exportFormatFor(command.value("--out")) : ExportFormat::Csv;
    if (command.has("--format")) {
        const auto named = exportFormatNamed(command.value("--format"));
        if (!named) return fail(ExitUsage, "--format takes csv or jsonl, not \"" + command.value("--format") + "\"");
        format = *named;
    }
    const std::string storeLocation = storeLocationOf(command);
    // A server address is not a file, so outputProblem gets an empty store path in that case.
    const std::string storeFile = store::isPostgresAddress(storeLocation) ? std::string() : storeLocation;
    if (command.has("--out"))
        if (const std::string problem = outputProblem(command.value("--out"), storeFile); !problem.empty())
            return fail(ExitUsage, "--out: " + problem);
    if (command.has("--chart")) {
        const std::string chart = command.value("--chart");
        const std::string ext = lowerExtension(chart);
        if (ext != ".svg" && ext != ".png")
            return fail(ExitUsage, "--chart: \"" + chart + "\" must end in .svg or .png");
        if (const std::string problem = outputProblem(chart, storeFile); !problem.empty())
            return fail(ExitUsage, "--chart: " + problem);
    }

    int status = ExitUsage;
    auto runs = openCommandStore(command, status, store::OpenMode::ExistingOnly);
    // openCommandStore has already printed the reason and set the status, so no second message is
    // printed.
    if (!runs) return status;
    const auto all = runs->runs();
    if (all.empty()) {
        // An empty list can also mean that reading failed; lastError tells the two apart, giving
        // status 1 for a failure and 2 for a store without runs.
        if (!runs->lastError().empty()) return fail(ExitFailed, runs->lastError());
        return fail(ExitUsage, "the store " + runs->location() + " holds no runs yet");
    }
    const auto chosen = command.has("--runs") ? ranks::runsBetween(all, from, to) : ranks::defaultRuns(all, last);
    if (chosen.empty())
        return fail(ExitUsage,
                    "there is no run numbered " + command.value("--runs") + " in " + runs->location() + " (see runs)");
    std::vector<std::int64_t> ids;
    for (const auto& run : chosen) ids.push_back(run.id);
    auto history = ranks::RankHistory::compute(*runs, ids, targets, keywords, error);
    if (!history) return fail(ExitFailed, error);

    // The chart comes in addition to the other output, while --out replaces the table. With both
    // options two files are written and no table is printed; if the export then fails, the chart
    // is already on disk.
    if (command.has("--chart")) {
        const std::string problem = ranks::writeRankChart(command.value("--chart"), *history);
        if (!problem.empty()) return fail(ExitFailed, problem);
    }
    if (command.has("--out")) {
        const std::string problem = writeRankExport(command.value("--out"), *history, format);
        if (!problem.empty()) return fail(ExitFailed, problem);
        return ExitFinished;
    }
    printTable(*history);
    return ExitFinished;
}

}  // namespace app
