#pragma once
// The command line of search-collector: without arguments the program opens
// its window; with a subcommand it works without one.
//
//   search-collector collect --keywords FILE [options]   collect, like "开始采集"
//   search-collector collect --resume [RUN] [options]    continue a stored run
//   search-collector work --run RUN --store ADDRESS      join a run shared by several workers
//   search-collector runs [--store PATH]                 list the stored runs
//   search-collector export RUN --out FILE [options]     write a stored run
//   search-collector ranks --target T [options]          where sites stand over the runs
//   search-collector schedule add|list|remove|run ...    collect on a timer of the system
//   search-collector engine --print                      the built-in engine profile
//
// Each subcommand's options are described by a table, from which its --help
// text is made; the manual page lists the same options.
//
// Exit statuses: 0 every page collected; 1 anything else; 2 bad usage or
// input; 3 the browser could not be started or reached (or went away), the
// site could not be reached (pages failed one after another), or the store's
// server cannot be reached; 4 stopped at a verification challenge; 5 the run
// ended incomplete: some pages failed after every try or had nothing the
// result pattern finds (resume collects them); 130 interrupted by SIGINT,
// SIGTERM or SIGHUP.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/RunStore.h"

namespace app {

enum ExitStatus : int {
    ExitFinished = 0,
    ExitFailed = 1,
    ExitUsage = 2,
    ExitBrowser = 3,
    ExitChallenge = 4,
    ExitIncomplete = 5,
    ExitInterrupted = 130,
};

struct OptionInfo {
    const char* name;       // "--pages"
    const char* valueName;  // "N"; nullptr for a switch
    const char* help;
    bool repeatable = false;
    bool optionalValue = false;  // the value may be left out (--resume [RUN])
};

struct CommandInfo {
    const char* name;     // "collect"
    const char* usage;    // "collect --keywords FILE [options]"
    const char* summary;  // one line
    std::vector<OptionInfo> options;
    const char* positional = nullptr;  // "RUN" when the command takes one
    int positionalCount = 1;           // how many it takes at most
    bool takesRest = false;            // what follows "--" is kept as it is (ParsedCommand::rest)
};

// The subcommands and their options (for --help, the manual page's test and
// the parser).
const std::vector<CommandInfo>& commandTable();

// A parsed command line.
struct ParsedCommand {
    std::string command;
    std::vector<std::string> positionals;
    std::multimap<std::string, std::string> values;  // option name -> value ("" for switches)
    std::vector<std::string> rest;                   // the arguments after "--", for commands that take them

    bool has(const std::string& option) const { return values.count(option) > 0; }
    std::string value(const std::string& option) const;  // the last one given
    std::vector<std::string> all(const std::string& option) const;
};

// Parses argv[1..]; false with `error` naming the option or argument at fault.
bool parseCommandLine(const std::vector<std::string>& args, ParsedCommand& parsed, std::string& error);

// The --help text of a subcommand (or of the program, for "").
std::string helpText(const std::string& command);

// The program's version, from the build.
const char* programVersion();

// Runs the subcommand of argv and returns the exit status.
int runCommandLine(int argc, char** argv);

// The subcommands.
int collectCommand(const ParsedCommand& command);
int runsCommand(const ParsedCommand& command);
int exportCommand(const ParsedCommand& command);
int engineCommand(const ParsedCommand& command);
int workCommand(const ParsedCommand& command);
int ranksCommand(const ParsedCommand& command);
int scheduleCommand(const ParsedCommand& command);

// Prints "search-collector: MESSAGE" on standard error; yields `status`.
int fail(int status, const std::string& message);

// Where the command's run store is: --store, or the default file; empty
// when neither is known.
std::string storeLocationOf(const ParsedCommand& command);

// Opens the store the command names (--store, or the default file); without
// it, prints why and sets `status`: 3 for a server that cannot be reached, 2
// for anything else. Commands that only read pass OpenMode::ExistingOnly and
// never make a store.
std::unique_ptr<store::RunStore> openCommandStore(const ParsedCommand& command, int& status,
                                                  store::OpenMode mode = store::OpenMode::CreateIfMissing);

// A whole number from `min` up, given to `option`; false with `error` saying
// what is wrong ("1abc" is not one).
bool wholeNumber(const std::string& option, const std::string& text, int min, int& value, std::string& error);

}  // namespace app
