// The result list filled the way the collection job fills it: a worker
// thread appends 100,000 rows to a list view shown in a window, each with
// addRow, four setCell (ID, title, URL, keyword) and ensureVisible of the
// new row count, while the window thread runs its loop on the headless
// backend. Reported: the whole fill in ms (goal: at most 3 s), rows per
// second, and the memory each row holds (heap in use after the fill, less
// before, per row). The median of three fills is taken.

#include "ResultListWindow.h"
#include "ui/HeadlessBackend.h"
#include "ui/ListView.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::literals::operator""_gbk;

constexpr int kRows = 100000;
constexpr int kRounds = 3;
constexpr double kGoalMs = 3000;

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Texts {
    std::vector<std::string> titles, keywords;
};

Texts makeTexts() {
    Texts t;
    for (const char* s : {"手机报价大全_最新手机价格_手机参数对比", "二手手机交易平台 - 安全放心的手机回收网站",
                          "最新款智能手机评测：续航、拍照、性能全面对比", "Example Phones 官方网站 | 最新款手机"})
        t.titles.push_back(support::utf8ToGbk(s));
    for (const char* s : {"手机", "笔记本电脑", "耳机"}) t.keywords.push_back(support::utf8ToGbk(s));
    return t;
}

}  // namespace

int main() {
    if (!ui::startToolkit(ui::makeHeadlessBackend())) {
        std::fprintf(stderr, "list_append: the toolkit did not start\n");
        return 1;
    }
    bench_support::ResultListWindow shown;
    ui::ListView& list = shown.list;

    const Texts texts = makeTexts();
    std::vector<double> times;
    double bytesPerRow = 0;
    std::uint64_t rowsPainted = 0;
    for (int round = 0; round < kRounds; ++round) {
        list.clearRows();
        ui::runLoopUntil([] { return false; }, 50);
        const std::size_t heapBefore = heapInUse();
        const std::uint64_t paintedBefore = list.rowsPainted();
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread worker([&] {
            for (int i = 0; i < kRows; ++i) {
                const int row = list.addRow();
                list.setCell(row, 1, std::to_string(list.rowCount()));
                list.setCell(row, 2, texts.titles[i % texts.titles.size()]);
                list.setCell(row, 3, "https://www.example.com/item/" + std::to_string(i * 7919 % 1000003) + ".html");
                list.setCell(row, 4, texts.keywords[i % texts.keywords.size()]);
                list.ensureVisible(list.rowCount());
            }
            done = true;
        });
        ui::runLoopUntil([&] { return done.load(); });
        worker.join();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        times.push_back(ms);
        if (round == 0) {
            bytesPerRow = static_cast<double>(heapInUse() - heapBefore) / kRows;
            rowsPainted = list.rowsPainted() - paintedBefore;
        }
        if (list.rowCount() != kRows || list.lastVisible() != kRows) {
            std::fprintf(stderr, "list_append: the list holds %d rows, last in view %d\n", list.rowCount(),
                         list.lastVisible());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("list_append: %d rows in %.0f ms (median of %d; best %.0f ms), %.0f rows/s, %.0f bytes per row, "
                "%llu row bands drawn\n",
                kRows, median, kRounds, times.front(), kRows / (median / 1000), bytesPerRow,
                static_cast<unsigned long long>(rowsPainted));
    std::printf("list_append: ratio=%.2f (ours %.0f ms, peer %.0f ms)\n", median / kGoalMs, median, kGoalMs);

    return 0;
}
