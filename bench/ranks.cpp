// ranks: the rank table of 2 site targets over a store of 100 runs x 1,000
// keywords x 3 pages x 10 results (3 million result rows), against plain
// SQLite C calls reading the same rows once (the floor for any way of
// computing the table from them).
//
// The store is made once by this program beside itself (runs and keywords
// through the store, the rows, pages and progress by bulk SQL in one
// transaction) and kept for later runs. Ours: RankHistory::compute over all
// 100 runs for "mysite.com" and "rival.com.cn". Peer: for each run, a
// prepared SELECT of keyword_number, page, rank, url in key order, each
// column read. The two take turns, several rounds; each side's best counts.

#include "ranks/RankHistory.h"
#include "store/SqliteRunStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A store already on disk is reused as it is, so a change to these four sizes shows only once
// ranks.data/runs.sqlite3 is gone. The closing updates in makeStore spell out 3 and 1001 as
// literals, which have to stay equal to kPages and kKeywords + 1.
constexpr int kRuns = 100;
constexpr int kKeywords = 1000;
constexpr int kPages = 3;
constexpr int kResults = 10;
constexpr int kRounds = 3;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// For statements whose result rows, if there are any, don't matter. SQLite allocates the error
// text, so it is freed here; sqlite3_free accepts null.
bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "ranks: %s\n", message ? message : "SQLite failed");
    sqlite3_free(message);
    return false;
}

// Result addresses on 300 hosts of 100 sites; the two targets' sites come
// up now and then, in other places each run.
std::string addressFor(std::uint64_t& seed) {
    // One xorshift step. The state is carried on through the reference, and it must never be zero,
    // because zero would map to zero for ever.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    const unsigned site = static_cast<unsigned>(seed % 100), host = static_cast<unsigned>((seed >> 8) % 3);
    const char* const prefixes[] = {"www.", "m.", "news."};
    std::string domain = site == 0 ? "mysite.com" : site == 1 ? "rival.com.cn" : "site" + std::to_string(site) + ".net";
    return "https://" + std::string(prefixes[host]) + domain + "/article/" + std::to_string((seed >> 16) % 1000000) +
           ".html?from=search";
}

