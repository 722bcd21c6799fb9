// soak: 2,000 keywords x 1 page on the fake search engine (fast pages, page
// wait 0), one browser, collected by the program's command line as users run
// it. At page 200 and at the last page it samples our process (resident
// memory, open descriptors, threads), the browser's memory as PSS (summed
// over every process under ours, so that pages shared between Chromium's
// processes count once) and the pace over the last 200 pages. The closing
// lines compare the end with page 200: our memory, the browser's memory and
// the pace (first 200 pages / last 200, so above 1 means slower at the end).
// After the run it counts the processes and profile folders left behind.

#include "app/launch/ProcessTree.h"
#include "bench/ProcessStatus.h"
#include "tests/common/FakeSearchEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef SEARCH_COLLECTOR_PROGRAM
#error "SEARCH_COLLECTOR_PROGRAM must name the program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace bench_support;
using Clock = std::chrono::steady_clock;

constexpr int kKeywords = 2000;  // a first argument sets another number, for a shorter try
constexpr int kWindow = 200;

struct Sample {
    int page = 0;
    double seconds = 0;  // since the first page was asked for
    long rssKb = 0;
    long browserPssKb = 0;
    int descriptors = 0;
    int threads = 0;
};

Sample sample(pid_t program, int page, double seconds, std::map<pid_t, app::ProcessEntry>& seen) {
    Sample s;
    s.page = page;
    s.seconds = seconds;
    s.rssKb = statusField(program, "VmRSS");
    s.threads = static_cast<int>(statusField(program, "Threads"));
    s.descriptors = openDescriptors(program);
    for (const auto& [pid, stat] : app::processesUnder(program)) {
        s.browserPssKb += app::processPssKb(pid);
        seen[pid] = stat;
    }
    return s;
}

void print(const Sample& s, double pagesPerMinute) {
    std::printf("page %4d: ours %.1f MB, browser %.1f MB PSS, %.0f pages/min over the last %d, %d descriptors, "
                "%d threads\n",
                s.page, s.rssKb / 1024.0, s.browserPssKb / 1024.0, pagesPerMinute, kWindow, s.descriptors, s.threads);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int keywordCount = argc > 1 ? std::max(2 * kWindow, std::atoi(argv[1])) : kKeywords;
    testing_support::FakeSearchEngine engine({"--results", "10", "--pages", "1"});
    if (engine.port() <= 0) {
        std::fprintf(stderr, "soak: the fake engine did not start\n");
        return 1;
    }
    char pattern[] = "/tmp/collector-soak-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const fs::path temp = folder / "tmp";
    fs::create_directories(temp);
    {
        std::ofstream keywords(folder / "keywords.txt");
        for (int k = 1; k <= keywordCount; ++k) keywords << "soak" << k << "\n";
    }
    const std::string keywords = (folder / "keywords.txt").string();
    const std::string store = (folder / "runs.sqlite3").string();
    const std::string out = (folder / "out.csv").string();

    const pid_t program = fork();
    if (program == 0) {
        setenv("SEARCH_SITE_ROOT", engine.root().c_str(), 1);
        setenv("TMPDIR", temp.c_str(), 1);
        execl(SEARCH_COLLECTOR_PROGRAM, SEARCH_COLLECTOR_PROGRAM, "collect", "--keywords", keywords.c_str(), "--pages",
              "1", "--wait", "0", "--headless", "--quiet", "--store", store.c_str(), "--out", out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (program < 0) return 1;

    // The engine's log says which result pages were asked for so far; the
    // clock starts at the first.
    std::map<pid_t, app::ProcessEntry> seen;
    std::vector<double> pageTimes;  // seconds of each result page's request
    Clock::time_point first{};
    Sample at200, atEnd;
    bool haveAt200 = false, haveEnd = false;
    int status = 0;
    while (waitpid(program, &status, WNOHANG) == 0) {
        // Result pages read: each keyword's first page (the job also opens
        // the page after the last it reads, which is not counted).
        const int pages = std::atoi(engine.get("/count?prefix=/web%3F&without=%26page%3D").c_str());
        const auto now = Clock::now();
        if (pages > 0 && pageTimes.empty()) first = now;
        while (static_cast<int>(pageTimes.size()) < pages)
            pageTimes.push_back(std::chrono::duration<double>(now - first).count());
        if (!haveAt200 && pages >= kWindow) {
            at200 = sample(program, pages, pageTimes.back(), seen);
            haveAt200 = true;
            print(at200, kWindow / (pageTimes[kWindow - 1] - pageTimes[0]) * 60);
        }
        if (!haveEnd && pages >= keywordCount) {
            atEnd = sample(program, pages, pageTimes.back(), seen);
            haveEnd = true;
        } else if (!haveEnd) {
            // Keeps the list of browser processes whole. Only the list: the
            // browser's memory is read at the two samples alone, as reading
            // it takes the processes' memory maps and would slow the run.
            for (const auto& [pid, stat] : app::processesUnder(program)) seen[pid] = stat;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !haveAt200 || !haveEnd) {
        std::fprintf(stderr, "soak: the run ended with status %d after %zu pages\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1, pageTimes.size());
        return 1;
    }
    const double firstPace = kWindow / (pageTimes[kWindow - 1] - pageTimes[0]) * 60;
    const double lastPace = kWindow / (pageTimes[keywordCount - 1] - pageTimes[keywordCount - kWindow]) * 60;
    print(atEnd, lastPace);

    // Left behind: processes seen under ours that still run (the same
    // process, not a later one with its id), and profile folders in the
    // run's temporary folder.
    // The browser's helpers end a moment after the browser: what still runs
    // 10 s after the program ended is left behind.
    auto stillRunning = [&] {
        int n = 0;
        for (const auto& [pid, stat] : seen) {
            app::ProcessEntry now;
            n += app::readProcessEntry(pid, now) && now.started == stat.started;
        }
        return n;
    };
    int processesLeft = stillRunning();
    for (int i = 0; i < 100 && processesLeft > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        processesLeft = stillRunning();
    }
    int profilesLeft = 0;
    for (const auto& entry : fs::directory_iterator(temp))
        profilesLeft += entry.path().filename().string().rfind("search-collector-profile-", 0) == 0;
    std::printf("left behind: %d processes, %d profile folders; descriptors %d -> %d, threads %d -> %d\n",
                processesLeft, profilesLeft, at200.descriptors, atEnd.descriptors, at200.threads, atEnd.threads);
    fs::remove_all(folder);

    std::printf("soak_rss: ratio=%.3f (at the end %.1f MB, at page 200 %.1f MB)\n",
                static_cast<double>(atEnd.rssKb) / at200.rssKb, atEnd.rssKb / 1024.0, at200.rssKb / 1024.0);
    std::printf("soak_browser: ratio=%.3f (at the end %.1f MB PSS, at page 200 %.1f MB PSS)\n",
                static_cast<double>(atEnd.browserPssKb) / at200.browserPssKb, atEnd.browserPssKb / 1024.0,
                at200.browserPssKb / 1024.0);
    std::printf("soak_speed: ratio=%.3f (first 200 pages %.0f pages/min, last 200 %.0f pages/min)\n",
                firstPace / lastPace, firstPace, lastPace);
    return processesLeft == 0 && profilesLeft == 0 ? 0 : 1;
}
