/*
 * Turns the arguments of the command line into one command with its options and runs it. A single
 * table describes the commands, and both the parser and the help text read it, so an option added
 * there is accepted and documented at once. runCommandLine parses first, answers --version and
 * --help itself, and otherwise hands the parsed result to the function of the command, whose
 * return value becomes the exit status. The parser checks names, repeats and whether a value is
 * present; the values themselves stay text for the commands to interpret.
 */
#include "app/cli/CommandLine.h"

#include <cstdio>
#include <cstring>

#ifndef SEARCH_COLLECTOR_VERSION
// Stands in when the build does not define the macro. A definition from the build must be a quoted
// string too, because programVersion returns it as a const char*.
#define SEARCH_COLLECTOR_VERSION "0"
#endif

namespace app {
namespace {

// The options from here to kNotifyThreshold appear in more than one command, and each entry of the
// table copies them, so their wording is changed in one place. A null second field marks a switch:
// the parser refuses "--help=x", and the help shows the name alone.
const OptionInfo kHelp{"--help", nullptr, "show this help and exit"};
const OptionInfo kStore{"--store", "PATH",
                        "the run store: a file (default $XDG_DATA_HOME/search-collector/runs.sqlite3), or a "
                        "PostgreSQL server, postgresql://[user[:password]@]host[:port]/database"};
// The closing true makes the option repeatable. Without it the parser would refuse a second
// --browser-url as given twice.
const OptionInfo kBrowserUrl{"--browser-url", "URL",
                             "use the Chromium already running with DevTools at URL (http://127.0.0.1:PORT); "
                             "give it once for each browser to use",
                             true};
const OptionInfo kBrowsers{"--browsers", "N",
                           "start N browsers, each with its own profile, and hand the keywords out as they become "
                           "free (default 1)"};
const OptionInfo kProxies{"--proxies", "FILE",
                          "one proxy a line, scheme://[user:password@]host:port (http, https, socks4, socks5); "
                          "browser i goes through proxy i mod their count"};
// "csv|jsonl" is only the label shown in the help and in the error for a missing value. The parser
// does not compare the value with it, so "--format xml" gets through to the command.
const OptionInfo kFormat{"--format", "csv|jsonl",
                         "the output's format (default: jsonl for a .jsonl name, else csv, the window's table)"};
const OptionInfo kRecyclePages{"--recycle-pages", "N",
                               "end a browser the command started once it has loaded N pages and start it again "
                               "with a fresh profile, between two keywords (default 1000; 0: never)"};
const OptionInfo kBrowserMemory{"--browser-memory", "MB",
                                "restart a browser the command started, between two keywords, once its processes "
                                "use more than MB megabytes of memory (PSS; default: no limit)"};
const OptionInfo kRetries{"--retries", "N",
                          "load a page that could not be read (site unreachable, HTTP error, time-out, crashed tab) "
                          "again up to N times, after 5 s and then 15 s (default: the engine profile's, 2)"};

const OptionInfo kNotify{"--notify", "TARGET",
                         "when the run ends, stops, or waits at a verification challenge, tell TARGET: a webhook "
                         "(http:// or https://, the event as JSON), a WeCom, DingTalk or Feishu group robot's address, "
                         "or a mail server, smtp://[user[:password]@]host[:port] or smtps://...; give it once for each "
                         "target (more in notify.json)",
                         true};
// Not repeatable, so a command line names one format however many --notify targets it gives.
const OptionInfo kNotifyFormat{"--notify-format", "FORMAT",
                               "write to the --notify web addresses as wecom, dingtalk or feishu robots do, or json "
                               "(default: by the address)"};
const OptionInfo kNotifySecret{"--notify-secret", "SECRET",
                               "the DingTalk or Feishu robot's signing secret (also SEARCH_COLLECTOR_NOTIFY_SECRET)"};
// The parser records this and --notify-secret independently and accepts both on one command line;
// which of them counts is not settled here.
const OptionInfo kNotifySecretFile{"--notify-secret-file", "FILE", "read that secret from the first line of FILE"};
const OptionInfo kNotifyTo{"--notify-to", "ADDRESS",
                           "an e-mail recipient of the smtp:// or smtps:// target; give it once for each (the "
                           "password comes from the address, ~/.netrc or SEARCH_COLLECTOR_SMTP_PASSWORD)",
                           true};
const OptionInfo kTrack{"--track", "T",
                        "with --notify, report how target T moved when the run ends (a site, host:NAME, an address "
                        "prefix or re:PATTERN, as ranks --target); give it once for each",
                        true};
const OptionInfo kNotifyThreshold{"--notify-threshold", "N",
                                  "report tracked positions that moved by N places or more, besides those entering "
                                  "or leaving the top 10 (default 3)"};

// The match is exact, with no abbreviations: "run" does not find "runs". The pointer refers to an
// entry of the static table, so it can be kept; it is null for an unknown name, which
// parseCommandLine reports as an error and helpText answers with the general help.
const CommandInfo* findCommand(const std::string& name) {
    for (const auto& entry : commandTable())
        if (name == entry.name) return &entry;
    return nullptr;
}

// Searches the options of this command only, so an option that exists for another command is still
// unknown here: --target is valid for ranks but not for runs. The loop has to go by reference,
// since the address of an element is returned and that of a copy would dangle.
const OptionInfo* findOption(const CommandInfo& command, const std::string& name) {
    for (const auto& option : command.options)
        if (name == option.name) return &option;
    return nullptr;
}

// Accepts plain ASCII digits only: "12" passes, while "-12", "+3", "1.5" and the empty text do
// not. The length is not limited, so a true result does not mean that the number fits an integer
// type. Comparing characters directly keeps the locale out of it and avoids isdigit, which is
// undefined for the negative char values that UTF-8 bytes can have.
bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The order of the entries is the order in which the general help lists the commands, and the
// order of the options is that of the command's own help. A new command also needs its line in
// runCommandLine and its name in the unknown-command message of parseCommandLine, neither of which
// is derived from the table.
const std::vector<CommandInfo>& commandTable() {
    // Built once, on the first call, and constant afterwards, which keeps the pointers from
    // findCommand and findOption valid. The usage text starts without the program's name because
    // helpText puts it in front, while continuation lines spell it out behind seven spaces to line
    // up under "usage: ". Options such as --headless, --jitter and --challenge-timeout are written
    // out in both collect and work, so a change to one has to be repeated in the other. After the
    // options come the label of the positionals, their greatest number and whether "--" passes the
    // rest on.
    static const std::vector<CommandInfo> table = {
        {"collect",
         "collect --keywords FILE [options]\n       search-collector collect --resume [RUN] [options]",
         "collect the results of a keyword list, as the window's \"开始采集\" does, and keep the run in the store",
         {
             {"--keywords", "FILE", "the keywords, one per line (UTF-8, or GBK); - reads standard input"},
             {"--pages", "N", "result pages to read per keyword (default 10)"},
             {"--wait", "SECONDS", "wait between pages (default 5)"},
             {"--out", "FILE", "write the run's rows here when it ends or is interrupted"},
             kFormat,
             {"--browser", "PATH", "start this Chromium with a fresh profile (default: chromium, google-chrome)"},
             kBrowserUrl,
             {"--headless", nullptr, "run the browser without a window (the default without a display)"},
             {"--headed", nullptr, "run the browser in a window (the default with a display)"},
             kStore,
             {"--challenge-timeout", "SECONDS",
              "stop, resumable, when a verification challenge stays this long (default: none with a window, "
              "300 headless)"},
             {"--resume", "RUN", "continue run RUN (default: the newest unfinished run) with its stored settings",
              false, true},
             {"--engine", "FILE",
              "use this engine profile instead of the built-in one (see engine --print); with --resume, for a run "
              "whose only missing pages were not recognised"},
             kRetries,
             {"--jitter", "PERCENT", "vary each page wait at random within plus or minus PERCENT % (default 0)"},
             {"--keyword-wait", "SECONDS", "wait between keywords (default 0)"},
             kBrowsers,
             kProxies,
             kRecyclePages,
             kBrowserMemory,
             {"--no-work", nullptr, "only create the run and print its number, for workers to join (see work)"},
             kNotify,
             kNotifyFormat,
             kNotifySecret,
             kNotifySecretFile,
             kNotifyTo,
             kTrack,
             kNotifyThreshold,
             {"--schedule", "NAME",
              "run as schedule NAME (what schedule add writes): first collect the missing pages of the schedule's "
              "last run if it was cut short less than a day ago, never run twice at once, and tag the run"},
             {"--quiet", nullptr, "print errors only"},
             kHelp,
         }},
        {"work",
         "work --run RUN --store ADDRESS [options]",
         "join a stored run and collect its keywords beside other workers, until every keyword is done",
         {
             {"--run", "RUN", "the run to join"},
             kStore,
             {"--out", "FILE", "write the run's rows here when this worker ends"},
             kFormat,
             {"--browser", "PATH", "start this Chromium with a fresh profile (default: chromium, google-chrome)"},
             kBrowserUrl,
             {"--headless", nullptr, "run the browser without a window (the default without a display)"},
             {"--headed", nullptr, "run the browser in a window (the default with a display)"},
             kBrowsers,
             kProxies,
             kRecyclePages,
             kBrowserMemory,
             {"--challenge-timeout", "SECONDS",
              "stop, resumable, when a verification challenge stays this long (default: none with a window, "
              "300 headless)"},
             {"--jitter", "PERCENT", "vary each page wait at random within plus or minus PERCENT % (default 0)"},
             {"--keyword-wait", "SECONDS", "wait between keywords (default 0)"},
             kRetries,
             kNotify,
             kNotifyFormat,
             kNotifySecret,
             kNotifySecretFile,
             kNotifyTo,
             kTrack,
             kNotifyThreshold,
             {"--quiet", nullptr, "print errors only"},
             kHelp,
         }},
        {"runs",
         "runs [RUN] [--store PATH]",
         "list the stored runs, newest first; with RUN, that run's keywords and the pages it is missing",
         {kStore, kHelp},
         "RUN"},
        {"engine",
         "engine --print",
         "write the built-in engine profile (what the collector knows of the search site), to start one's own from",
         {{"--print", nullptr, "write the built-in profile to standard output"}, kHelp}},
        {"export",
         "export RUN --out FILE [--format csv|jsonl] [--pages FILE.jsonl] [--store PATH]",
         "write the rows of a stored run",
         {{"--out", "FILE", "the file to write"},
          kFormat,
          {"--pages", "FILE",
           "also write one JSON line per page of the run: keyword, page, outcome, reason, tries, rows"},
          kStore,
          kHelp},
         "RUN"},
        {"ranks",
         "ranks --target T [--target T ...] [--keywords FILE] [--runs A-B | --last N] [--out FILE] "
         "[--chart FILE.svg|FILE.png] [--store PATH]",
         "where each target stands for each keyword over the stored runs, and how it moved",
         {{"--target", "T",
           "a site (example.com: every host of it), host:NAME, an address prefix (https://example.com/blog/) or "
           "re:PATTERN over the address; give it once for each target",
           true},
          {"--keywords", "FILE", "only these keywords, one per line (default: the newest run's)"},
          {"--runs", "A-B", "the runs numbered A to B (default: every run that shares a keyword with the newest)"},
          {"--last", "N", "the newest N of those runs"},
          {"--out", "FILE",
           "write one line per run, keyword and target instead of the table (run, run_time, keyword, target, "
           "status, position, url, previous, change, movement, best, best_run, results_seen)"},
          kFormat,
          {"--chart", "FILE", "also draw the positions over the runs, as SVG or PNG by the file's name"},
          kStore,
          kHelp}},
        {"schedule",
         "schedule add NAME --every daily|weekly|monthly|CALENDAR [--at HH:MM] [--randomize MINUTES] -- collect "
         "OPTIONS...\n"
         "       search-collector schedule list\n"
         "       search-collector schedule remove NAME\n"
         "       search-collector schedule run NAME",
         "run collect on a timer of the system's service manager (systemd user units): add, list, remove, run now",
         {{"--every", "WHEN",
           "daily, weekly (Mondays), monthly (the 1st) or a calendar expression of systemd (\"Mon..Fri *-*-* 08:00\")"},
          {"--at", "HH:MM", "the time of day for daily, weekly or monthly (default 00:00)"},
          {"--randomize", "MINUTES", "start up to MINUTES later, at random, so that runs do not all start at once"},
          kHelp},
         "ACTION NAME",
         2,
         true},
    };
    return table;
}

// Hands the status back unchanged, so that a command can report an error and leave in one
// statement, return fail(status, message).
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "search-collector: %s\n", message.c_str());
    return status;
}

