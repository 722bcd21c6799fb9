// scale_out: one run of 40 keywords x 2 pages on the fake search engine,
// whose result pages answer after 500 ms each (the site, not the CPU, sets
// the pace), page wait 0, collected by the program's command line with
// --browsers 4 against --browsers 1 (and 2, reported), each on a store of its
// own. The exports must be equal. Wall time counts from the program's start
// to its end (the browsers' start included). While a run goes, the
// memory of the program and every process under it is summed a few times a
// second as PSS (a page shared by several processes counts once in all); its
// peak, divided by the browsers, is the memory per browser.

#include "app/launch/ProcessTree.h"
#include "tests/common/FakeSearchEngine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
using Clock = std::chrono::steady_clock;

constexpr int kKeywords = 40;
constexpr int kPages = 2;
constexpr int kPageDelayMs = 500;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    double seconds = -1;
    long peakKb = 0;
    std::string csv;
};

Outcome collect(const std::string& root, const fs::path& folder, int browsers) {
    Outcome o;
    const fs::path out = folder / ("out-" + std::to_string(browsers) + ".csv");
    const std::string store = (folder / ("runs-" + std::to_string(browsers) + ".sqlite3")).string();
    const std::string keywords = (folder / "keywords.txt").string();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("SEARCH_SITE_ROOT", root.c_str(), 1);
        execl(SEARCH_COLLECTOR_PROGRAM, SEARCH_COLLECTOR_PROGRAM, "collect", "--keywords", keywords.c_str(), "--pages",
              std::to_string(kPages).c_str(), "--wait", "0", "--browsers", std::to_string(browsers).c_str(),
              "--headless", "--quiet", "--store", store.c_str(), "--out", out.string().c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return o;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        o.peakKb = std::max(o.peakKb, app::processTreePssKb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "scale_out: the run on %d browsers ended with status %d\n", browsers,
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        o.seconds = -1;
    }
    o.csv = readFile(out);
    return o;
}

}  // namespace

int main() {
    testing_support::FakeSearchEngine engine(
        {"--results", "10", "--pages", std::to_string(kPages), "--page-delay-ms", std::to_string(kPageDelayMs)});
    if (engine.port() <= 0) {
        std::fprintf(stderr, "scale_out: the fake engine did not start\n");
        return 1;
    }
    char pattern[] = "/tmp/collector-scale-out-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    {
        std::ofstream keywords(folder / "keywords.txt");
        for (int k = 1; k <= kKeywords; ++k) keywords << "keyword" << k << "\n";
    }
    std::map<int, Outcome> runs;
    for (int browsers : {1, 2, 4}) {
        runs[browsers] = collect(engine.root(), folder, browsers);
        const Outcome& o = runs[browsers];
        if (o.seconds < 0) return 1;
        std::printf("%d browser%s: %.1f s, peak memory %.0f MB PSS in all, %.0f MB per browser\n", browsers,
                    browsers == 1 ? "" : "s", o.seconds, o.peakKb / 1024.0, o.peakKb / 1024.0 / browsers);
        std::fflush(stdout);
    }
    std::printf("one more browser: %.0f MB PSS (from 1 to 4 browsers)\n",
                (runs[4].peakKb - runs[1].peakKb) / 1024.0 / 3);
    fs::remove_all(folder);
    if (runs[2].csv != runs[1].csv || runs[4].csv != runs[1].csv || runs[1].csv.empty()) {
        std::fprintf(stderr, "scale_out: the exports differ\n");
        return 1;
    }
    std::printf("scale_out_2: ratio=%.3f (ours %.1f s, peer %.1f s)\n", runs[2].seconds / runs[1].seconds,
                runs[2].seconds, runs[1].seconds);
    std::printf("scale_out: ratio=%.3f (ours %.1f s, peer %.1f s)\n", runs[4].seconds / runs[1].seconds,
                runs[4].seconds, runs[1].seconds);
    return 0;
}
