#pragma once
// RankHistory: where each target stood for each keyword in each of a series
// of stored runs, and how it moved.
//
// A result's position for its keyword is its place in the engine's list
// across pages: the results on the keyword's earlier pages (every result the
// pattern matched, duplicates included, since the engine showed them) plus
// its rank on its page. For a run, keyword and target the entry is
//   - ranked: the best (lowest) position, with the address that had it;
//   - not_in_top: every page of the keyword was collected and none matched
//     ("> N", N the results seen);
//   - not_measured: a page of the keyword is missing, failed or unrecognised
//     and no collected page before it matched, or the run has no such
//     keyword. It has no position and is never a drop: movement compares
//     with the last earlier run that measured the keyword for the target.
//
// Computed from the stored rows of the runs as they are now, also while a run
// is still collecting.

#include "ranks/Target.h"
#include "store/RunStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ranks {

enum class RankStatus { Ranked, NotInTop, NotMeasured };

// "ranked", "not_in_top", "not_measured".
const char* rankStatusName(RankStatus status);

// How an entry moved against the last earlier run that measured it.
// (Texts for both below: positionText, movementText.)
enum class Movement {
    None,     // nothing to compare with, or this run did not measure it
    Same,     // ranked both times at the same position
    Up,       // ranked both times, higher now (change > 0)
    Down,     // ranked both times, lower now (change < 0)
    New,      // ranked now, not in the top before
    Lost,     // not in the top now, ranked before
    StillOut  // not in the top either time
};

// "", "same", "up", "down", "new", "lost", "out".
const char* movementName(Movement movement);

struct RankEntry {
    RankStatus status = RankStatus::NotMeasured;
    int position = 0;     // ranked: the best position
    std::string url;      // ranked: the address that had it
    int resultsSeen = 0;  // results on the keyword's collected pages

    Movement movement = Movement::None;
    std::int64_t previousRun = 0;  // the run compared with; 0 for none
    RankStatus previousStatus = RankStatus::NotMeasured;
    int previousPosition = 0;  // when ranked there
    int change = 0;            // previousPosition - position when both ranked (positive = up)

    // The best position up to this run (this one included); 0 when never
    // ranked.
    int bestPosition = 0;
    std::int64_t bestRun = 0;
    std::int64_t bestMs = 0;  // when that run started
};

// An entry's position as tables show it: "3", "> 40" (not in the top, the
// results seen) or "?" (not measured).
std::string positionText(const RankEntry& entry);
// Its move: "↑3", "↓2", "new", "lost", or "–" for none.
std::string movementText(const RankEntry& entry);

struct RunColumn {
    std::int64_t id = 0;
    std::int64_t startedMs = 0;
    store::RunState state = store::RunState::Running;
};

class RankHistory {
public:
    std::vector<RunColumn> runs;        // oldest first; the last is the newest
    std::vector<std::string> keywords;  // in the newest run's order
    std::vector<Target> targets;

    // The entry of run r (index into runs), keyword k and target t.
    const RankEntry& at(std::size_t r, std::size_t k, std::size_t t) const;
    RankEntry& at(std::size_t r, std::size_t k, std::size_t t);
    // Whether run r holds keyword k at all.
    bool holds(std::size_t r, std::size_t k) const;
    void setHolds(std::size_t r, std::size_t k, bool held);

    // Sizes the entries for runs x keywords x targets, every one not
    // measured and held by no run (for a history built by hand).
    void allocate();

    // Reads the runs `runIds` (any order; shown oldest first) from `runs` and
    // computes every entry for `keywords` (empty: the newest run's keywords)
    // and `targets`. Nothing, with `error` saying why, when a run cannot be
    // read.
    static std::optional<RankHistory> compute(store::RunStore& store, std::vector<std::int64_t> runIds,
                                              const std::vector<Target>& targets,
                                              const std::vector<std::string>& keywords, std::string& error);

private:
    std::vector<RankEntry> m_entries;
    std::vector<char> m_holds;
};

// Works out every entry's movement and best position from the statuses and
// positions, run after run (compute does this; for a history built by hand).
void findMovement(RankHistory& history);

// The runs a history is read from by default: the runs of the store that
// hold any keyword of the newest run, oldest first; `last` > 0 keeps the
// newest `last` of them. Empty when the store has no runs.
std::vector<store::RunInfo> defaultRuns(const std::vector<store::RunInfo>& newestFirst, int last = 0);

// The runs numbered `from` to `to` (both included), oldest first.
std::vector<store::RunInfo> runsBetween(const std::vector<store::RunInfo>& newestFirst, std::int64_t from,
                                        std::int64_t to);

// The newest run's standing for one target.
struct TargetSummary {
    int top3 = 0, top10 = 0, ranked = 0, notInTop = 0, notMeasured = 0;
    int newEntries = 0, lostEntries = 0;
    double averagePosition = 0;  // of the ranked keywords; 0 when none is
    // Keyword indexes with their change, the biggest first (at most five each).
    std::vector<std::pair<std::size_t, int>> gains, losses;
};

TargetSummary summarize(const RankHistory& history, std::size_t target);

}  // namespace ranks
