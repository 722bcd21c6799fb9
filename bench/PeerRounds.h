#pragma once
// Shared by the side-by-side benchmarks: medians, the peers' npm packages,
// and one round of a Node.js peer script that prints one latency per line.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_support {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Installs the packages of bench/peers/package.json when one of them is
// missing (a tree installed before a peer was added); false when that fails.
inline bool ensurePeerPackages() {
    const std::string peers = std::string(COLLECTOR_SOURCE_DIR) + "/bench/peers";
    const std::string check = "cd '" + peers +
                              "' && node -e \"for (const name of Object.keys("
                              "require('./package.json').dependencies)) require.resolve(name)\" 2>/dev/null";
    if (std::system(check.c_str()) == 0) return true;
    std::fprintf(stderr, "bench: installing the peers' npm packages into bench/peers\n");
    const std::string install = "npm install --prefix '" + peers + "' --no-audit --no-fund >&2";
    if (std::system(install.c_str()) == 0 && std::system(check.c_str()) == 0) return true;
    std::fprintf(stderr, "bench: the peers' npm packages could not be installed\n");
    return false;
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
