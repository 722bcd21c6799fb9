#include "store/RunStore.h"

#include "store/SqliteRunStore.h"

#include <cstdlib>

namespace store {
namespace {

bool isPostgresAddress(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

// The address without the password of its user information, for messages.
std::string withoutPassword(const std::string& address) {
    const std::size_t start = address.find("://") + 3;
    const std::size_t end = address.find_first_of("/?#", start);
    const std::size_t at = address.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return address;
    const std::size_t colon = address.find(':', start);
    if (colon == std::string::npos || colon > at) return address;
    return address.substr(0, colon) + address.substr(at);
}

}  // namespace

const char* runStateName(RunState state) {
    switch (state) {
    case RunState::Running: return "running";
    case RunState::Finished: return "finished";
    case RunState::Stopped: return "stopped";
    case RunState::Failed: return "failed";
    }
    return "failed";
}

std::unique_ptr<RunStore> openStore(const std::string& location, std::string& error) {
    error.clear();
    if (isPostgresAddress(location)) {
        // The PostgreSQL store plugs in here.
        error = withoutPassword(location) + ": PostgreSQL stores are not supported by this build";
        return nullptr;
    }
    return SqliteRunStore::open(location, error);
}

std::string defaultStorePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/search-collector/runs.sqlite3";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.local/share/search-collector/runs.sqlite3";
    return {};
}

}  // namespace store
