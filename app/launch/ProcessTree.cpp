#include "app/launch/ProcessTree.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<pid_t> processesWithArgument(const std::string& argument) {
    std::vector<pid_t> found;
    if (argument.empty()) return found;
    const std::string wanted = ' ' + argument + ' ';
    if (DIR* proc = opendir("/proc")) {
        while (dirent* item = readdir(proc)) {
            const pid_t pid = std::atoi(item->d_name);
            if (pid <= 0 || pid == ::getpid()) continue;
            const std::string folder = "/proc/" + std::to_string(pid);
            struct stat info {};
            if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
            // The arguments end in NULs, but a program may rewrite them as
            // one text joined by spaces (Chromium's helpers do): either way
            // the argument is matched whole.
            std::string arguments = ' ' + readProcFile(folder + "/cmdline") + ' ';
            std::replace(arguments.begin(), arguments.end(), '\0', ' ');
            if (arguments.find(wanted) != std::string::npos) found.push_back(pid);
        }
        closedir(proc);
    }
    return found;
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
