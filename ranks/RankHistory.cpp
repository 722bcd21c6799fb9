/*
 * Turns the stored results of a series of runs into one entry per run, keyword and target, then
 * compares the entries across runs. compute loads the run records, sizes the tables, streams each
 * run's results to place the targets, and reads the keywords' progress to tell a real absence from
 * a gap. findMovement comes last, since it needs final statuses and positions with the runs oldest
 * first. The entries lie in one flat array indexed by the sizes of the keyword and target lists,
 * so those lists must keep their sizes after allocate. The other functions choose the runs to
 * read, sum up the newest run and put entries into words.
 */
#include "ranks/RankHistory.h"

#include <algorithm>
#include <unordered_map>

namespace ranks {

const char* rankStatusName(RankStatus status) {
    switch (status) {
    case RankStatus::Ranked: return "ranked";
    case RankStatus::NotInTop: return "not_in_top";
    case RankStatus::NotMeasured: return "not_measured";
    }
    return "not_measured";
}

const char* movementName(Movement movement) {
    switch (movement) {
    case Movement::None: return "";
    case Movement::Same: return "same";
    case Movement::Up: return "up";
    case Movement::Down: return "down";
    case Movement::New: return "new";
    case Movement::Lost: return "lost";
    case Movement::StillOut: return "out";
    }
    return "";
}

std::string positionText(const RankEntry& e) {
    switch (e.status) {
    case RankStatus::Ranked: return std::to_string(e.position);
    case RankStatus::NotInTop: return "> " + std::to_string(e.resultsSeen);
    case RankStatus::NotMeasured: break;
    }
    return "?";
}

std::string movementText(const RankEntry& e) {
    switch (e.movement) {
    case Movement::Up: return "↑" + std::to_string(e.change);
    // The change of a Down entry is negative, so it is negated for display: -2 gives "↓2".
    case Movement::Down: return "↓" + std::to_string(-e.change);
    case Movement::New: return "new";
    case Movement::Lost: return "lost";
    // Same, StillOut and None all share the dash.
    default: break;
    }
    return "–";
}

const RankEntry& RankHistory::at(std::size_t r, std::size_t k, std::size_t t) const {
    // Targets vary fastest, then keywords, then runs. With 3 keywords and 2 targets, run 1,
    // keyword 2, target 1 lies at (1 * 3 + 2) * 2 + 1 = 11. The caller keeps the indexes in range.
    return m_entries[(r * keywords.size() + k) * targets.size() + t];
}

RankEntry& RankHistory::at(std::size_t r, std::size_t k, std::size_t t) {
    return m_entries[(r * keywords.size() + k) * targets.size() + t];
}

bool RankHistory::holds(std::size_t r, std::size_t k) const { return m_holds[r * keywords.size() + k] != 0; }

void RankHistory::setHolds(std::size_t r, std::size_t k, bool held) { m_holds[r * keywords.size() + k] = held ? 1 : 0; }

void RankHistory::allocate() {
    // Replaces whatever was there, so the three lists have to be filled before this call.
    m_entries.assign(runs.size() * keywords.size() * targets.size(), RankEntry{});
    m_holds.assign(runs.size() * keywords.size(), 0);
}

namespace {

// One run's keyword, as the stream of its results is read.
struct KeywordScan {
    int page = 0;           // the page being read
    int beforePage = 0;     // results on the pages before it
    int onPage = 0;         // results on it so far
    std::size_t index = 0;  // the history's keyword
    bool wanted = false;
};

}  // namespace

// Walks each keyword and target pair through the runs in order, carrying the best position and the
// last measured entry along. Entries with nothing to compare keep their movement fields untouched,
// so they should still hold the defaults from allocate.
void findMovement(RankHistory& history) {
    for (std::size_t k = 0; k < history.keywords.size(); ++k) {
        for (std::size_t t = 0; t < history.targets.size(); ++t) {
            const RankEntry* last = nullptr;
            std::int64_t lastRun = 0;
            int best = 0;
            std::int64_t bestRun = 0, bestMs = 0;
            for (std::size_t r = 0; r < history.runs.size(); ++r) {
                RankEntry& e = history.at(r, k, t);
                // The strict comparison credits a tied best position to the earliest run that
                // reached it; best == 0 means not ranked so far.
                if (e.status == RankStatus::Ranked && (best == 0 || e.position < best)) {
                    best = e.position;
                    bestRun = history.runs[r].id;
                    bestMs = history.runs[r].startedMs;
                }
                // Stored before the unmeasured runs are skipped, so that they too carry the best
                // position so far.
                e.bestPosition = best;
                e.bestRun = bestRun;
                e.bestMs = bestMs;
                // An unmeasured run does not become the one compared with: position 5, a gap, then
                // position 3 gives a change of 2 against the first run.
                if (e.status == RankStatus::NotMeasured) continue;
                if (last != nullptr) {
                    e.previousRun = lastRun;
                    e.previousStatus = last->status;
                    e.previousPosition = last->status == RankStatus::Ranked ? last->position : 0;
                    const bool now = e.status == RankStatus::Ranked, before = last->status == RankStatus::Ranked;
                    if (now && before) {
                        // Lower positions are better, so moving from 8 to 5 gives 8 - 5 = 3, a
                        // move up.
                        e.change = last->position - e.position;
                        e.movement = e.change > 0 ? Movement::Up : e.change < 0 ? Movement::Down : Movement::Same;
                    } else {
                        e.movement = now ? Movement::New : before ? Movement::Lost : Movement::StillOut;
                    }
                }
                last = &e;
                lastRun = history.runs[r].id;
            }
        }
    }
}

std::optional<RankHistory> RankHistory::compute(store::RunStore& store, std::vector<std::int64_t> runIds,
                                                const std::vector<Target>& targets,
                                                const std::vector<std::string>& keywords, std::string& error) {
    // Ascending ids stand for oldest first. Duplicates are dropped so that no run is compared with
    // itself.
    std::sort(runIds.begin(), runIds.end());
    runIds.erase(std::unique(runIds.begin(), runIds.end()), runIds.end());
    RankHistory history;
    history.targets = targets;
    std::vector<store::RunInfo> infos;
    for (std::int64_t id : runIds) {
        auto info = store.run(id);
        if (!info) {
            // An empty lastError means the store worked but has no such run; otherwise the store's
            // own message is passed on.
            error = store.lastError().empty() ? "there is no run " + std::to_string(id) + " in " + store.location()
                                              : store.lastError();
            return std::nullopt;
        }
        history.runs.push_back({info->id, info->startedMs, info->state});
        infos.push_back(std::move(*info));
    }
    history.keywords = keywords;
    // The ids are sorted, so the last record is the newest run. With neither runs nor keywords the
    // history stays empty.
    if (history.keywords.empty() && !infos.empty()) history.keywords = infos.back().settings.keywords;
    std::unordered_map<std::string, std::size_t> keywordIndex;
    // emplace keeps the first index when a keyword is listed twice.
    for (std::size_t k = 0; k < history.keywords.size(); ++k) keywordIndex.emplace(history.keywords[k], k);
    history.allocate();

    for (std::size_t r = 0; r < infos.size(); ++r) {
        const store::RunInfo& info = infos[r];
        const std::int64_t id = info.id;
        // The run's keyword numbers that stand for the history's keywords (the
        // first of a keyword given twice).
        std::vector<KeywordScan> scans(info.settings.keywords.size());
        for (std::size_t n = 0; n < scans.size(); ++n) {
            auto it = keywordIndex.find(info.settings.keywords[n]);
            // Skips keywords outside the history and repeats within this run, whose results would
            // otherwise be counted twice under one keyword.
            if (it == keywordIndex.end() || history.holds(r, it->second)) continue;
            scans[n].index = it->second;
            scans[n].wanted = true;
            history.setHolds(r, it->second, true);
        }
        std::vector<int> seen(history.keywords.size(), 0);
        const bool read = store.forEachResult(id, [&](const store::ResultPlace& place) {
            // Keyword numbers in the store count from 1, while scans is indexed from 0.
            if (place.keywordNumber < 1 || static_cast<std::size_t>(place.keywordNumber) > scans.size()) return;
            KeywordScan& scan = scans[static_cast<std::size_t>(place.keywordNumber - 1)];
            if (!scan.wanted) return;
            // A new page moves the finished page's count into beforePage. This relies on a
            // keyword's results arriving page by page; different keywords may interleave, as each
            // has its own scan. After 10 results on page 1, rank 3 on page 2 becomes position 10 +
            // 3 = 13.
            if (place.page != scan.page) {
                scan.beforePage += scan.onPage;
                scan.onPage = 0;
                scan.page = place.page;
            }
            ++scan.onPage;
            ++seen[scan.index];
            const int position = scan.beforePage + place.rank;
            std::string_view host;
            bool hostKnown = false;
            for (std::size_t t = 0; t < targets.size(); ++t) {
                RankEntry& e = history.at(r, scan.index, t);
                // A result that cannot improve on the position already found is skipped before the
                // costlier matching.
                if (e.status == RankStatus::Ranked && e.position <= position) continue;
                // The host is cut out at most once per result, and only when some target still
                // needs it.
                if (!hostKnown) {
                    host = Target::hostPart(place.url);
                    hostKnown = true;
                }
                if (!targets[t].matches(place.url, host)) continue;
                e.status = RankStatus::Ranked;
                e.position = position;
                e.url = std::string(place.url);
            }
        });
        // A failed read discards the whole history rather than returning one with half-filled
        // entries.
        if (!read) {
            error = store.lastError();
            return std::nullopt;
        }
        const auto progress = store.progress(id);
        for (const store::KeywordProgress& p : progress) {
            if (p.number < 1 || static_cast<std::size_t>(p.number) > scans.size()) continue;
            const KeywordScan& scan = scans[static_cast<std::size_t>(p.number - 1)];
            if (!scan.wanted) continue;
            // Only a keyword collected to the end proves an absence. Otherwise an unmatched entry
            // stays NotMeasured, while a match already found stays Ranked.
            const bool whole = p.done && !p.incomplete;
            for (std::size_t t = 0; t < targets.size(); ++t) {
                RankEntry& e = history.at(r, scan.index, t);
                e.resultsSeen = seen[scan.index];
                if (e.status != RankStatus::Ranked && whole) e.status = RankStatus::NotInTop;
            }
        }
    }
    findMovement(history);
    return history;
}

std::vector<store::RunInfo> defaultRuns(const std::vector<store::RunInfo>& newestFirst, int last) {
    std::vector<store::RunInfo> chosen;
    if (newestFirst.empty()) return chosen;
    const auto& wanted = newestFirst.front().settings.keywords;
    std::unordered_map<std::string, bool> keywords;
    for (const auto& k : wanted) keywords.emplace(k, true);
    for (const auto& run : newestFirst) {
        // The newest runs come first, so stopping here keeps the newest ones; zero or a negative
        // number sets no limit.
        if (last > 0 && static_cast<int>(chosen.size()) >= last) break;
        const bool shares = std::any_of(run.settings.keywords.begin(), run.settings.keywords.end(),
                                        [&](const std::string& k) { return keywords.count(k) > 0; });
        // The newest run is recognised by its address in the vector and is taken even if it has no
        // keywords to share.
        if (shares || &run == &newestFirst.front()) chosen.push_back(run);
    }
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

std::vector<store::RunInfo> runsBetween(const std::vector<store::RunInfo>& newestFirst, std::int64_t from,
                                        std::int64_t to) {
    std::vector<store::RunInfo> chosen;
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
        if (it->id >= from && it->id <= to) chosen.push_back(*it);
    // Sorting by id gives the promised order even if the input was not strictly newest first.
    std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return chosen;
}

TargetSummary summarize(const RankHistory& history, std::size_t target) {
    TargetSummary s;
    if (history.runs.empty()) return s;
    // The last run is the newest, and its entries already hold their movement, so findMovement
    // must have run before.
    const std::size_t r = history.runs.size() - 1;
    long long sum = 0;
    for (std::size_t k = 0; k < history.keywords.size(); ++k) {
        const RankEntry& e = history.at(r, k, target);
        switch (e.status) {
        case RankStatus::Ranked:
            ++s.ranked;
            sum += e.position;
            // The counts overlap: position 2 adds to top3, top10 and ranked.
            if (e.position <= 3) ++s.top3;
            if (e.position <= 10) ++s.top10;
            break;
        case RankStatus::NotInTop: ++s.notInTop; break;
        case RankStatus::NotMeasured: ++s.notMeasured; break;
        }
        if (e.movement == Movement::New) ++s.newEntries;
        if (e.movement == Movement::Lost) ++s.lostEntries;
        // change is nonzero only when both runs ranked the keyword, so new and lost entries are
        // not among gains or losses.
        if (e.change > 0) s.gains.emplace_back(k, e.change);
        if (e.change < 0) s.losses.emplace_back(k, e.change);
    }
    if (s.ranked > 0) s.averagePosition = static_cast<double>(sum) / s.ranked;
    // The stable sort leaves equal changes in keyword order. Losses are negative and sort
    // ascending, so -7 comes before -2.
    std::stable_sort(s.gains.begin(), s.gains.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::stable_sort(s.losses.begin(), s.losses.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    if (s.gains.size() > 5) s.gains.resize(5);
    if (s.losses.size() > 5) s.losses.resize(5);
    return s;
}

}  // namespace ranks
