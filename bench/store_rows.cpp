// store_rows: 100,000 result rows written into a fresh SQLite run store the
// way a collector writes them, against plain SQLite C calls doing the same
// inserts.
//
// Ours: one run of 100 keywords x 100 pages x 10 rows; each keyword is
// claimed (a transaction of its own, with a lease) and its pages committed
// one per transaction with commitPage, which also records the keyword's
// progress and numbers the rows (about one title in twenty repeats an
// earlier one and becomes a duplicate).
// Peer: the same rows inserted into a table of the same columns and primary
// key, with the same journal (WAL) and sync (NORMAL) settings, one prepared
// INSERT and BEGIN IMMEDIATE ... COMMIT around each page of 10 rows.
//
// Both write files in one folder beside this program (the build's disk) and
// take turns, several rounds each; each side's best round counts.

#include "store/SqliteRunStore.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kKeywords = 100;
constexpr int kPages = 100;
constexpr int kRowsPerPage = 10;
constexpr int kRounds = 7;

struct Page {
    int keyword, page;
    std::vector<store::PageRow> rows;
};

// Result pages with titles and addresses of realistic length; about one
// title in twenty repeats one seen before.
std::vector<Page> buildPages() {
    std::vector<Page> pages;
    std::vector<std::string> titles;
    std::uint64_t seed = 88172645463325252ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const char* const words[] = {"手机", "报价", "大全",     "最新款", "智能",
                                 "评测", "二手", "交易平台", "维修",   "服务中心"};
    for (int k = 1; k <= kKeywords; ++k) {
        for (int p = 1; p <= kPages; ++p) {
            Page page{k, p, {}};
            for (int r = 1; r <= kRowsPerPage; ++r) {
                std::string title;
                if (!titles.empty() && next() % 20 == 0) {
                    title = titles[next() % titles.size()];
                } else {
                    for (int w = 0; w < 5; ++w) title += words[next() % 10];
                    title += " - 第" + std::to_string(titles.size()) + "条结果";
                    titles.push_back(title);
                }
                const std::string url = "https://www.example.com/link?url=hedJjaC291OV7dVab-QfvLozDMJ1n4F5Xm" +
                                        std::to_string(next() % 1000000007);
                page.rows.push_back({r, title, url});
            }
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void removeStore(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file.string() + suffix);
}

// Our side: the store, one run, and a collector claiming its keywords.
class OursSide {
public:
    bool open(const std::filesystem::path& file) {
        removeStore(file);
        std::string error;
        m_store = store::SqliteRunStore::open(file.string(), error);
        if (!m_store) {
            std::fprintf(stderr, "store_rows: %s\n", error.c_str());
            return false;
        }
        store::RunSettings settings;
        for (int k = 1; k <= kKeywords; ++k) settings.keywords.push_back("关键词" + std::to_string(k));
        settings.pages = kPages;
        m_run = m_store->createRun(settings).value_or(0);
        return m_run > 0;
    }

    // Collects the next `keywords` keywords as a collector would: claims
    // each and commits its pages in order, the last one ending it.
    bool collect(const std::vector<Page>& pages, int keywords) {
        for (int i = 0; i < keywords; ++i) {
            const store::Claim claim = m_store->claimKeyword(m_run, "bench", 60000);
            if (claim.status != store::Claim::Claimed) return false;
            for (int p = claim.firstPage; p <= kPages; ++p) {
                const Page& page = pages[static_cast<std::size_t>((claim.keywordNumber - 1) * kPages + p - 1)];
                if (!m_store->commitPage(m_run, claim.keywordNumber, p, page.rows, p == kPages)) {
                    std::fprintf(stderr, "store_rows: %s\n", m_store->lastError().c_str());
                    return false;
                }
            }
        }
        return true;
    }

    std::int64_t numbered() {
        const auto info = m_store->run(m_run);
        return info ? info->rows : -1;
    }

private:
    std::unique_ptr<store::SqliteRunStore> m_store;
    std::int64_t m_run = 0;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The peer: plain SQLite calls inserting the same rows, a page per
// transaction.
class PeerSide {
public:
    ~PeerSide() {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }

    bool open(const std::filesystem::path& file) {
        removeStore(file);
        return sqlite3_open(file.c_str(), &m_db) == SQLITE_OK && exec(m_db, "PRAGMA journal_mode = WAL") &&
               exec(m_db, "PRAGMA synchronous = NORMAL") &&
               exec(m_db, "CREATE TABLE result_rows (run_id INTEGER NOT NULL, keyword_number INTEGER NOT NULL, "
                          "page INTEGER NOT NULL, rank INTEGER NOT NULL, title TEXT NOT NULL, url TEXT NOT NULL, "
                          "collected_ms INTEGER NOT NULL, result_id INTEGER, "
                          "PRIMARY KEY (run_id, keyword_number, page, rank)) WITHOUT ROWID") &&
               sqlite3_prepare_v2(m_db,
                                  "INSERT INTO result_rows (run_id, keyword_number, page, rank, title, url, "
                                  "collected_ms, result_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                  -1, &m_insert, nullptr) == SQLITE_OK;
    }

    // Inserts the rows of the next `keywords` keywords, a page per
    // transaction.
    bool collect(const std::vector<Page>& pages, int keywords) {
        bool ok = true;
        for (int i = 0; ok && i < keywords * kPages; ++i) {
            const Page& page = pages[m_next++];
            ok = exec(m_db, "BEGIN IMMEDIATE");
            const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            for (const store::PageRow& row : page.rows) {
                sqlite3_bind_int64(m_insert, 1, 1);
                sqlite3_bind_int64(m_insert, 2, page.keyword);
                sqlite3_bind_int64(m_insert, 3, page.page);
                sqlite3_bind_int64(m_insert, 4, row.rank);
                sqlite3_bind_text(m_insert, 5, row.title.data(), static_cast<int>(row.title.size()), SQLITE_STATIC);
                sqlite3_bind_text(m_insert, 6, row.url.data(), static_cast<int>(row.url.size()), SQLITE_STATIC);
                sqlite3_bind_int64(m_insert, 7, now);
                sqlite3_bind_int64(m_insert, 8, ++m_id);
                ok = ok && sqlite3_step(m_insert) == SQLITE_DONE;
                sqlite3_reset(m_insert);
            }
            ok = ok && exec(m_db, "COMMIT");
        }
        return ok;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    std::size_t m_next = 0;
    std::int64_t m_id = 0;
};

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "store_rows.data";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::vector<Page> pages = buildPages();

    // Each round runs both sides from new files, one after the other (which
    // goes first alternates); each side's best round counts, since other
    // work on the machine only ever adds time.
    double ours = 0, peer = 0;
    std::int64_t numbered = 0;
    for (int round = 0; round < kRounds; ++round) {
        double o = 0, p = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            bool ok = false;
            if (oursNow) {
                OursSide side;
                if (side.open(folder / "ours.sqlite3")) {
                    const auto start = std::chrono::steady_clock::now();
                    ok = side.collect(pages, kKeywords);
                    o = msSince(start);
                    numbered = side.numbered();
                }
            } else {
                PeerSide side;
                if (side.open(folder / "peer.sqlite3")) {
                    const auto start = std::chrono::steady_clock::now();
                    ok = side.collect(pages, kKeywords);
                    p = msSince(start);
                }
            }
            if (!ok) {
                std::fprintf(stderr, "store_rows: the %s side failed in %s\n", oursNow ? "store's" : "peer's",
                             folder.c_str());
                return 1;
            }
        }
        std::printf("round %d: ours %.1f ms, peer %.1f ms\n", round + 1, o, p);
        if (round == 0 || o < ours) ours = o;
        if (round == 0 || p < peer) peer = p;
    }
    removeStore(folder / "ours.sqlite3");
    removeStore(folder / "peer.sqlite3");
    fs::remove(folder, ec);

    const int total = kKeywords * kPages * kRowsPerPage;
    std::printf("store_rows: %d rows in %d pages of %d (%d keywords x %d pages), one transaction per page; "
                "%lld rows numbered, the rest duplicates; files in %s\n",
                total, kKeywords * kPages, kRowsPerPage, kKeywords, kPages, static_cast<long long>(numbered),
                folder.c_str());
    std::printf("store_rows: ratio=%.2f (ours %.1f ms, peer %.1f ms)\n", ours / peer, ours, peer);
    return 0;
}
