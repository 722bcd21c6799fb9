#pragma once
// Shared by the side-by-side benchmarks: medians, and one round of a Node.js
// peer script that prints one latency per line.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench_support {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs `node bench/SCRIPT ARGS` and reads the latencies it prints; empty when
// the peer failed.
inline std::vector<double> peerRound(const std::string& script, const std::string& args) {
    const std::string command = std::string("node ") + COLLECTOR_SOURCE_DIR + "/bench/" + script + " " + args;
    std::vector<double> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    double value;
    while (std::fscanf(pipe, "%lf", &value) == 1) out.push_back(value);
    if (pclose(pipe) != 0) out.clear();
    return out;
}

}  // namespace bench_support
