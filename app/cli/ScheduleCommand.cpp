// search-collector schedule: collect runs on a timer of the system's service
// manager. A schedule NAME is a pair of systemd user units,
// search-collector-NAME.service (a oneshot running "collect --schedule NAME"
// with the options given) and search-collector-NAME.timer (when), in
// $XDG_CONFIG_HOME/systemd/user. There is no scheduler loop of our own: the
// service manager starts the runs, also the one a machine that was off
// missed (Persistent=true).

#include "app/cli/CommandLine.h"
#include "app/cli/ConsoleView.h"
#include "app/export/FileWrite.h"
#include "app/job/KeywordFile.h"
#include "app/launch/ProcessStart.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

namespace fs = std::filesystem;

// An array and not a pointer, so that sizeof gives the length with its closing zero: 18 for 17
// characters. listSchedules depends on this.
const char kUnitPrefix[] = "search-collector-";

// The name becomes part of file names, unit names and the text of the units, so slashes, dots,
// spaces and "%" are kept out. The ranges are spelled out to stay independent of the locale.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user; empty when
// neither names an absolute folder.
fs::path unitFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over and HOME is tried, so the units do not land in a
    // folder that depends on where the command was started.
    if (config && config[0] == '/') return fs::path(config) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".config" / "systemd" / "user";
    return {};
}

std::string unitName(const std::string& name, const char* type) { return kUnitPrefix + name + "." + type; }

// One argument of ExecStart=, quoted as systemd reads it back: inside double
// quotes, with backslash and quote escaped, "%" doubled (specifiers) and "$"
// doubled (variables).
std::string systemdQuoted(const std::string& arg) {
    // The text 50% "a" becomes "50%% \"a\"" with its outer quotes. Line breaks are not handled
    // here; scheduledArguments refuses control characters in the collect arguments beforehand. A
    // change here needs the matching change in systemdUnquoted.
    std::string out = "\"";
    for (char c : arg) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// The arguments of an ExecStart= line written by systemdQuoted.
std::vector<std::string> systemdUnquoted(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::string arg;
        // A part that begins with a quote runs to the next unescaped quote and may hold spaces;
        // one without ends at a space. So "a%%b" "c d" is read as a%b and c d, and an empty pair
        // of quotes gives an empty argument.
        const bool quoted = line[i] == '"';
        if (quoted) ++i;
        while (i < line.size() && (quoted ? line[i] != '"' : line[i] != ' ')) {
            const char c = line[i];
            // Tested first, so that an escaped quote is taken as text and does not end the
            // argument.
            if (c == '\\' && i + 1 < line.size()) {
                arg += line[i + 1];
                i += 2;
            } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
                arg += c;
                i += 2;
            } else {
                // A single "%" or "$" also lands here and is kept as it is.
                arg += c;
                ++i;
            }
        }
        if (quoted && i < line.size()) ++i;
        args.push_back(arg);
    }
    return args;
}

