// The search-result collector. With a subcommand it runs that without a
// window (see CommandLine.h). Otherwise it starts the toolkit, creates the
// main window and runs the window thread's message loop. Closing the window
// ends the process at once, whatever runs (a collection, a launch); the
// browser the program started keeps running. SIGINT, SIGTERM and SIGHUP stop
// a running collection and then end the process the same way; losing the
// display ends it too.

#include "app/cli/CommandLine.h"
#include "app/window/Artwork.h"
#include "app/window/MainWindow.h"

#include "support/TerminationSignals.h"
#include "ui/Toolkit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

// Peak resident memory of this process in KiB (0 when unknown).
long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

bool displayNamed() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    // With a subcommand the program works without a window.
    if (argc > 1) return app::runCommandLine(argc, argv);
    if (!displayNamed()) {
        std::fprintf(stderr, "search-collector: this program needs a display: start it from a desktop session "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
    // The background picture is drawn while the toolkit connects to the display.
    auto background = std::async(std::launch::async, app::backgroundPicture);
    if (!ui::startToolkit()) {
        std::fprintf(stderr,
                     "search-collector: this program needs a display, and none could be opened "
                     "(DISPLAY=%s)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        background.wait();
        return 1;
    }
    // COLLECTOR_FIRST_FRAME_PROBE: show the window at once, report its first
    // frame and the peak memory on standard output, and end (the start-up
    // benchmark).
    const bool probe = std::getenv("COLLECTOR_FIRST_FRAME_PROBE") != nullptr;
    static app::MainWindow* window = new app::MainWindow;  // lives until the process ends
    // Closing the window ends the program; a run under way is stopped first,
    // as "停止采集" stops it, so that it stays resumable (the browser keeps
    // running).
    window->setOnClosed([] {
        window->stopCollection();
        endProcess(0);
    });

    // A request to end is carried to the window thread, which stops a running
    // collection as "停止采集" does and ends as a closed window ends. Should the
    // window thread not get to it (stuck in the system), the process ends
    // anyway shortly after.
    support::watchTerminationSignals([](int) {
        ui::postToWindowThread([] {
            window->stopCollection();
            endProcess(0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        endProcess(0);
    });
    // A library that gives up on the display calls exit(): Xlib does when its
    // connection breaks. Nothing is to be torn down then (the display is
    // gone, and the job's threads may be waiting on it): end at once.
    std::atexit([] { endProcess(1); });

    if (!window->create(probe ? 0 : 5, background.get())) {
        std::fprintf(stderr, "search-collector: the main window could not be created\n");
        endProcess(1);
    }
    if (probe) {
        ui::processPending();
        std::printf("first-frame peak-rss-kib=%ld\n", peakRssKiB());
        endProcess(0);
    }
    ui::runMessageLoop();
    endProcess(0);
}
