#include "support/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#if defined(__unix__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace support {

#if defined(__unix__)
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_writeEnd{-1};

struct Watcher {
    std::mutex mutex;
    std::function<void(int)> routine;
    // Held while a routine runs, so that stopping waits for it: the routine
    // usually refers to the caller's locals, which go once stopping returns.
    std::mutex calling;
    std::thread::id thread;  // the watcher's, once started
};

Watcher& watcher() {
    static Watcher* w = new Watcher;  // never destroyed: the thread outlives main
    return *w;
}

extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void watchLoop(int readEnd) {
    while (true) {
        unsigned char byte = 0;
        const ssize_t n = ::read(readEnd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard calling(watcher().calling);
        std::function<void(int)> routine;
        {
            std::lock_guard lock(watcher().mutex);
            routine = watcher().routine;
        }
        if (routine) routine(byte);
    }
}

}  // namespace

bool watchTerminationSignals(std::function<void(int signal)> routine) {
    Watcher& w = watcher();
    std::lock_guard lock(w.mutex);
    w.routine = std::move(routine);
    if (w.thread == std::thread::id()) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        // A full pipe drops further signals rather than blocking the handler.
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        g_writeEnd = ends[1];
        std::thread thread(watchLoop, ends[0]);
        w.thread = thread.get_id();
        thread.detach();
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        if (::sigaction(signal, &action, nullptr) != 0) return false;
    return true;
}

void stopWatchingTerminationSignals() {
    Watcher& w = watcher();
    bool fromWatcher = false;
    {
        std::lock_guard lock(w.mutex);
        fromWatcher = std::this_thread::get_id() == w.thread;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
        w.routine = nullptr;
    }
    // A routine already under way finishes before this returns (unless it
    // is the one stopping the watch).
    if (!fromWatcher) {
        std::lock_guard calling(w.calling);
    }
}

#else

bool watchTerminationSignals(std::function<void(int)>) { return false; }
void stopWatchingTerminationSignals() {}

#endif

}  // namespace support
