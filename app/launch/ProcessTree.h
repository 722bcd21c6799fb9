#pragma once
// The processes under one process (a browser's helpers under the browser),
// and their memory as PSS: each page shared by n processes counts 1/n, so
// that Chromium's processes, which share much, are not counted several
// times. Read from /proc; where there is none, nothing is found.

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace app {

struct ProcessEntry {
    pid_t parent = 0;
    // When it started (clock ticks after boot): with the id, it tells a
    // process apart from a later one given the same id.
    unsigned long long started = 0;
};

// Every process under `root` (children, their children, ...), not `root`.
std::map<pid_t, ProcessEntry> processesUnder(pid_t root);

// What /proc says of one process; false when it has ended.
bool readProcessEntry(pid_t pid, ProcessEntry& entry);

// The processes of this user that were started with `argument` as one of
// their arguments, whole (a browser's helpers all carry its profile folder).
std::vector<pid_t> processesWithArgument(const std::string& argument);

// The process's PSS in kB (0 when unknown).
long processPssKb(pid_t pid);

// The PSS of `root` and every process under it, in kB.
long processTreePssKb(pid_t root);

}  // namespace app
