// search-collector runs and export: reading the run store; engine: the
// built-in engine profile.

#include "app/CommandLine.h"
#include "app/EngineProfile.h"
#include "app/ResultExport.h"
#include "store/RunStore.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace app {
namespace {

// Returns the status it was given, so a caller can report and leave in one statement. Messages go
// to standard error, which keeps standard output for the table and the profile.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "search-collector: %s\n", message.c_str());
    return status;
}

// Local time, to the second: "2026-12-13 19:04:05".
std::string localTime(std::int64_t ms) {
    // Zero or less counts as no time, so the table shows a dash instead of a date around 1970.
    if (ms <= 0) return "-";
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

// On failure the message is already printed, the result is null and `status` holds the exit
// status; on success `status` is left as it was.
std::unique_ptr<store::RunStore> openCommandStore(const ParsedCommand& command, int& status) {
    // A --store given with an empty value does not fall back to the default path; it ends in the
    // message below.
    const std::string location = command.has("--store") ? command.value("--store") : store::defaultStorePath();
    if (location.empty()) {
        status = fail(ExitUsage, "no place for the run store: set HOME or give --store PATH");
        return nullptr;
    }
    std::string error;
    store::OpenFailure failure = store::OpenFailure::None;
    auto runs = store::openStore(location, error, failure);
    if (!runs) status = fail(failure == store::OpenFailure::Unreachable ? ExitBrowser : ExitUsage, error);
    return runs;
}

int runsCommand(const ParsedCommand& command) {
    int status = ExitUsage;
    auto runs = openCommandStore(command, status);
    if (!runs) return status;
    const auto list = runs->runs();
    // An empty list can mean no runs or a failed read; only the store's last error tells them
    // apart. Without one, the header alone is printed.
    if (list.empty() && !runs->lastError().empty()) return fail(ExitFailed, runs->lastError());
    std::printf("%-6s %-9s %-19s %-10s %s\n", "RUN", "STATE", "STARTED", "KEYWORDS", "ROWS");
    for (const auto& run : list) {
        // Joined first so that the column width pads the whole text, such as "3/12".
        const std::string keywords =
            std::to_string(run.keywordsDone) + "/" + std::to_string(run.settings.keywords.size());
        std::printf("%-6lld %-9s %-19s %-10s %lld\n", static_cast<long long>(run.id), store::runStateName(run.state),
                    localTime(run.startedMs).c_str(), keywords.c_str(), static_cast<long long>(run.rows));
    }
    return ExitFinished;
}

int exportCommand(const ParsedCommand& command) {
    if (command.positionals.empty()) return fail(ExitUsage, "export needs the number of a run (see runs)");
    const std::string& given = command.positionals.front();
    char* end = nullptr;
    const long long id = std::strtoll(given.c_str(), &end, 10);
    // "12x" stops at the x and "abc" at its start, so both are refused; "0" and "-3" fail the
    // range check.
    if (given.empty() || *end != '\0' || id < 1) return fail(ExitUsage, "\"" + given + "\" is not the number of a run");
    if (!command.has("--out")) return fail(ExitUsage, "export needs --out FILE");
    const std::string out = command.value("--out");
    ExportFormat format = exportFormatFor(out);
    if (command.has("--format")) {
        const auto named = exportFormatNamed(command.value("--format"));
        if (!named) return fail(ExitUsage, "--format takes csv or jsonl, not \"" + command.value("--format") + "\"");
        format = *named;
    }
    int status = ExitUsage;
    auto runs = openCommandStore(command, status);
    if (!runs) return status;
    // Checked before writing, so a mistyped number creates no output file.
    if (!runs->run(id)) return fail(ExitUsage, "there is no run " + given + " in " + runs->location());
    const std::string written = writeExport(out, runs->rows(id), format);
    if (!written.empty()) return fail(ExitUsage, written);
    return ExitFinished;
}

int engineCommand(const ParsedCommand& command) {
    if (!command.has("--print")) return fail(ExitUsage, "engine needs --print (see engine --help)");
    // fputs prints the JSON as it stands; printf would read a percent sign in it as a format.
    std::fputs(engineProfileJson(builtInEngineProfile()).c_str(), stdout);
    return ExitFinished;
}

}  // namespace app
