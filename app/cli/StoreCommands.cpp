// search-collector runs and export: reading the run store; engine: the
// built-in engine profile.

#include "app/cli/CommandLine.h"
#include "app/cli/ConsoleView.h"
#include "app/export/FileWrite.h"
#include "app/export/ResultExport.h"
#include "app/job/EngineProfile.h"
#include "store/PostgresAddress.h"
#include "store/RunStore.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace app {
namespace {}  // namespace

// An explicit --store wins over the default. Either one can come back empty, which
// openCommandStore turns into a usage error.
std::string storeLocationOf(const ParsedCommand& command) {
    return command.has("--store") ? command.value("--store") : store::defaultStorePath();
}

// Opens the store for a command. A null result means the failure has already been reported through
// fail and status holds the exit code to return. On success status is left untouched, so callers
// must test the pointer and not status.
std::unique_ptr<store::RunStore> openCommandStore(const ParsedCommand& command, int& status, store::OpenMode mode) {
    const std::string location = storeLocationOf(command);
    if (location.empty()) {
        status = fail(ExitUsage, "no place for the run store: set HOME or give --store PATH");
        return nullptr;
    }
    std::string error;
    store::OpenFailure failure = store::OpenFailure::None;
    auto runs = store::openStore(location, error, failure, mode);
    // Only an unreachable store ends with ExitBrowser; every other failure to open counts as a
    // usage error.
    if (!runs) status = fail(failure == store::OpenFailure::Unreachable ? ExitBrowser : ExitUsage, error);
    return runs;
}

