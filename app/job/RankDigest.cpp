#include "app/job/RankDigest.h"

#include "ranks/RankHistory.h"

#include <cstdlib>

namespace app {
namespace {

// How many runs back a move is looked for.
constexpr int kRunsLooked = 50;

}  // namespace

bool parseTrackTargets(const std::vector<std::string>& texts, std::vector<ranks::Target>& targets, std::string& error) {
    for (const std::string& text : texts) {
        auto target = ranks::Target::parse(text, error);
        if (!target) {
            error = "--track " + text + ": " + error;
            return false;
        }
        targets.push_back(std::move(*target));
    }
    return true;
}

bool rankMoves(store::RunStore& runs, std::int64_t runId, const std::vector<ranks::Target>& targets, int threshold,
               std::vector<notify::RankMove>& moves, std::string& error) {
    moves.clear();
    if (targets.empty() || runId <= 0) return true;
    // The run and the runs before it that share a keyword with it.
    std::vector<store::RunInfo> upToRun;
    for (const auto& info : runs.runs())
        if (info.id <= runId) upToRun.push_back(info);
    if (upToRun.empty() || upToRun.front().id != runId) {
        error = "run " + std::to_string(runId) + " is not in the store";
        return false;
    }
    std::vector<std::int64_t> ids;
    for (const auto& info : ranks::defaultRuns(upToRun, kRunsLooked)) ids.push_back(info.id);
    const auto history = ranks::RankHistory::compute(runs, ids, targets, {}, error);
    if (!history) return false;
    if (history->runs.empty() || history->runs.back().id != runId) return true;
    const std::size_t last = history->runs.size() - 1;
    for (std::size_t k = 0; k < history->keywords.size(); ++k) {
        if (!history->holds(last, k)) continue;
        for (std::size_t t = 0; t < history->targets.size(); ++t) {
            const ranks::RankEntry& e = history->at(last, k, t);
            if (e.status == ranks::RankStatus::NotMeasured) continue;
            notify::RankMove move{history->keywords[k], history->targets[t].text(), 0, 0};
            bool report = false;
            switch (e.movement) {
            case ranks::Movement::Up:
            case ranks::Movement::Down:
                move.previous = e.previousPosition;
                move.position = e.position;
                report = std::abs(e.change) >= threshold || (e.previousPosition <= 10) != (e.position <= 10);
                break;
            case ranks::Movement::New:
                move.position = e.position;
                report = e.position <= 10;
                break;
            case ranks::Movement::Lost:
                move.previous = e.previousPosition;
                report = e.previousPosition <= 10;
                break;
            default: break;
            }
            if (report) moves.push_back(std::move(move));
        }
    }
    return true;
}

}  // namespace app
