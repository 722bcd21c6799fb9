#pragma once
// RankDigest: the short report of tracked targets a run's end notification
// carries: for each keyword the run measured and each target, the moves of
// at least `threshold` places and the entries to or exits from the top 10,
// against the last earlier run that measured that keyword for that target.
// A keyword the run did not measure (a page missing before the target was
// found) is never reported.

#include "notify/Event.h"
#include "ranks/Target.h"
#include "store/RunStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// The moves of run `runId`; false with `error` when the store cannot be read.
bool rankMoves(store::RunStore& runs, std::int64_t runId, const std::vector<ranks::Target>& targets, int threshold,
               std::vector<notify::RankMove>& moves, std::string& error);

// Parses --track values (or notify.json's "track"); false with `error`.
bool parseTrackTargets(const std::vector<std::string>& texts, std::vector<ranks::Target>& targets, std::string& error);

}  // namespace app