namespace {

// A run's number as given on the command line; false when it is not one.
bool runNumber(const std::string& given, std::int64_t& id) {
    char* end = nullptr;
    const long long value = std::strtoll(given.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so "12a" leaves end on the "a" and is
    // refused. Empty text leaves end on the terminator and needs its own test. Refusing values
    // below 1 lets runsCommand use 0 for "no run given". id is written only on success.
    if (given.empty() || *end != '\0' || value < 1) return false;
    id = value;
    return true;
}

// One run in detail: its keywords with their state, and every page that is
// not collected with its outcome, reason and tries.
int describeRun(store::RunStore& runs, std::int64_t id, const ParsedCommand& command) {
    const auto info = runs.run(id);
    if (!info) return fail(ExitUsage, "there is no run " + std::to_string(id) + " in " + runs.location());
    const auto progress = runs.progress(id);
    const auto pages = runs.pages(id);
    std::printf("run %lld: %s, started %s, %zu keywords, %d pages per keyword, %lld rows%s\n",
                static_cast<long long>(id), store::runStateName(info->state), localTimeText(info->startedMs).c_str(),
                info->settings.keywords.size(), info->settings.pages, static_cast<long long>(info->rows),
                info->settings.schedule.empty() ? "" : (", schedule " + terminalText(info->settings.schedule)).c_str());
    // A run that is not Finished gets this line even with no missing pages, because it may still
    // need the resume hint below.
    if (info->missingPages() > 0 || info->state != store::RunState::Finished) {
        std::printf("%d pages not collected (%d failed, %d not recognised)", info->missingPages(), info->failedPages,
                    info->unrecognisedPages);
        // The hint is left out for a Finished run and for one still Running. It repeats --store
        // when that was given, as the suggested command would otherwise look in the default store.
        if (info->state != store::RunState::Finished && info->state != store::RunState::Running)
            std::printf("; continue with: search-collector collect%s --resume %lld",
                        command.has("--store") ? (" --store " + runs.location()).c_str() : "",
                        static_cast<long long>(id));
        std::printf("\n");
    }
    if (!info->notes.empty()) {
        std::size_t start = 0;
        // Notes are split at newlines, each piece getting its own "note:" line. For the last piece
        // find gives npos, which substr takes as "up to the end", and the loop then breaks before
        // start is computed from it.
        while (start <= info->notes.size()) {
            const auto end = info->notes.find('\n', start);
            std::printf("note: %s\n",
                        terminalText(info->notes.substr(start, end == std::string::npos ? end : end - start)).c_str());
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    std::printf("\n%-4s %-24s %-12s %s\n", "#", "KEYWORD", "STATE", "PAGES NOT COLLECTED");
    for (const auto& k : progress) {
        // Keyword numbers count from 1 while the vector counts from 0: keyword 1 is element 0. A
        // number outside 1 to keywords.size() would read past the vector.
        const std::string& keyword = info->settings.keywords[static_cast<std::size_t>(k.number - 1)];
        std::string missing;
        bool recorded = false;
        for (const auto& p : pages) {
            if (p.keywordNumber != k.number) continue;
            // Set before collected pages are skipped, so a keyword whose recorded pages all
            // succeeded still counts as begun.
            recorded = true;
            if (store::completesPage(p.outcome)) continue;
            // Entries are joined with "; ", and an empty reason or detail drops out with its
            // punctuation. Page 3 after two tries, with neither, reads "page 3: ", the outcome
            // name, then ", 2 tries".
            missing += (missing.empty() ? "" : "; ") + std::string("page ") + std::to_string(p.page) + ": " +
                       store::pageOutcomeName(p.outcome) + (p.reason.empty() ? "" : ", " + p.reason) +
                       (p.detail.empty() ? "" : " (" + p.detail + ")") + ", " + std::to_string(p.tries) +
                       (p.tries == 1 ? " try" : " tries");
        }
        // done wins over everything else. Otherwise either a page record or a lastPage above 0
        // shows that work had begun, and only a keyword with neither is "not reached".
        const char* state = k.done ? "done" : (recorded || k.lastPage > 0) ? "incomplete" : "not reached";
        std::printf("%-4d %-24s %-12s %s\n", k.number, terminalText(keyword).c_str(), state, missing.c_str());
    }
    return ExitFinished;
}

}  // namespace

int runsCommand(const ParsedCommand& command) {
    int status = ExitUsage;
    std::int64_t one = 0;
    // The number is checked before the store is opened, so a mistyped one is reported without
    // touching the store.
    if (!command.positionals.empty() && !runNumber(command.positionals.front(), one))
        return fail(ExitUsage, "\"" + command.positionals.front() + "\" is not the number of a run");
    auto runs = openCommandStore(command, status, store::OpenMode::ExistingOnly);
    if (!runs) return status;
    if (one > 0) return describeRun(*runs, one, command);
    const auto list = runs->runs();
    // An empty list may be a store without runs or a failed read; lastError tells them apart.
    // Without an error the table is printed with its heading alone.
    if (list.empty() && !runs->lastError().empty()) return fail(ExitFailed, runs->lastError());
    std::printf("%-6s %-10s %-19s %-10s %-8s %-10s %s\n", "RUN", "STATE", "STARTED", "KEYWORDS", "ROWS", "MISSING",
                "SCHEDULE");
    for (const auto& run : list) {
        // Reads as done out of total: 3 of 5 keywords gives "3/5".
        const std::string keywords =
            std::to_string(run.keywordsDone) + "/" + std::to_string(run.settings.keywords.size());
        const int n = run.missingPages();
        const std::string missing = n > 0 ? std::to_string(n) + (n == 1 ? " page" : " pages") : "-";
        std::printf("%-6lld %-10s %-19s %-10s %-8lld %-10s %s\n", static_cast<long long>(run.id),
                    store::runStateName(run.state), localTimeText(run.startedMs).c_str(), keywords.c_str(),
                    static_cast<long long>(run.rows), missing.c_str(),
                    run.settings.schedule.empty() ? "-" : terminalText(run.settings.schedule).c_str());
    }
    return ExitFinished;
}

// The store file of a location (empty for a server), to keep outputs off it.
std::string storeFileOf(const std::string& location) {
    return store::isPostgresAddress(location) ? std::string() : location;
}

// Works in a fixed order: arguments, output paths, store, run, then writing. Anything wrong with
// the request thus ends in a usage error before a file is written. The pages file is written
// before the rows, so a failure in the rows leaves it in place.
int exportCommand(const ParsedCommand& command) {
    if (command.positionals.empty()) return fail(ExitUsage, "export needs the number of a run (see runs)");
    const std::string& given = command.positionals.front();
    std::int64_t id = 0;
    if (!runNumber(given, id)) return fail(ExitUsage, "\"" + given + "\" is not the number of a run");
    if (!command.has("--out")) return fail(ExitUsage, "export needs --out FILE (- for standard output)");
    const std::string out = command.value("--out");
    // The output name suggests the format, and an explicit --format overrides it.
    ExportFormat format = exportFormatFor(out);
    if (command.has("--format")) {
        const auto named = exportFormatNamed(command.value("--format"));
        if (!named) return fail(ExitUsage, "--format takes csv or jsonl, not \"" + command.value("--format") + "\"");
        format = *named;
    }
    // Outputs that cannot be written are refused before anything is.
    const std::string storeFile = storeFileOf(storeLocationOf(command));
    for (const char* option : {"--out", "--pages"}) {
        if (!command.has(option)) continue;
        if (const std::string problem = outputProblem(command.value(option), storeFile); !problem.empty())
            return fail(ExitUsage, std::string(option) + ": " + problem);
    }
    // The two values are compared as text, so "-" given for both is refused as well.
    if (command.has("--pages") && command.value("--pages") == out)
        return fail(ExitUsage, "--pages and --out name the same file");
    int status = ExitUsage;
    auto runs = openCommandStore(command, status, store::OpenMode::ExistingOnly);
    if (!runs) return status;
    const auto info = runs->run(id);
    if (!info) return fail(ExitUsage, "there is no run " + given + " in " + runs->location());
    // From here a failure is one of writing (a full disk, say).
    if (command.has("--pages")) {
        // Both writers answer with an error text, and an empty string means success. The run's
        // keywords go along with the page records.
        const std::string pagesWritten =
            writePagesExport(command.value("--pages"), runs->pages(id), info->settings.keywords);
        if (!pagesWritten.empty()) return fail(ExitFailed, pagesWritten);
    }
    const std::string written = writeExport(out, runs->rows(id), format);
    if (!written.empty()) return fail(ExitFailed, written);
    return ExitFinished;
}

int engineCommand(const ParsedCommand& command) {
    if (!command.has("--print")) return fail(ExitUsage, "engine needs --print (see engine --help)");
    std::fputs(engineProfileJson(builtInEngineProfile()).c_str(), stdout);
    return ExitFinished;
}

}  // namespace app