// Walks all entries of the option and keeps the last one. The result is empty both when the option
// is absent and when it was given without a value, as a bare --resume is, so a caller for whom
// that matters has to test for presence separately.
std::string ParsedCommand::value(const std::string& option) const {
    std::string last;
    for (auto [it, end] = values.equal_range(option); it != end; ++it) last = it->second;
    return last;
}

// The counterpart of value() for repeatable options: it returns every entry, and an empty list
// when the option was not given.
std::vector<std::string> ParsedCommand::all(const std::string& option) const {
    std::vector<std::string> out;
    for (auto [it, end] = values.equal_range(option); it != end; ++it) out.push_back(it->second);
    return out;
}

// Returns false with error set at the first problem. By then parsed may already hold the command
// and the options read before it, so it is to be used only after a true result. Options and
// positionals may be mixed in any order after the command.
bool parseCommandLine(const std::vector<std::string>& args, ParsedCommand& parsed, std::string& error) {
    parsed = {};
    // No arguments is not an error at this level: the command stays empty, and it is
    // runCommandLine that turns this into a usage error.
    if (args.empty()) return true;
    // These count only as the first argument and end the parsing, so whatever follows is ignored:
    // "--help collect" prints the general help, not that of collect.
    if (args[0] == "--version" || args[0] == "--help" || args[0] == "-h") {
        parsed.command = args[0] == "-h" ? "--help" : args[0];
        return true;
    }
    const CommandInfo* command = findCommand(args[0]);
    if (!command) {
        error = "unknown command \"" + args[0] +
                "\" (the commands are collect, work, runs, export, ranks, schedule and engine; see --help)";
        return false;
    }
    parsed.command = command->name;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Has to be tested before the branches below, which would reject "-h" as an unknown
        // option. It is stored under the long name, so runCommandLine needs to look for one
        // spelling only.
        if (arg == "-h") {  // as everywhere: --help
            parsed.values.emplace("--help", "");
            continue;
        }
        // Everything behind "--" is kept unread, because those options belong to another command.
        // In "schedule add nightly --every daily -- collect --pages 5" the rest is collect,
        // --pages, 5; parsed here, --pages would be unknown to schedule. With "--" as the last
        // argument the rest is empty. For a command that takes no rest, "--" runs on to the last
        // branch and is refused.
        if (arg == "--" && command->takesRest) {
            parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            // Only the first "=" separates, so "--target=re:a=b" gives the value "re:a=b". Without
            // one, find returns npos and substr takes the whole argument as the name.
            const auto equals = arg.find('=');
            const std::string name = arg.substr(0, equals);
            const OptionInfo* option = findOption(*command, name);
            if (!option) {
                error = "unknown option " + name + " for " + command->name + " (see " + command->name + " --help)";
                return false;
            }
            std::string value;
            if (!option->valueName) {
                if (equals != std::string::npos) {
                    error = "the option " + name + " takes no value";
                    return false;
                }
            } else if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (option->optionalValue) {
                // An optional value is taken from the next argument only if that is all digits.
                // "--resume 12" reads run 12, while "--resume --quiet" leaves the value empty and
                // --quiet is parsed as an option of its own.
                if (i + 1 < args.size() && isNumber(args[i + 1])) value = args[++i];
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, which is what lets
                // "--keywords -" name standard input. Advancing i keeps the loop from reading the
                // value again as an argument.
                value = args[++i];
            } else {
                error = "the option " + name + " needs a value (" + option->valueName + ")";
                return false;
            }
            // Checked before the value is stored, as otherwise the option would find itself and
            // even its first use would be refused.
            if (!option->repeatable && parsed.has(name)) {
                error = "the option " + name + " is given twice";
                return false;
            }
            // The name is stored with its dashes, so lookups have to use the same form, "--out"
            // and not "out".
            parsed.values.emplace(name, value);
        } else if (arg == "-" || arg.empty() || arg[0] != '-' || isNumber(arg.substr(1))) {
            // Only the upper limit is enforced. schedule allows two, so "schedule remove a b"
            // fails at "b", whereas "schedule remove" passes here with its name missing.
            if (!command->positional || static_cast<int>(parsed.positionals.size()) >= command->positionalCount) {
                error = "unexpected argument \"" + arg + "\" for " + command->name;
                return false;
            }
            parsed.positionals.push_back(arg);
        } else {
            error = "unknown option " + arg + " for " + command->name + " (see " + command->name + " --help)";
            return false;
        }
    }
    return true;
}

