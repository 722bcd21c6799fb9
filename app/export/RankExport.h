#pragma once
// A rank history as a file, in long format: one line per run, keyword and
// target (runs that do not hold a keyword have no line for it) with the
// columns run, run_time, keyword, target, status, position, url, previous,
// change, movement, best, best_run, results_seen.
//
// CSV is written as the result list's export is (UTF-8 with a byte-order
// mark, CRLF, formula-guarded texts); JSON Lines gives numbers as numbers and
// a missing one as null. Written whole or not at all.

#include "app/export/ResultExport.h"
#include "ranks/RankHistory.h"

#include <string>

namespace app {

std::string rankCsv(const ranks::RankHistory& history);
std::string rankJsonLines(const ranks::RankHistory& history);

// Writes the history to `path` (an output as FileWrite.h describes: "-" is
// standard output); empty on success, otherwise the reason, naming the file.
std::string writeRankExport(const std::string& path, const ranks::RankHistory& history, ExportFormat format);

}  // namespace app
