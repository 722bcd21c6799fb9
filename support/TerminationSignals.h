#pragma once
// The signals that ask a program to end (SIGINT, SIGTERM, SIGHUP), delivered
// to ordinary code instead of running work inside a signal handler.
//
// The handler installed here only writes the signal's number into a pipe of
// its own (async-signal-safe); a watcher thread reads the pipe and calls the
// routine with each number, on that thread. The routine hands the request on
// to whichever thread owns the work (the window thread, the job) and
// returns. Signal dispositions return to their defaults in programs started
// later (exec resets caught signals), and no signal mask is changed, so
// child processes such as the browser can be ended as usual.

#include <functional>

namespace support {

// Installs the handler and starts the watcher once per process; later calls
// replace the routine. False when the pipe or the handlers cannot be set up
// (the signals then keep their default action).
bool watchTerminationSignals(std::function<void(int signal)> routine);

// Stops delivering to the routine and restores the default actions. A
// routine under way on the watcher thread has returned when this returns,
// so what it refers to may go then.
void stopWatchingTerminationSignals();

}  // namespace support