// Fills a fresh file in two phases: the store class makes the schema, runs and keywords, then a
// plain connection adds the bulk rows. On false the file may be left half made, and main removes
// it.
bool makeStore(const std::filesystem::path& file) {
    std::string error;
    {
        // The block lets go of the store before the second connection opens the same file for
        // writing.
        auto runs = store::SqliteRunStore::open(file.string(), error);
        if (!runs) {
            std::fprintf(stderr, "ranks: %s\n", error.c_str());
            return false;
        }
        store::RunSettings settings;
        for (int k = 1; k <= kKeywords; ++k) settings.keywords.push_back("关键词 " + std::to_string(k));
        settings.pages = kPages;
        // The inserts below and the id list in main count runs from 1 to kRuns, which relies on
        // the store numbering the runs of a new file that way.
        for (int r = 0; r < kRuns; ++r)
            if (!runs->createRun(settings)) {
                std::fprintf(stderr, "ranks: %s\n", runs->lastError().c_str());
                return false;
            }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
    // One transaction around 300,000 page rows and 3,000,000 result rows; without it each insert
    // would be a commit of its own.
    bool ok = exec(db, "BEGIN");
    // Both start as null so that the finalize calls below do no harm when a prepare fails or is
    // skipped.
    sqlite3_stmt* row = nullptr;
    sqlite3_stmt* page = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO result_rows (run_id, keyword_number, page, rank, title, url, collected_ms, "
                            "result_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1765700000000, ?7)",
                            -1, &row, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO pages (run_id, keyword_number, page, outcome) VALUES (?1, ?2, ?3, 'results')",
                            -1, &page, nullptr) == SQLITE_OK;
    // A fixed start value gives the same addresses each time the store is made.
    std::uint64_t seed = 88172645463325252ull;
    std::int64_t id = 0;
    for (int r = 1; ok && r <= kRuns; ++r) {
        // Result ids start again in each run and go from 1 to 30,000. Keyword 1 takes ids 1 to 30,
        // so keyword 2, page 1, rank 1 gets 31.
        id = 0;
        for (int k = 1; ok && k <= kKeywords; ++k)
            for (int p = 1; ok && p <= kPages; ++p) {
                sqlite3_bind_int(page, 1, r);
                sqlite3_bind_int(page, 2, k);
                sqlite3_bind_int(page, 3, p);
                ok = sqlite3_step(page) == SQLITE_DONE;
                // A statement must be reset before it can be bound and stepped again. The bindings
                // outlive the reset, but each pass sets them all anew.
                sqlite3_reset(page);
                for (int i = 1; ok && i <= kResults; ++i) {
                    const std::string url = addressFor(seed);
                    const std::string title = "结果标题 " + std::to_string(r) + "-" + std::to_string(k) + "-" +
                                              std::to_string(p) + "-" + std::to_string(i);
                    sqlite3_bind_int(row, 1, r);
                    sqlite3_bind_int(row, 2, k);
                    sqlite3_bind_int(row, 3, p);
                    sqlite3_bind_int(row, 4, i);
                    // SQLITE_TRANSIENT makes SQLite copy the text, so the statement holds no
                    // pointer into strings that die at the end of this pass.
                    sqlite3_bind_text(row, 5, title.c_str(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_text(row, 6, url.c_str(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_int64(row, 7, ++id);
                    ok = sqlite3_step(row) == SQLITE_DONE;
                    sqlite3_reset(row);
                }
            }
    }
    // Statements go before the connection, since sqlite3_close refuses to close while one is still
    // open.
    sqlite3_finalize(row);
    sqlite3_finalize(page);
    // Marks all keywords and runs as complete to agree with the rows just written. COMMIT is
    // reached only if every step before it succeeded; otherwise closing the connection rolls the
    // transaction back.
    ok = ok && exec(db, "UPDATE keywords SET last_page = 3, done = 1, numbered_page = 3") &&
         exec(db, "UPDATE runs SET state = 'finished', ended_ms = started_ms + 1, numbered_keyword = 1001") &&
         exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// The peer: every row of the runs read once, column by column.
bool readPlainly(const std::filesystem::path& file, std::int64_t& rows, std::int64_t& checksum) {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    // Opening, preparing and closing happen on every call, so they are part of the peer's time.
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "SELECT keyword_number, page, rank, url FROM result_rows WHERE run_id = ?1 "
                                 "ORDER BY keyword_number, page, rank",
                                 -1, &select, nullptr) == SQLITE_OK;
    // Cleared on each call, so the row count is that of one pass and not a sum over the rounds.
    rows = checksum = 0;
    for (int r = 1; ok && r <= kRuns; ++r) {
        sqlite3_bind_int(select, 1, r);
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            ++rows;
            checksum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 1) + sqlite3_column_int(select, 2);
            // Asking for the length and the text makes SQLite fetch the url as well, not just the
            // three numbers.
            checksum += sqlite3_column_bytes(select, 3) + (sqlite3_column_text(select, 3) != nullptr);
        }
        // The inner loop ends on any code but SQLITE_ROW; one other than SQLITE_DONE is an error
        // and stops the remaining runs too.
        ok = rc == SQLITE_DONE;
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // Taken from the running program's own path, so the store is found again whatever the working
    // directory is.
    const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / "ranks.data" / "runs.sqlite3";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (!fs::exists(file)) {
        std::printf("ranks: making the store of %d runs x %d keywords x %d pages x %d results in %s\n", kRuns,
                    kKeywords, kPages, kResults, file.c_str());
        const auto start = std::chrono::steady_clock::now();
        if (!makeStore(file)) {
            // The file's mere existence counts as a finished store, so a partial one must not
            // survive to the next start.
            fs::remove(file, ec);
            return 1;
        }
        std::printf("ranks: made in %.1f s\n", msSince(start) / 1000);
    }
    std::string error;
    auto runs = store::SqliteRunStore::open(file.string(), error);
    if (!runs) {
        std::fprintf(stderr, "ranks: %s\n", error.c_str());
        return 1;
    }
    std::vector<ranks::Target> targets;
    for (const char* text : {"mysite.com", "rival.com.cn"}) targets.push_back(*ranks::Target::parse(text, error));
    std::vector<std::int64_t> ids;
    for (int r = 1; r <= kRuns; ++r) ids.push_back(r);

    double ours = 0, peer = 0;
    int ranked = 0;
    std::int64_t rows = 0, checksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        double o = 0, p = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps the order each round so that neither side always finds the file cache warmed
            // by the other: round 0 runs ours, then the peer; round 1 the peer, then ours.
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            if (oursNow) {
                const auto history = ranks::RankHistory::compute(*runs, ids, targets, {}, error);
                // The time is taken before the result is checked and counted, which keeps that
                // work out of it.
                o = msSince(start);
                if (!history) {
                    std::fprintf(stderr, "ranks: %s\n", error.c_str());
                    return 1;
                }
                // Counts the ranked pairs of the last run in the history, at most 1,000 x 2 =
                // 2,000, starting over each round.
                ranked = 0;
                for (std::size_t k = 0; k < history->keywords.size(); ++k)
                    for (std::size_t t = 0; t < targets.size(); ++t)
                        ranked += history->at(history->runs.size() - 1, k, t).status == ranks::RankStatus::Ranked;
            } else {
                if (!readPlainly(file, rows, checksum)) {
                    std::fprintf(stderr, "ranks: the plain read failed\n");
                    return 1;
                }
                p = msSince(start);
            }
        }
        std::printf("round %d: ours %.1f ms, peer %.1f ms\n", round + 1, o, p);
        // The first round sets both values; starting from 0, no later time could be smaller.
        if (round == 0 || o < ours) ours = o;
        if (round == 0 || p < peer) peer = p;
    }
    const auto size = fs::file_size(file, ec);
    std::printf("ranks: %lld rows in %d runs, store %.0f MB; the newest run has %d of %d keyword-target pairs ranked\n",
                static_cast<long long>(rows), kRuns, static_cast<double>(size) / 1e6, ranked,
                kKeywords * static_cast<int>(targets.size()));
    std::printf("ranks: ratio=%.2f (ours %.1f ms, peer %.1f ms)\n", ours / peer, ours, peer);
    return 0;
}