// Gives the general help for any name that is not a command, and the usage, summary and options of
// the command otherwise.
std::string helpText(const std::string& name) {
    const CommandInfo* command = findCommand(name);
    if (!command) {
        std::string text =
            "usage: search-collector                 open the window\n"
            "       search-collector COMMAND [options]\n"
            "       search-collector --version\n\n"
            "Collects web-search results (title, link, keyword) for a list of keywords by driving Chromium.\n\n"
            "commands:\n";
        for (const auto& entry : commandTable()) {
            char line[512];
            // snprintf cuts a line that does not fit the buffer, and the newline at its end is
            // lost first. A summary therefore has to leave room for the indent and the name column
            // within 511 characters.
            std::snprintf(line, sizeof line, "  %-10s %s\n", entry.name, entry.summary);
            text += line;
        }
        text += "\n\"search-collector COMMAND --help\" describes a command's options.\n"
                "exit statuses: 0 every page collected, 1 failed, 2 bad usage or input, 3 browser, site or store\n"
                "server not reached, 4 stopped at a verification challenge, 5 incomplete: pages failed or were not\n"
                "recognised (collect --resume collects them), 130 interrupted\n";
        return text;
    }
    std::string text =
        std::string("usage: search-collector ") + command->usage + "\n\n" + command->summary + "\n\noptions:\n";
    for (const auto& option : command->options) {
        // The head shows how the value is given: "--quiet" for a switch, "--run RUN" for a
        // required value, "--resume [RUN]" for an optional one.
        std::string head = option.name;
        if (option.valueName)
            head +=
                option.optionalValue ? std::string(" [") + option.valueName + "]" : std::string(" ") + option.valueName;
        char line[1024];
        // The column is padded to 28 characters but not cut to them, so a longer head would push
        // its help text to the right; "--challenge-timeout SECONDS" takes 27. The whole line, help
        // text included, has to stay within 1023 characters to keep its newline.
        std::snprintf(line, sizeof line, "  %-28s %s\n", head.c_str(), option.help);
        text += line;
    }
    return text;
}

