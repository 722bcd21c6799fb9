// The search-result collector: starts the toolkit, creates the main window
// and runs the window thread's message loop. Closing the window ends the
// process at once, whatever runs (a collection, a launch); the browser the
// program started keeps running.

#include "app/Artwork.h"
#include "app/MainWindow.h"

#include "ui/Toolkit.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

namespace {

// Peak resident memory of this process in KiB (0 when unknown).
long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace

int main()
{
    // The background picture is drawn while the toolkit connects to the display.
    auto background = std::async(std::launch::async, app::backgroundPicture);
    if (!ui::startToolkit()) {
        std::fprintf(stderr, "search-collector: no display could be opened (is DISPLAY set?)\n");
        return 1;
    }
    // COLLECTOR_FIRST_FRAME_PROBE: show the window at once, report its first
    // frame and the peak memory on standard output, and end (the start-up
    // benchmark).
    const bool probe = std::getenv("COLLECTOR_FIRST_FRAME_PROBE") != nullptr;
    static app::MainWindow window;
    window.setOnClosed([] {
        std::fflush(nullptr);
        std::_Exit(0);
    });
    if (!window.create(probe ? 0 : 5, background.get())) {
        std::fprintf(stderr, "search-collector: the main window could not be created\n");
        return 1;
    }
    if (probe) {
        ui::processPending();
        std::printf("first-frame peak-rss-kib=%ld\n", peakRssKiB());
        std::fflush(stdout);
        std::_Exit(0);
    }
    ui::runMessageLoop();
    std::_Exit(0);
}
