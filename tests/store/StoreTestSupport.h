#pragma once
// Shared by the store tests: a temporary folder, a clock the test moves by
// hand, pages of results whose titles repeat across keywords (so that the
// IDs depend on the order rows are numbered in), a worker collecting a whole
// run, and a forked child process.

#include "store/SqliteRunStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace store_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with
// everything in it. Others may enter it (a test drops privileges).
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "collector-store-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
        chmod(path.c_str(), 0755);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Milliseconds that move only when the test says so.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
    store::SqliteRunStore::Clock clock() const {
        return [now = now] { return now->load(); };
    }
    void advance(std::int64_t ms) { *now += ms; }
};

inline std::unique_ptr<store::SqliteRunStore> openOrFail(const std::string& path,
                                                         store::SqliteRunStore::Clock clock = {}) {
    std::string error;
    auto opened = store::SqliteRunStore::open(path, error, std::move(clock));
    EXPECT_TRUE(opened) << error;
    return opened;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The rows of page `page` of keyword `keyword`: `count` results whose titles
// come from a small pool, so that titles repeat within a keyword and across
// keywords.
inline std::vector<store::PageRow> pageRows(int keyword, int page, int count = 4) {
    std::vector<store::PageRow> rows;
    for (int rank = 1; rank <= count; ++rank) {
        const int pick = (keyword * 7 + page * 3 + rank * 5) % 11;
        rows.push_back({rank, "标题 " + std::to_string(pick),
                        "https://example.com/" + std::to_string(keyword) + "/" + std::to_string(page) + "/" +
                            std::to_string(rank)});
    }
    return rows;
}

inline store::RunSettings settingsFor(int keywords, int pages) {
    store::RunSettings settings;
    for (int k = 1; k <= keywords; ++k) settings.keywords.push_back("关键词 " + std::to_string(k));
    settings.pages = pages;
    settings.waitSeconds = 0;
    settings.siteRoot = "http://127.0.0.1:8000/";
    return settings;
}

// A run's numbered rows as comparable text, one line per row.
inline std::string describe(const std::vector<store::StoredRow>& rows) {
    std::string out;
    for (const store::StoredRow& row : rows)
        out += std::to_string(row.id) + " | " + row.title + " | " + row.keyword + " | k" +
               std::to_string(row.keywordNumber) + " p" + std::to_string(row.page) + " r" + std::to_string(row.rank) +
               " | " + row.url + "\n";
    return out;
}

// Collects keywords of run `runId` as worker `worker` until every keyword is
// done: claims, commits each page from the first not committed, releases.
// `pages` pages of `rowsPerPage` rows per keyword. True when all went well.
inline bool collectAll(store::RunStore& store, std::int64_t runId, const std::string& worker, int pages,
                       int rowsPerPage) {
    for (;;) {
        const store::Claim claim = store.claimKeyword(runId, worker, 60'000);
        if (claim.status == store::Claim::AllDone) return true;
        if (claim.status == store::Claim::Waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (claim.status != store::Claim::Claimed) return false;
        for (int page = claim.firstPage; page <= pages; ++page) {
            if (!store.commitPage(runId, claim.keywordNumber, page, pageRows(claim.keywordNumber, page, rowsPerPage),
                                  page == pages))
                return false;
        }
        if (!store.releaseKeyword(runId, claim.keywordNumber, worker)) return false;
    }
}

// The rows of a run of `keywords` x `pages` pages collected in order by one
// worker into an SQLite store: what every other way of collecting it, in
// any store, must end with.
inline std::string inOrderRows(const TempFolder& folder, int keywords, int pages, int rowsPerPage) {
    auto store = openOrFail(folder.file("reference.sqlite3"));
    if (!store) return {};
    const auto run = store->createRun(settingsFor(keywords, pages));
    EXPECT_TRUE(run && collectAll(*store, *run, "reference", pages, rowsPerPage));
    return run ? describe(store->rows(*run)) : std::string();
}

// Runs `body` in a forked child and yields its exit status (what `body`
// returns), or -1 when the child could not be made or ended by a signal.
inline int runInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    if (child < 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace store_test