// A path for WorkingDirectory=, which takes the rest of its line as it is
// but for specifiers: "%" doubled.
std::string systemdPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// Undoes systemdPath: "/data/100%%" is read as "/data/100%". The first of two percent signs is
// copied and the second skipped.
std::string systemdPathRead(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

// A line break inside a value would end its line in the unit file and let the rest be read as
// another setting. The bytes are taken as unsigned, so UTF-8 text is not mistaken for control
// characters.
bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Works on the end only; leading spaces stay, which is why nextElapse skips them itself.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The calendar expression of --every and --at; empty with `error` when they
// do not go together.
std::string calendarOf(const ParsedCommand& command, std::string& error) {
    const std::string every = command.value("--every");
    // Without --at, the daily, weekly and monthly schedules start at midnight.
    std::string at = "00:00";
    if (command.has("--at")) {
        at = command.value("--at");
        // The shape is settled before the numbers are read: std::stoi then sees two digits each
        // time and cannot throw. "24:00" has the right shape but fails the hour check.
        const bool shape = at.size() == 5 && at[2] == ':' && std::isdigit(static_cast<unsigned char>(at[0])) &&
                           std::isdigit(static_cast<unsigned char>(at[1])) &&
                           std::isdigit(static_cast<unsigned char>(at[3])) &&
                           std::isdigit(static_cast<unsigned char>(at[4]));
        if (!shape || std::stoi(at.substr(0, 2)) > 23 || std::stoi(at.substr(3)) > 59) {
            error = "--at takes a time of day HH:MM (00:00 to 23:59), not \"" + at + "\"";
            return {};
        }
    }
    // "--every weekly --at 07:30" gives "Mon *-*-* 07:30:00"; monthly means the first day of the
    // month.
    if (every == "daily") return "*-*-* " + at + ":00";
    if (every == "weekly") return "Mon *-*-* " + at + ":00";
    if (every == "monthly") return "*-*-01 " + at + ":00";
    // Reached only when --every is none of the three words, so it is an expression that carries
    // its own time.
    if (command.has("--at")) {
        error = "--at goes with --every daily, weekly or monthly; write the time into the calendar expression";
        return {};
    }
    // Refused here because the expression is written as it is into the timer's OnCalendar= line.
    if (every.empty() || hasControlCharacter(every)) {
        error = "--every needs daily, weekly, monthly or a calendar expression";
        return {};
    }
    return every;
}

// Whether systemd reads `calendar`; `answer` is what systemd-analyze said
// (the next time it elapses, or why the expression is refused).
int checkCalendar(const std::string& calendar, std::string& answer) {
    // Callers tell three cases apart: 0 when the expression is accepted, a positive status when it
    // is refused, and a negative one, which addSchedule reports as systemd-analyze not being
    // there.
    const int status = runProgram({"systemd-analyze", "calendar", calendar}, answer);
    answer = trimmed(answer);
    return status;
}

// "Tue 2026-12-15 09:00:00 UTC" from systemd-analyze's answer; empty if none.
std::string nextElapse(const std::string& answer) {
    const auto at = answer.find("Next elapse:");
    if (at == std::string::npos) return {};
    auto end = answer.find('\n', at);
    // 12 is the length of "Next elapse:", so the text from behind the label to the end of the line
    // is taken.
    std::string next = answer.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12);
    // Starts at the first character that is not a space. If there is none, the text is kept from 0
    // and trimmed then empties it.
    return trimmed(next.substr(next.find_first_not_of(' ') == std::string::npos ? 0 : next.find_first_not_of(' ')));
}

// Asks for the manager's environment because this changes nothing; a status of 0 shows that a user
// manager answered. A system without systemctl gives false as well.
bool userManagerReachable() {
    std::string output;
    return runProgram({"systemctl", "--user", "show-environment"}, output) == 0;
}

