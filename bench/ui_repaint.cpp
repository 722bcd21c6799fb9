// ui_repaint: one full repaint of the main window (its controls at 589 x 418)
// on the headless backend: every control's picture composited over the frame
// and presented. Goal: median <= 8 ms.

#include "app/window/MainWindow.h"

#include "ui/HeadlessBackend.h"
#include "ui/Toolkit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// main sets this before the benchmarks run, since a benchmark function receives nothing but its
// State.
app::MainWindow* g_window = nullptr;

void BM_FullRepaint(benchmark::State& state) {
    for (auto _ : state) {
        g_window->skin().repaintAll();
        g_window->skin().present();
    }
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ui::startToolkit(ui::makeHeadlessBackend());
    static app::MainWindow window;
    if (!window.create(0)) {
        std::fprintf(stderr, "ui_repaint: the window could not be created\n");
        return 1;
    }
    g_window = &window;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // Timed by hand because the closing ratio needs the median of single repaints, each covering
    // both the compositing and the present.
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        const auto start = std::chrono::steady_clock::now();
        window.skin().repaintAll();
        window.skin().present();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // With 200 sorted samples this is index 100, the upper of the two middle values.
    const double median = ms[ms.size() / 2];
    std::printf("controls on the window: %zu (frame controls included)\n", window.skin().controls().size());
    // The peer here is the fixed 8 ms goal, so a median of 6 ms prints ratio=0.75.
    std::printf("ui_repaint: ratio=%.2f (ours %.2f ms, peer %.2f ms)\n", median / 8.0, median, 8.0);
    std::fflush(stdout);
    // _Exit skips the static window's destructor and does not flush stdio, hence the fflush before
    // it.
    std::_Exit(0);
}
