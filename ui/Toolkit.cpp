/*
 * Keeps the toolkit's single shared state and drives the window thread by rounds: run posted
 * tasks, fire due timers, wait in the backend for input, then run tasks again. Other threads hand
 * work over through a locked task queue and wake the backend so that its wait ends. Timers and the
 * quit flag have no lock, so they belong to the window thread. Start-up has to come before the
 * loop, timer and accessor calls that dereference the state unchecked.
 */
#include "ui/Toolkit.h"

#include "ui/CaptionStrip.h"
#include "ui/Events.h"
#include "ui/Image.h"
#include "ui/PopupMenu.h"
#include "ui/SkinWindow.h"

#include "support/ThreadTasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace ui {
namespace {

struct Timer {
    SkinWindow* window;
    std::uintptr_t id;
    int periodMs;
    std::int64_t due;
};

struct ToolkitState {
    // Declared first so that it is destroyed last: members go in reverse order, so the images and
    // other globals are released while the backend still exists.
    std::unique_ptr<Backend> backend;
    ToolkitGlobals globals;
    std::thread::id windowThread;
    // Guards `tasks` alone.
    std::mutex taskMutex;
    std::deque<std::function<void()>> tasks;
    std::vector<Timer> timers;
    int quitDepth = 0;
    bool quit = false;
};

// Null means not started. The object is held by a plain pointer, so nothing is torn down at
// program exit unless stopToolkit() runs.
ToolkitState*& state()
{
    static ToolkitState* s = nullptr;
    return s;
}

// The face the toolkit falls back to: the first of the classic Chinese face
// and the system caption face that the font system can make.
Font makeDefaultFont()
{
    Font font;
    font.family = fontFamilyAvailable("宋体") ? "宋体" : defaultFontFamily();
    font.pixelSize = 12;
    return font;
}

// Runs the tasks posted so far, one at a time: a task that opens a modal
// loop (a message box) leaves the tasks after it to that loop.
bool runTasks(ToolkitState& s)
{
    // The count is fixed up front, so a task that posts itself again runs once per call and cannot
    // keep this loop going forever.
    std::size_t budget;
    {
        std::lock_guard lock(s.taskMutex);
        budget = s.tasks.size();
    }
    std::size_t ran = 0;
    for (; ran < budget; ++ran) {
        std::function<void()> task;
        {
            std::lock_guard lock(s.taskMutex);
            // A nested loop inside an earlier task may have emptied the queue, leaving fewer tasks
            // than the budget.
            if (s.tasks.empty())
                break;
            task = std::move(s.tasks.front());
            s.tasks.pop_front();
        }
        // Runs with the mutex released, because the task may post another one and std::mutex
        // cannot be locked twice by one thread.
        task();
    }
    return ran > 0;
}

void fireTimers(ToolkitState& s)
{
    const std::int64_t now = nowMs();
    // The due timers are copied out first: a window's handler may set or kill timers, which would
    // invalidate iterators into `s.timers`.
    std::vector<std::pair<SkinWindow*, std::uintptr_t>> due;
    for (Timer& t : s.timers) {
        if (t.due <= now) {
            due.emplace_back(t.window, t.id);
            // Counted from now, not from the missed due time, so late ticks collapse: a 10 ms
            // timer that is 35 ms late fires once, then again 10 ms on. The minimum of 1 keeps a
            // zero period from being due again at once.
            t.due = now + std::max(1, t.periodMs);
        }
    }
    for (const auto& entry : due) {
        SkinWindow* window = entry.first;
        const std::uintptr_t id = entry.second;
        // A routine of an earlier timer may have killed this one.
        const bool alive = std::any_of(s.timers.begin(), s.timers.end(),
                                       [&](const Timer& t) { return t.window == window && t.id == id; });
        if (alive)
            window->sendMessage(WM_TIMER_, static_cast<std::intptr_t>(id), 0);
    }
}

int nextWaitMs(ToolkitState& s, int limitMs)
{
    {
        std::lock_guard lock(s.taskMutex);
        if (!s.tasks.empty())
            return 0;
    }
    // A negative limit means a 100 ms cap. With a limit of 20 and a timer due in 7 ms the result
    // is 7; an overdue timer gives 0.
    std::int64_t wait = limitMs < 0 ? 100 : limitMs;
    const std::int64_t now = nowMs();
    for (const Timer& t : s.timers)
        wait = std::min(wait, std::max<std::int64_t>(0, t.due - now));
    return static_cast<int>(wait);
}

void round(ToolkitState& s, int waitLimitMs)
{
    runTasks(s);
    fireTimers(s);
    s.backend->wait(nextWaitMs(s, waitLimitMs));
    // Picks up tasks posted by timers or during the wait, so they need not wait for the next
    // round.
    runTasks(s);
}

}  // namespace

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool startToolkit()
{
    if (state())
        return true;
    // Loading the fonts and connecting to the display both take a while;
    // do them side by side.
    std::thread fonts([] { lineHeight(Font{defaultFontFamily(), 12, 0}); });
    auto backend = makeSdlBackend();
    // Joined before the backend is checked, since destroying a joinable std::thread ends the
    // program.
    fonts.join();
    if (!backend)
        return false;
    return startToolkit(std::move(backend));
}

