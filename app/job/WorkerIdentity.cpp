#include "app/job/WorkerIdentity.h"

#include "store/RunStore.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <unistd.h>

namespace app {
namespace {

namespace fs = std::filesystem;

std::string hostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return host[0] ? host : "localhost";
}

// Where the workers of this machine keep their lock files: the user's
// runtime folder, or the temporary one.
fs::path lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    fs::path base = runtime && *runtime == '/' ? fs::path(runtime) : fs::temp_directory_path(ec);
    if (base.empty()) base = "/tmp";
    return base / "search-collector-workers";
}

fs::path lockFile(const std::string& token) { return lockFolder() / (token + ".lock"); }

bool isToken(const std::string& text) {
    if (text.size() != 16) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Whether the worker of `token` has ended (its file's lock can be taken).
// The file stays: every later process must be able to tell the same.
bool hasEnded(const std::string& token) {
    const int fd = ::open(lockFile(token).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;  // not a worker of this machine, or one that cannot be told
    const bool ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ended;
}

// A file of an ended worker is kept for a day, far longer than any lease it
// held can last, and then goes so that files do not pile up.
bool isStale(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    return !ec && fs::file_time_type::clock::now() - written > std::chrono::hours(24);
}

// This process's name, and the lock that says it lives (never released:
// the system drops it when the process ends).
struct Presence {
    std::string token;
    std::string name;

    Presence() {
        std::random_device random;
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", random(), random());
        token = text;
        name = hostName() + ":" + std::to_string(::getpid()) + ":" + token;
        std::error_code ec;
        fs::create_directories(lockFolder(), ec);
        const int fd = ::open(lockFile(token).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::close(fd);
        // The files of workers that have ended go, so that they do not pile up.
        for (const auto& entry : fs::directory_iterator(lockFolder(), ec)) {
            const std::string stem = entry.path().stem().string();
            if (stem != token && isToken(stem) && entry.path().extension() == ".lock" && isStale(entry.path()) &&
                hasEnded(stem))
                fs::remove(entry.path(), ec);
        }
    }
    ~Presence() {
        std::error_code ec;
        fs::remove(lockFile(token), ec);
    }
};

Presence& presence() {
    static Presence p;
    return p;
}

}  // namespace

std::string processWorkerName() { return presence().name; }

bool isDeadLocalWorker(const std::string& worker) {
    // host:pid:token[:n]
    const auto first = worker.find(':');
    const auto second = first == std::string::npos ? first : worker.find(':', first + 1);
    if (second == std::string::npos) return false;
    const std::string token = worker.substr(second + 1, worker.find(':', second + 1) - second - 1);
    if (!isToken(token) || token == presence().token) return false;
    return hasEnded(token);
}

bool othersAreCollecting(store::RunStore& runs, std::int64_t id, const std::string& except) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (const auto& k : runs.progress(id))
        if (!k.done && !k.leaseOwner.empty() && k.leaseOwner != except && k.leaseUntilMs > now &&
            !isDeadLocalWorker(k.leaseOwner))
            return true;
    return false;
}

std::optional<std::int64_t> resumableRun(store::RunStore& runs) {
    for (const auto& run : runs.runs())
        if (run.state != store::RunState::Finished && !othersAreCollecting(runs, run.id)) return run.id;
    return std::nullopt;
}

}  // namespace app