bool systemctl(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> argv = {"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, output) == 0;
}

// The program's own absolute path, for ExecStart=.
std::string ownProgram() {
    // The link names the running executable by its absolute path, whereas argv[0] may be relative
    // or just a name found through PATH. An empty result makes addSchedule stop.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

// Writes a unit file whole, readable by its owner only (collect options may
// hold a proxy's or a store's password).
std::string writeUnit(const fs::path& path, const std::string& text) {
    // A new file is first created empty with mode 0600, so the permissions are in place before the
    // text is written. O_EXCL makes the open fail if a file of that name has appeared since the
    // check.
    if (!fs::exists(path)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
        ::close(fd);
    }
    ::chmod(path.c_str(), 0600);
    // The error is an errno value, 0 for success; the function itself returns an empty string when
    // all went well.
    const AtomicWrite written = writeFileAtomically(path.string(), text);
    if (written.error != 0) return "cannot write " + path.string() + ": " + std::strerror(written.error);
    return {};
}

// A file that is missing or cannot be opened gives an empty text, which runScheduleNow takes as
// "no such schedule".
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of the first `key`= line of a unit file; empty when none.
std::string unitValue(const std::string& text, const std::string& key) {
    // The key must stand at the very start of a line, so comment lines do not match, and sections
    // are not looked at. The value runs from behind the first "=", so further equals signs in it
    // are kept.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// The collect options after "--", checked as collect checks them before it
// writes anything; the arguments the service runs (without the program).
bool scheduledArguments(const ParsedCommand& command, const std::string& name, std::vector<std::string>& out,
                        std::string& error) {
    // Checks the run while the user is still there to read the message; otherwise a mistake would
    // show only when the timer fires. On success `out` holds the arguments in the order the
    // service passes them.
    const std::vector<std::string>& rest = command.rest;
    if (rest.empty() || rest.front() != "collect") {
        error = "schedule add needs the run after \"--\": -- collect --keywords FILE [options]";
        return false;
    }
    ParsedCommand collect;
    if (!parseCommandLine(rest, collect, error)) return false;
    // --schedule is among these because it is added further down with this schedule's own name.
    for (const char* refused : {"--resume", "--schedule", "--no-work", "--help"})
        if (collect.has(refused)) {
            error = std::string("a schedule's collect cannot take ") + refused;
            return false;
        }
    if (!collect.has("--keywords")) {
        error = "a schedule's collect needs --keywords FILE";
        return false;
    }
    if (collect.value("--keywords") == "-") {
        error = "a schedule's collect reads its keywords from a file, not from standard input";
        return false;
    }
    std::string box;
    // The keywords are read only to see that the file can be used; the service reads it again at
    // each run. A relative path is tried from the current folder, which addSchedule also writes as
    // the service's WorkingDirectory.
    if (!readKeywordFile(collect.value("--keywords"), box, error)) return false;
    // The value is thrown away: only the check counts here, with 0 as the lowest number for all of
    // these options.
    int number = 0;
    for (const char* option : {"--pages", "--wait", "--browsers", "--retries", "--jitter", "--keyword-wait"})
        if (collect.has(option) && !wholeNumber(option, collect.value(option), 0, number, error)) return false;
    if (collect.has("--out"))
        if (const std::string problem = outputProblem(collect.value("--out")); !problem.empty()) {
            error = "--out: " + problem;
            return false;
        }
    for (const auto& arg : rest)
        if (hasControlCharacter(arg)) {
            error = "an argument of the schedule's collect holds a control character";
            return false;
        }
    out.assign(rest.begin(), rest.end());
    // Goes in right behind "collect", so "collect --keywords k.txt" becomes "collect --schedule
    // NAME --keywords k.txt". listSchedules later finds the schedule's runs in the store by this
    // name.
    out.insert(out.begin() + 1, {"--schedule", name});
    // The store the run uses now, named, so that the service finds it
    // whatever its environment.
    if (!collect.has("--store")) {
        const std::string store = store::defaultStorePath();
        if (store.empty()) {
            error = "no place for the run store: set HOME or give --store PATH";
            return false;
        }
        // listSchedules reads the store back from these two arguments, so leaving them out would
        // also lose the LAST RUN column.
        out.insert(out.end(), {"--store", store});
    }
    return true;
}

// Checks everything first and writes afterwards: up to the creation of the folder a refusal leaves
// no trace on disk. The service manager is spoken to last, once both units exist.
int addSchedule(const ParsedCommand& command, const std::string& name) {
    const fs::path folder = unitFolder();
    if (folder.empty()) return fail(ExitUsage, "no place for the units: set HOME or XDG_CONFIG_HOME");
    const fs::path service = folder / unitName(name, "service"), timer = folder / unitName(name, "timer");
    // One of the two files is enough to refuse, so what is left of a half-removed schedule is not
    // silently overwritten.
    if (fs::exists(timer) || fs::exists(service))
        return fail(ExitUsage, "there is a schedule " + name + " already (" + timer.string() +
                                   "); remove it first with: search-collector schedule remove " + name);
    if (!command.has("--every")) return fail(ExitUsage, "schedule add needs --every daily|weekly|monthly|CALENDAR");
    std::string error;
    const std::string calendar = calendarOf(command, error);
    if (calendar.empty()) return fail(ExitUsage, error);
    // Minutes; 0 means no random delay, and no line is written for it.
    int randomize = 0;
    if (command.has("--randomize") && !wholeNumber("--randomize", command.value("--randomize"), 0, randomize, error))
        return fail(ExitUsage, error);
    std::vector<std::string> args;
    if (!scheduledArguments(command, name, args, error)) return fail(ExitUsage, error);
    std::string answer;
    const int checked = checkCalendar(calendar, answer);
    // A negative status is kept apart from a refusal, as the user has to do something else: use
    // cron instead of correcting the expression.
    if (checked < 0)
        return fail(ExitUsage, "schedules run on systemd, and systemd-analyze is not there to read \"" + calendar +
                                   "\" (see the manual page for cron instead)");
    if (checked != 0) return fail(ExitUsage, "--every: systemd does not read \"" + calendar + "\": " + answer);
    const std::string program = ownProgram();
    if (program.empty()) return fail(ExitFailed, "cannot tell where this program is");

    // ExecStart= takes the program first and then its arguments, each quoted separately so that
    // spaces in file names survive.
    std::string exec = systemdQuoted(program);
    for (const auto& arg : args) exec += " " + systemdQuoted(arg);
    std::error_code ec;
    // The service starts in the folder of this command, so relative paths among the collect
    // options keep their meaning. When the folder cannot be told or holds a control character, the
    // line is left out and the schedule is still made.
    const fs::path workingFolder = fs::current_path(ec);
    std::string serviceText =
        "# Written by \"search-collector schedule add " + name + "\"; remove with \"search-collector schedule remove " +
        name + "\".\n[Unit]\nDescription=search-collector schedule " + name + "\n\n[Service]\nType=oneshot\n";
    if (!ec && !hasControlCharacter(workingFolder.string()))
        serviceText += "WorkingDirectory=" + systemdPath(workingFolder.string()) + "\n";
    // The service manager does not start services with this shell's environment, so the variable
    // is copied into the unit. The whole NAME=value pair is quoted, and an unset or empty variable
    // adds no line.
    if (const char* site = std::getenv("SEARCH_SITE_ROOT"); site && *site && !hasControlCharacter(site))
        serviceText += "Environment=" + systemdQuoted(std::string("SEARCH_SITE_ROOT=") + site) + "\n";
    serviceText += "ExecStart=" + exec + "\n";
    // The timer names no unit to start: systemd then takes the service with the same base name, so
    // both files must keep names made by unitName.
    std::string timerText = "# Written by \"search-collector schedule add " + name +
                            "\".\n[Unit]\nDescription=search-collector schedule " + name +
                            "\n\n[Timer]\nOnCalendar=" + calendar + "\nPersistent=true\n";
    // "--randomize 30" gives "RandomizedDelaySec=30min".
    if (randomize > 0) timerText += "RandomizedDelaySec=" + std::to_string(randomize) + "min\n";
    // Enabling the timer links it to this target, which brings it back whenever the user's service
    // manager starts.
    timerText += "\n[Install]\nWantedBy=timers.target\n";

    // The error is not looked at here: without the folder, writeUnit fails next and reports why.
    fs::create_directories(folder, ec);
    if (const std::string problem = writeUnit(service, serviceText); !problem.empty()) return fail(ExitFailed, problem);
    if (const std::string problem = writeUnit(timer, timerText); !problem.empty()) {
        // Takes the service back, because a lone service file would make the next add say that the
        // schedule exists already.
        fs::remove(service, ec);
        return fail(ExitFailed, problem);
    }
    std::printf("schedule %s: %s, next run %s\n", name.c_str(), calendar.c_str(), nextElapse(answer).c_str());
    std::printf("units: %s, %s\n", service.c_str(), timer.c_str());
    std::string output;
    if (userManagerReachable()) {
        // The reload comes first so that the manager knows the new files; --now also starts the
        // timer instead of leaving that to the next login. If either step is refused the unit
        // files stay in place, and schedule remove clears them.
        if (!systemctl({"daemon-reload"}, output) || !systemctl({"enable", "--now", unitName(name, "timer")}, output))
            return fail(ExitFailed, "the service manager refused the timer: " + trimmed(output));
        std::printf("the timer is enabled\n");
    } else {
        // Not treated as a failure: the units are written, and the status is 0 with the remaining
        // steps left to the user.
        std::printf("no user service manager is reachable from here; to enable the timer, run as this user:\n"
                    "  systemctl --user daemon-reload\n"
                    "  systemctl --user enable --now %s\n"
                    "and, where nobody stays logged in, once: loginctl enable-linger\n",
                    unitName(name, "timer").c_str());
    }
    return ExitFinished;
}

int listSchedules(const ParsedCommand&) {
    const fs::path folder = unitFolder();
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder simply counts as no folder and does not throw, so the
    // list comes out empty.
    if (!folder.empty() && fs::is_directory(folder, ec))
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            // The name is what lies between the prefix and ".timer":
            // "search-collector-daily.timer" has 28 characters, so 28-17-6 = 5 are taken from
            // position 17, giving "daily".
            const std::string file = entry.path().filename().string();
            if (file.rfind(kUnitPrefix, 0) == 0 && entry.path().extension() == ".timer")
                names.push_back(file.substr(sizeof kUnitPrefix - 1, file.size() - (sizeof kUnitPrefix - 1) - 6));
        }
    // A directory is read in no particular order, so the names are sorted for a steady list.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::printf("no schedules (add one with: search-collector schedule add NAME --every daily -- collect ...)\n");
        return ExitFinished;
    }
    // Asked once for the whole list, which saves a failing systemctl call per schedule when no
    // manager is there.
    const bool reachable = userManagerReachable();
    std::printf("%-16s %-24s %-30s %s\n", "NAME", "CALENDAR", "NEXT RUN", "LAST RUN");
    for (const auto& name : names) {
        const std::string calendar = unitValue(readText(folder / unitName(name, "timer")), "OnCalendar");
        std::string next, output;
        if (reachable &&
            systemctl({"show", unitName(name, "timer"), "--property=NextElapseUSecRealtime", "--value"}, output))
            next = trimmed(output);
        // When the manager gives no time, for instance because it cannot be reached, the next time
        // is worked out from the calendar expression alone.
        if (next.empty() && checkCalendar(calendar, output) == 0) next = nextElapse(output);
        // The last run, from the store the schedule's runs use.
        std::string last = "-";
        const auto args = systemdUnquoted(unitValue(readText(folder / unitName(name, "service")), "ExecStart"));
        std::string storeLocation;
        // Runs on to the end without a break, so the last --store counts, as it does in
        // ParsedCommand::value. The bound leaves room for the value behind the option.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--store") storeLocation = args[i + 1];
        std::string error;
        store::OpenFailure failure;
        // A store that is missing or cannot be opened leaves "-" in the column, so one bad
        // schedule does not stop the list. ExistingOnly keeps listing from creating a store.
        if (!storeLocation.empty())
            if (auto runs = store::openStore(storeLocation, error, failure, store::OpenMode::ExistingOnly))
                for (const auto& run : runs->runs())
                    if (run.settings.schedule == name) {
                        // Stops at the first run that carries the schedule's name, so the column
                        // depends on runs() giving the newest run first.
                        last = "run " + std::to_string(run.id) + ", " + store::runStateName(run.state) + ", " +
                               localTimeText(run.startedMs, false);
                        break;
                    }
        std::printf("%-16s %-24s %-30s %s\n", name.c_str(), calendar.c_str(), next.empty() ? "-" : next.c_str(),
                    last.c_str());
    }
    return ExitFinished;
}

int removeSchedule(const std::string& name) {
    const fs::path folder = unitFolder();
    const fs::path service = folder / unitName(name, "service"), timer = folder / unitName(name, "timer");
    // The empty folder is tested first, because the two paths would then be bare file names in the
    // current folder. One file of the pair is enough to go on, so leftovers can be cleared too.
    if (folder.empty() || (!fs::exists(timer) && !fs::exists(service)))
        return fail(ExitUsage, "there is no schedule " + name + " (see schedule list)");
    std::string output;
    const bool reachable = userManagerReachable();
    // Done while the unit files still exist, since systemctl looks the unit up to disable it. The
    // result is not checked: the files are removed even if the timer was not enabled.
    if (reachable) systemctl({"disable", "--now", unitName(name, "timer")}, output);
    std::error_code ec;
    fs::remove(timer, ec);
    fs::remove(service, ec);
    // Makes the manager forget the units whose files are now gone. The runs already stored are not
    // touched.
    if (reachable) systemctl({"daemon-reload"}, output);
    std::printf("schedule %s removed\n", name.c_str());
    if (!reachable)
        std::printf("no user service manager is reachable from here; if the timer was enabled, run as this user:\n"
                    "  systemctl --user disable --now %s\n  systemctl --user daemon-reload\n",
                    unitName(name, "timer").c_str());
    return ExitFinished;
}

int runScheduleNow(const std::string& name) {
    const fs::path service = unitFolder() / unitName(name, "service");
    const std::string text = readText(service);
    if (text.empty()) return fail(ExitUsage, "there is no schedule " + name + " (see schedule list)");
    std::string output;
    if (userManagerReachable()) {
        // A oneshot service counts as starting until its command ends, so without --no-block this
        // call would wait for the whole collection.
        if (!systemctl({"start", "--no-block", unitName(name, "service")}, output))
            return fail(ExitFailed, "the service manager did not start it: " + trimmed(output));
        std::printf("schedule %s started; follow it with: journalctl --user -f -u %s\n", name.c_str(),
                    unitName(name, "service").c_str());
        return ExitFinished;
    }
    // Without a service manager the run happens here, as the service would
    // run it.
    const auto args = systemdUnquoted(unitValue(text, "ExecStart"));
    // Needs at least the program and its subcommand; a missing ExecStart= line gives an empty list
    // and ends here too.
    if (args.size() < 2) return fail(ExitUsage, service.string() + " has no ExecStart= line this program wrote");
    const std::string folder = systemdPathRead(unitValue(text, "WorkingDirectory"));
    // Entered before the run so that relative paths resolve as they do under the service. Without
    // a WorkingDirectory= line the run stays in the current folder.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0)
        return fail(ExitFailed, "cannot enter " + folder + ": " + std::strerror(errno));
    for (const auto& setting : systemdUnquoted(unitValue(text, "Environment"))) {
        // Splits at the first equals sign, so the value may hold more of them; an entry without a
        // name is skipped. The final 1 of setenv lets the unit's value replace the one in this
        // shell.
        const auto equals = setting.find('=');
        if (equals != std::string::npos && equals > 0)
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    // argv needs writable strings, so the arguments are copied here. The pointers aim into this
    // vector, which must not change until runCommandLine returns.
    std::vector<std::string> storage(args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    // The closing null pointer follows the convention for argv and is not part of the count passed
    // below.
    argv.push_back(nullptr);
    // The run happens inside this process, with the stored program path serving only as argv[0],
    // and its exit status becomes that of the schedule command.
    return runCommandLine(static_cast<int>(storage.size()), argv.data());
}

}  // namespace

int scheduleCommand(const ParsedCommand& command) {
    if (command.positionals.empty())
        return fail(ExitUsage, "schedule needs add, list, remove or run (see schedule --help)");
    const std::string& action = command.positionals.front();
    if (action == "list") {
        if (command.positionals.size() > 1) return fail(ExitUsage, "schedule list takes no name");
        return listSchedules(command);
    }
    if (action != "add" && action != "remove" && action != "run")
        return fail(ExitUsage, "schedule needs add, list, remove or run, not \"" + action + "\"");
    if (command.positionals.size() < 2) return fail(ExitUsage, "schedule " + action + " needs the schedule's NAME");
    const std::string& name = command.positionals[1];
    // Checked before the name is used in a path, for all three actions alike. A refused name may
    // hold control characters, so it is escaped for the message.
    if (!validName(name))
        return fail(ExitUsage, "a schedule's name is 1 to 64 letters, digits, \"-\" and \"_\", not \"" +
                                   terminalText(name) + "\"");
    // The timing options and the part behind "--" mean something to add only, so they are refused
    // here and not silently ignored.
    if (action != "add" &&
        (!command.rest.empty() || command.has("--every") || command.has("--at") || command.has("--randomize")))
        return fail(ExitUsage, "schedule " + action + " takes only the schedule's NAME");
    if (action == "add") return addSchedule(command, name);
    if (action == "remove") return removeSchedule(name);
    return runScheduleNow(name);
}

}  // namespace app