const char* programVersion() { return SEARCH_COLLECTOR_VERSION; }

// Needs argc to be at least 1, since the arguments are taken from argv + 1 up to argv + argc.
int runCommandLine(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ParsedCommand command;
    std::string error;
    if (!parseCommandLine(args, command, error)) {
        std::fprintf(stderr, "search-collector: %s\n", error.c_str());
        return ExitUsage;
    }
    if (command.command == "--version") {
        std::printf("search-collector %s\n", programVersion());
        return ExitFinished;
    }
    // Comes before the dispatch, so "collect --help" works without the options collect needs.
    // Parsing has already succeeded by then: "collect --bogus --help" ends in the usage error
    // above. For a leading --help an empty name is passed on, which selects the general help.
    if (command.command == "--help" || command.has("--help")) {
        std::fputs(helpText(command.command == "--help" ? std::string() : command.command).c_str(), stdout);
        return ExitFinished;
    }
    // parsed names come from the table, so one of these comparisons matches for each command
    // listed there. A table entry without its line here would fall through to the message below,
    // although a command was given.
    if (command.command == "collect") return collectCommand(command);
    if (command.command == "runs") return runsCommand(command);
    if (command.command == "export") return exportCommand(command);
    if (command.command == "ranks") return ranksCommand(command);
    if (command.command == "schedule") return scheduleCommand(command);
    if (command.command == "engine") return engineCommand(command);
    if (command.command == "work") return workCommand(command);
    std::fprintf(stderr, "search-collector: no command given (see --help)\n");
    return ExitUsage;
}

}  // namespace app
