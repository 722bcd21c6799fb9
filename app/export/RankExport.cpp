/*
 * Turns a rank history into CSV or JSON Lines text and writes it to an output. Both formats are
 * filled by the one walk in eachLine, so they hold the same lines in the same order: by run, then
 * keyword, then target. They also share the conditions for a missing number, which CSV leaves as
 * an empty cell and JSON gives as null. A new column has to be added to both.
 */
#include "app/export/RankExport.h"

#include "app/export/CsvExport.h"
#include "app/export/FileWrite.h"
#include "support/JsonDoc.h"

#include <functional>

namespace app {
namespace {

// One line of the long format, the fields the two formats share.
struct RankLine {
    // These refer to data of the walk, so a visitor must not keep a line after it returns.
    const ranks::RunColumn& run;
    const std::string& keyword;
    const ranks::Target& target;
    const ranks::RankEntry& entry;
};

void eachLine(const ranks::RankHistory& history, const std::function<void(const RankLine&)>& visit) {
    for (std::size_t r = 0; r < history.runs.size(); ++r)
        for (std::size_t k = 0; k < history.keywords.size(); ++k) {
            // Skipped rather than written empty, so that a keyword the run lacks does not look
            // like an unranked one.
            if (!history.holds(r, k)) continue;
            for (std::size_t t = 0; t < history.targets.size(); ++t)
                visit({history.runs[r], history.keywords[k], history.targets[t], history.at(r, k, t)});
        }
}

bool ranked(const ranks::RankEntry& e) { return e.status == ranks::RankStatus::Ranked; }
bool bothRanked(const ranks::RankEntry& e) { return ranked(e) && e.previousStatus == ranks::RankStatus::Ranked; }

// An absent number becomes an empty cell, since 0 would read as a value.
std::string numberOr(bool present, long long value) { return present ? std::to_string(value) : std::string(); }

}  // namespace

std::string rankCsv(const ranks::RankHistory& history) {
    std::string out = "\xEF\xBB\xBF";
    out += csvLine({"run", "run_time", "keyword", "target", "status", "position", "url", "previous", "change",
                    "movement", "best", "best_run", "results_seen"});
    eachLine(history, [&](const RankLine& line) {
        const auto& e = line.entry;
        // The flags after the cells match them by position, thirteen of each, in the header's
        // order. A change of -3 is flagged as a number and stays "-3"; unflagged, the formula
        // guard would make it "'-3". A new column needs its name, cell and flag at the same place.
        out +=
            csvLine({std::to_string(line.run.id), isoTime(line.run.startedMs), line.keyword, line.target.text(),
                     ranks::rankStatusName(e.status), numberOr(ranked(e), e.position), e.url,
                     numberOr(e.previousRun != 0 && e.previousStatus == ranks::RankStatus::Ranked, e.previousPosition),
                     numberOr(bothRanked(e) && e.previousRun != 0, e.change), ranks::movementName(e.movement),
                     numberOr(e.bestPosition > 0, e.bestPosition), numberOr(e.bestRun > 0, e.bestRun),
                     std::to_string(e.resultsSeen)},
                    {true, false, false, false, false, true, false, true, true, false, true, true, true});
    });
    return out;
}

std::string rankJsonLines(const ranks::RankHistory& history) {
    std::string out;
    support::JsonDoc doc;
    bool ok = true;
    eachLine(history, [&](const RankLine& line) {
        doc.destroy_document();
        // eachLine cannot be broken off, so after one failure the flag makes the remaining visits
        // do nothing.
        if (!ok || !doc.create_document()) {
            ok = false;
            return;
        }
        doc.set_object();
        const auto pool = doc.allocator();
        const auto& e = line.entry;
        // A missing number still gets its key, so each object has the same thirteen keys.
        auto number = [&](const char* name, bool present, std::int64_t value) {
            if (present)
                doc.add_member_int64(name, value, pool, true);
            else
                doc.add_member_null(name, pool, true);
        };
        doc.add_member_int64("run", line.run.id, pool, true);
        doc.add_member_string("run_time", isoTime(line.run.startedMs), pool, true);
        doc.add_member_string("keyword", line.keyword, pool, true);
        doc.add_member_string("target", line.target.text(), pool, true);
        doc.add_member_string("status", ranks::rankStatusName(e.status), pool, true);
        number("position", ranked(e), e.position);
        if (ranked(e))
            doc.add_member_string("url", e.url, pool, true);
        else
            doc.add_member_null("url", pool, true);
        number("previous", e.previousRun != 0 && e.previousStatus == ranks::RankStatus::Ranked, e.previousPosition);
        // Needs a position on both sides: an entry ranked now but not in the previous run has null
        // for previous and change alike.
        number("change", bothRanked(e) && e.previousRun != 0, e.change);
        doc.add_member_string("movement", ranks::movementName(e.movement), pool, true);
        number("best", e.bestPosition > 0, e.bestPosition);
        number("best_run", e.bestRun > 0, e.bestRun);
        doc.add_member_int("results_seen", e.resultsSeen, pool, true);
        out += doc.to_string(true);
        out += '\n';
    });
    // A failure also drops the lines already made, so a cut-off export is not returned.
    return ok ? out : std::string();
}

std::string writeRankExport(const std::string& path, const ranks::RankHistory& history, ExportFormat format) {
    return writeOutput(path, format == ExportFormat::Csv ? rankCsv(history) : rankJsonLines(history));
}

}  // namespace app