bool startToolkit(std::unique_ptr<Backend> backend)
{
    if (state())
        return true;
    if (!backend)
        return false;
    auto* s = new ToolkitState;
    s->backend = std::move(backend);
    s->windowThread = std::this_thread::get_id();
    // Set before the globals are filled, so code called from here on can already reach toolkit()
    // and backend().
    state() = s;
    ToolkitGlobals& g = s->globals;
    g.osMajorVersion = 0;
    g.defaultFont = makeDefaultFont();
    g.defaultCursor = CursorKind::Arrow;
    g.captionStrip = loadImageFromBytes(captionStripBytes(), true);
    g.classIcon = loadImageFromBytes(classIconBytes());
    g.editContextMenu = makeEditContextMenu();
    return true;
}

bool toolkitStarted()
{
    return state() != nullptr;
}

void stopToolkit()
{
    ToolkitState* s = state();
    if (!s)
        return;
    // The menu goes while state() is still set, so its destruction can still use the toolkit. The
    // rest is deleted after the pointer is cleared.
    s->globals.editContextMenu.reset();
    state() = nullptr;
    delete s;
}

ToolkitGlobals& toolkit()
{
    return state()->globals;
}

Backend& backend()
{
    return *state()->backend;
}

bool isWindowThread()
{
    return state() && std::this_thread::get_id() == state()->windowThread;
}

void postToWindowThread(std::function<void()> task)
{
    ToolkitState* s = state();
    if (!s)
        return;
    {
        std::lock_guard lock(s->taskMutex);
        s->tasks.push_back(std::move(task));
    }
    // Ends a wait already in progress; without it the task could sit until the wait times out.
    s->backend->wake();
}

void sendToWindowThread(std::function<void()> task)
{
    // With no toolkit started the task also runs inline, on whichever thread called.
    if (!state() || isWindowThread()) {
        if (task)
            task();
        return;
    }
    struct Done {
        std::atomic<bool> done{false};
        std::shared_ptr<support::TaskQueue> caller;
    };
    // Shared by the caller and the posted task, because the caller may stop waiting before the
    // task has run.
    auto done = std::make_shared<Done>();
    done->caller = support::currentTaskQueue();
    postToWindowThread([task = std::move(task), done] {
        task();
        // Set before the wake, so the woken caller finds the flag true.
        done->done = true;
        done->caller->wake();
    });
    support::pumpUntil(support::TaskQueue::Clock::time_point::max(), [&] { return done->done.load(); });
}

void runMessageLoop()
{
    ToolkitState& s = *state();
    s.quit = false;
    while (!s.quit)
        round(s, -1);
    s.quit = false;
}

void quitMessageLoop()
{
    if (!state())
        return;
    // Going through the queue sets the flag on the window thread, after the tasks posted earlier.
    // A quit posted before runMessageLoop() starts also survives the reset there.
    postToWindowThread([] { state()->quit = true; });
}

bool runLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    ToolkitState& s = *state();
    const std::int64_t end = timeoutMs < 0 ? std::numeric_limits<std::int64_t>::max() : nowMs() + timeoutMs;
    while (!done()) {
        // The flag is left set, so each enclosing loop sees it too and unwinds.
        if (s.quit)
            return done();
        const std::int64_t left = end - nowMs();
        if (left <= 0)
            return done();
        // Waits at most 20 ms so that done() is tested often: 50 ms left gives 20, 7 ms left gives
        // 7.
        round(s, static_cast<int>(std::min<std::int64_t>(left, 20)));
    }
    return true;
}

void processPending()
{
    ToolkitState& s = *state();
    runTasks(s);
    fireTimers(s);
    s.backend->wait(0);
    runTasks(s);
}

void runPostedTasks()
{
    runTasks(*state());
}

void setTimer(SkinWindow* window, std::uintptr_t id, int periodMs)
{
    ToolkitState& s = *state();
    for (Timer& t : s.timers) {
        if (t.window == window && t.id == id) {
            t.periodMs = periodMs;
            t.due = nowMs() + periodMs;
            return;
        }
    }
    s.timers.push_back({window, id, periodMs, nowMs() + periodMs});
}

void killTimer(SkinWindow* window, std::uintptr_t id)
{
    auto& timers = state()->timers;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; }),
        timers.end());
}

// Must run before a window is destroyed, as fireTimers() calls through the stored pointer. Unlike
// killTimer(), it accepts a toolkit that is not running.
void killTimers(SkinWindow* window)
{
    if (!state())
        return;
    auto& timers = state()->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                 timers.end());
}

}  // namespace ui
