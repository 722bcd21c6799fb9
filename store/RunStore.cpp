/*
 * Translates run states and page outcomes to and from their stored names, and opens the right kind
 * of store for a location. openStore() hands server addresses to PostgresRunStore and takes
 * everything else as a file path for SqliteRunStore.
 */
#include "store/RunStore.h"

#include "store/PostgresAddress.h"
#include "store/PostgresRunStore.h"
#include "store/SqliteRunStore.h"

#include <cstdlib>
#include <filesystem>

namespace store {

// The PostgreSQL tables accept only these spellings in their CHECK constraints, so a new state
// needs a migration as well as a case here.
const char* runStateName(RunState state) {
    switch (state) {
    case RunState::Running: return "running";
    case RunState::Finished: return "finished";
    case RunState::Stopped: return "stopped";
    case RunState::Failed: return "failed";
    case RunState::Incomplete: return "incomplete";
    }
    return "failed";
}

const char* pageOutcomeName(PageOutcome outcome) {
    switch (outcome) {
    case PageOutcome::Results: return "results";
    case PageOutcome::NoResults: return "no_results";
    case PageOutcome::Unrecognised: return "unrecognised";
    case PageOutcome::Failed: return "failed";
    }
    return "failed";
}

PageOutcome pageOutcomeNamed(const std::string& name) {
    // Failed is not tried because it is the fallback anyway.
    for (PageOutcome o : {PageOutcome::Results, PageOutcome::NoResults, PageOutcome::Unrecognised})
        if (name == pageOutcomeName(o)) return o;
    return PageOutcome::Failed;
}

std::unique_ptr<RunStore> openStore(const std::string& location, std::string& error, OpenFailure& failure,
                                    OpenMode mode) {
    error.clear();
    if (isPostgresAddress(location)) {
        PostgresStoreOptions options;
        options.existingOnly = mode == OpenMode::ExistingOnly;
        return PostgresRunStore::open(location, error, failure, std::move(options));
    }
    std::error_code ec;
    // Checked up front because the SQLite open call is not told the mode. The error_code overload
    // returns false instead of throwing when the path cannot be examined, so that case is refused
    // too.
    if (mode == OpenMode::ExistingOnly && !location.empty() && !std::filesystem::exists(location, ec)) {
        error = "no run store at " + location;
        failure = OpenFailure::Unusable;
        return nullptr;
    }
    std::unique_ptr<RunStore> opened = SqliteRunStore::open(location, error);
    failure = opened ? OpenFailure::None : OpenFailure::Unusable;
    return opened;
}

// For callers that need only the message; the kind of failure is dropped.
std::unique_ptr<RunStore> openStore(const std::string& location, std::string& error) {
    OpenFailure failure;
    return openStore(location, error, failure);
}

std::string defaultStorePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the store's place would then depend on the working
    // directory; HOME is tried next.
    if (data && data[0] == '/') return std::string(data) + "/search-collector/runs.sqlite3";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.local/share/search-collector/runs.sqlite3";
    return {};
}

}  // namespace store
