#pragma once
// WorkerIdentity: the name a process's jobs hold their keywords' leases
// under in a run store, and whether the worker behind such a name has ended.
//
// A name is "host:pid:token[:n]": host and pid for people to read, a random
// token so that no two processes anywhere (two containers with one host
// name, say) share a name. Whether a worker has ended is told only for
// workers of this machine that this process can see: each process holds a
// lock on a file named after its token for as long as it lives (the system
// drops the lock however the process ends); a file whose lock can be taken
// belongs to a worker that has ended. Any other worker's lease is left to
// lapse.

#include <cstdint>
#include <optional>
#include <string>

namespace store {
class RunStore;
}

namespace app {

// This process's worker name ("host:pid:token"), the same on every call.
std::string processWorkerName();

// Whether `worker` is a worker of this machine that has ended: its lease
// holds a keyword nobody works on. False for a live worker, for this
// process, and for one that cannot be told.
bool isDeadLocalWorker(const std::string& worker);

// Whether another worker is collecting run `id` now: a keyword that is not
// done is held by a lease that has not lapsed, of a worker other than
// `except` that has not ended.
bool othersAreCollecting(store::RunStore& runs, std::int64_t id, const std::string& except = {});

// The run "continue the last run" takes: the newest that is not finished and
// that no other worker is collecting now.
std::optional<std::int64_t> resumableRun(store::RunStore& runs);

}  // namespace app
