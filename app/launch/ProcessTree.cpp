#include "app/launch/ProcessTree.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

namespace app {
namespace {

std::string readProcFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool readProcessEntry(pid_t pid, ProcessEntry& entry) {
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The name, in parentheses, may hold anything: the fields start after
    // the last ")". After it: state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime cutime cstime priority nice threads
    // itrealvalue starttime.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    fields >> skip >> entry.parent;
    for (int i = 0; i < 17; ++i) fields >> skip;
    fields >> entry.started;
    return static_cast<bool>(fields);
}

std::map<pid_t, ProcessEntry> processesUnder(pid_t root) {
    std::map<pid_t, ProcessEntry> all;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* item = readdir(proc)) {
            const pid_t pid = std::atoi(item->d_name);
            ProcessEntry entry;
            if (pid > 0 && readProcessEntry(pid, entry)) all[pid] = entry;
        }
        closedir(proc);
    }
    std::map<pid_t, ProcessEntry> below;
    for (const auto& [pid, entry] : all) {
        // Up the parents until root, or the top; a cycle cannot be, but a
        // bound keeps a torn read from looping.
        pid_t p = entry.parent;
        for (int depth = 0; p > 1 && depth < 64; ++depth) {
            if (p == root) {
                below[pid] = entry;
                break;
            }
            const auto up = all.find(p);
            p = up == all.end() ? 0 : up->second.parent;
        }
    }
    return below;
}

long processPssKb(pid_t pid) {
    std::istringstream rollup(readProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

long processTreePssKb(pid_t root) {
    long total = processPssKb(root);
    for (const auto& entry : processesUnder(root)) total += processPssKb(entry.first);
    return total;
}

}  // namespace app
