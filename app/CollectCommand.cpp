// search-collector collect: the collection job without a window. The same
// job as the window's runs here behind a ConsoleView, on a browser the
// command starts (or one already running), with every page kept in the run
// store. See CommandLine.h for the options and exit statuses.

#include "app/CollectionJob.h"
#include "app/CommandLine.h"
#include "app/ConsoleView.h"
#include "app/EngineProfile.h"
#include "app/FileWrite.h"
#include "app/KeywordFile.h"
#include "app/LocalBrowser.h"
#include "app/Pacing.h"
#include "app/ResultExport.h"
#include "app/SearchSite.h"
#include "app/SharedBrowser.h"
#include "store/RunStore.h"
#include "support/Encoding.h"
#include "support/TerminationSignals.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace app {
namespace {

// How long a challenge may stay in a browser without a window.
constexpr int kHeadlessChallengeSeconds = 300;

// Reports on standard error and hands the status back unchanged, so a caller can print and leave
// in one return statement.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "search-collector: %s\n", message.c_str());
    return status;
}

// A whole number from `min` up, given to `option`; false with `error` saying
// what is wrong.
bool wholeNumber(const std::string& option, const std::string& text, int min, int& value, std::string& error) {
    const std::string what = "the option " + option + " needs a whole number from " + std::to_string(min) + " up";
    // At most nine digits are taken: 999999999 still fits an int, so the conversion below cannot
    // overflow. Leading zeros count too, so "0000000001" is refused.
    if (text.empty() || text.size() > 9) {
        error = what + ", not \"" + text + "\"";
        return false;
    }
    for (char c : text) {
        // Digits only: a sign, a space or a decimal point is refused, so "-1" fails here and not
        // at the minimum check.
        if (c < '0' || c > '9') {
            error = what + ", not \"" + text + "\"";
            return false;
        }
    }
    value = std::atoi(text.c_str());
    if (value < min) {
        error = what + ", not " + text;
        return false;
    }
    return true;
}

// Goes by the environment alone, without connecting to a display; a variable that is set but empty
// counts as absent.
bool displayPresent() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The DevTools port of a --browser-url address on this machine.
bool browserUrlPort(const std::string& url, int& port) {
    std::string rest = url;
    if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host;
    std::string portText;
    if (rest.rfind("[::1]:", 0) == 0) {
        host = "[::1]";
        portText = rest.substr(6);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    }
    if (host != "127.0.0.1" && host != "localhost") return false;
    std::string error;
    // wholeNumber checks only the lower bound, so the highest port is tested here: 70000 parses
    // but is refused. Its message is dropped, as the caller prints one that covers every way the
    // address can be wrong.
    return wholeNumber("--browser-url", portText, 1, port, error) && port <= 65535;
}

// The result can be empty; collectCommand refuses that before it opens the store.
std::string storeLocation(const ParsedCommand& command) {
    return command.has("--store") ? command.value("--store") : store::defaultStorePath();
}

}  // namespace

// Checks the options first, then opens the store, then gets a browser and runs the job, so a
// mistake in the options costs neither a store nor a browser process. Until the job exists, errors
// leave through fail; after that the outcome reported by the view decides the exit status.
int collectCommand(const ParsedCommand& command) {
    std::string error;
    const bool resume = command.has("--resume");
    if (resume && command.has("--keywords"))
        return fail(ExitUsage, "--resume continues a stored run with its own keywords: leave out --keywords");
    if (!resume && !command.has("--keywords"))
        return fail(ExitUsage, "collect needs --keywords FILE (or --resume to continue a stored run)");
    if (resume && (command.has("--pages") || command.has("--wait") || command.has("--engine")))
        return fail(ExitUsage, "--resume continues a run with its stored pages, wait and engine profile: "
                               "leave out --pages, --wait and --engine");
    if (command.has("--browser") && command.has("--browser-url"))
        return fail(ExitUsage, "give either --browser or --browser-url, not both");
    if (command.has("--headless") && command.has("--headed"))
        return fail(ExitUsage, "give either --headless or --headed, not both");

    // These values hold when the options are absent. The -1 cannot come from the option, whose
    // minimum is 0, so a negative time-out further down still means "not given".
    int pages = 10, wait = 5, challengeTimeout = -1;
    if (command.has("--pages") && !wholeNumber("--pages", command.value("--pages"), 1, pages, error))
        return fail(ExitUsage, error);
    if (command.has("--wait") && !wholeNumber("--wait", command.value("--wait"), 0, wait, error))
        return fail(ExitUsage, error);
    if (command.has("--challenge-timeout") &&
        !wholeNumber("--challenge-timeout", command.value("--challenge-timeout"), 0, challengeTimeout, error))
        return fail(ExitUsage, error);
    int jitter = 0, keywordWait = 0;
    if (command.has("--jitter") && !wholeNumber("--jitter", command.value("--jitter"), 0, jitter, error))
        return fail(ExitUsage, error);
    if (jitter > 100) return fail(ExitUsage, "the option --jitter takes a share from 0 to 100 %, not " + command.value("--jitter"));
    if (command.has("--keyword-wait") &&
        !wholeNumber("--keyword-wait", command.value("--keyword-wait"), 0, keywordWait, error))
        return fail(ExitUsage, error);
    // With --resume, --engine has already been refused, so the profile is still the built-in one
    // when it reaches the job.
    EngineProfile profile = builtInEngineProfile();
    if (command.has("--engine") && !loadEngineProfile(command.value("--engine"), profile, error))
        return fail(ExitUsage, error);

    const std::string out = command.value("--out");
    // The output path suggests the format; --format, when given, overrides it.
    ExportFormat format = exportFormatFor(out);
    if (command.has("--format")) {
        const auto named = exportFormatNamed(command.value("--format"));
        if (!named) return fail(ExitUsage, "--format takes csv or jsonl, not \"" + command.value("--format") + "\"");
        format = *named;
    }
    if (command.has("--out")) {
        int why = 0;
        // Tested before anything is collected, so that a bad path does not come to light only at
        // the end of a long run.
        if (!canWriteFile(out, why)) return fail(ExitUsage, "--out: cannot write " + out + ": " + std::strerror(why));
    }
    // 0 stands for no --browser-url: browserUrlPort accepts ports from 1 up, so a port above 0
    // later means that a running browser is to be used.
    int browserPort = 0;
    if (command.has("--browser-url") && !browserUrlPort(command.value("--browser-url"), browserPort))
        return fail(ExitUsage, "--browser-url takes the DevTools address of a browser on this machine, "
                               "http://127.0.0.1:PORT, not \"" + command.value("--browser-url") + "\"");

    std::string keywordBox;
    // On a resume keywordBox stays empty, and the job is started from the run's number instead.
    if (!resume && !readKeywordFile(command.value("--keywords"), keywordBox, error)) return fail(ExitUsage, error);

    // The store, and the run to continue.
    const std::string location = storeLocation(command);
    if (location.empty()) return fail(ExitUsage, "no place for the run store: set HOME or give --store PATH");
    std::unique_ptr<store::RunStore> runs = store::openStore(location, error);
    if (!runs) return fail(ExitUsage, error);
    std::int64_t resumeId = 0;
    if (resume) {
        const std::string given = command.value("--resume");
        // A number names the run; an empty value picks the latest unfinished one.
        if (!given.empty()) {
            resumeId = std::atoll(given.c_str());
        } else if (const auto latest = runs->latestUnfinishedRun()) {
            resumeId = *latest;
        } else {
            return fail(ExitUsage, "there is no unfinished run to resume in " + runs->location());
        }
        const auto info = runs->run(resumeId);
        if (!info) return fail(ExitUsage, "there is no run " + std::to_string(resumeId) + " in " + runs->location());
        if (info->state == store::RunState::Finished)
            return fail(ExitUsage, "run " + std::to_string(resumeId) + " is finished: nothing to resume");
        // The stored settings replace the defaults of 10 pages and 5 seconds, which are still in
        // place because --pages and --wait are refused together with --resume.
        pages = info->settings.pages;
        wait = info->settings.waitSeconds;
    }

    // An explicit option wins; without one the browser gets a window only if there is a display.
    // With --browser-url no browser is started, yet the value still sets the default challenge
    // time-out and goes to the view.
    const bool headless = command.has("--headless") || (!command.has("--headed") && !displayPresent());
    // Only a negative value is replaced, so an explicit 0 is kept: --headless alone gives 300,
    // --headed alone gives 0, and --headless with --challenge-timeout 0 gives 0.
    if (challengeTimeout < 0) challengeTimeout = headless ? kHeadlessChallengeSeconds : 0;
    const bool quiet = command.has("--quiet");

    // The browser.
    LocalBrowser local;
    SharedBrowser browser;
    if (browserPort > 0) {
        browser.setPort(browserPort);
        if (!browser.answers())
            return fail(ExitBrowser, "no browser answers at " + command.value("--browser-url"));
    } else {
        const std::string program = command.has("--browser") ? command.value("--browser") : findBrowser();
        if (program.empty())
            return fail(ExitBrowser, "no Chromium found (chromium, google-chrome): name one with --browser PATH");
        if (!local.start(program, headless, error)) return fail(ExitBrowser, error);
        // The job reaches the browser only through the SharedBrowser, so the port of the started
        // one has to be handed over before the job is made.
        browser.setPort(local.port());
    }

    ConsoleView::Settings settings;
    settings.keywordBox = keywordBox;
    settings.pages = pages;
    settings.waitSeconds = wait;
    settings.verbosity = quiet ? Verbosity::Quiet : Verbosity::Normal;
    settings.headless = headless;
    settings.challengeTimeoutSeconds = challengeTimeout;
    ConsoleView view(settings);
    // Empty until something decides the status. A failed export sets it before the switch; the
    // Finished case then leaves it alone, while the other cases overwrite it.
    std::optional<int> exitStatus;
    {
        // The job has a block of its own because its destructor waits for the run threads. They
        // use the view, the store and the browser, so all three are declared outside and outlive
        // it.
        CollectionJob job(view, browser);
        // All settings are made before the job starts, since a run works on its own thread and
        // could otherwise read them while they change.
        job.setStore(runs.get());
        job.challengeTimeoutSeconds = challengeTimeout;
        job.alert = nullptr;  // no sound from a terminal program
        job.setEngineProfile(profile);
        job.pacing = std::make_shared<Pacing>(jitter, keywordWait);
        job.unrecognisedFolder = unrecognisedFolderFor(runs->location());

        // SIGINT, SIGTERM and SIGHUP stop the run as "停止采集" does: the page
        // under way is committed whole or not at all, and the run can go on
        // later.
        std::atomic<bool> interrupted{false};
        // The flag is set before stopJob, so that when the view reports Stopped the switch below
        // already sees that a signal was the cause. The callback refers to interrupted and job, so
        // the watch has to end before this block does.
        support::watchTerminationSignals([&](int) {
            interrupted = true;
            job.stopJob();
        });
        if (resume) job.resumeJob(resumeId);
        else job.startJob();
        // The run's number, for the hints, once the run is in the store.
        for (int i = 0; i < 100 && job.currentRunId() == 0 && !view.outcome(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The wait above lasts at most 100 rounds of 20 ms, about two seconds, and ends early on a
        // run number or an outcome. The number can therefore still be 0, and then no hint is set.
        const std::int64_t runId = job.currentRunId();
        if (runId > 0) {
            // --store is repeated only if it was given, as the default place is found again
            // without it. For run 7 the hint is then "search-collector collect --resume 7".
            view.setResumeHint("search-collector collect --resume " + std::to_string(runId) +
                               (command.has("--store") ? " --store " + location : std::string()));
            if (!quiet)
                std::fprintf(stderr, "run %lld in %s\n", static_cast<long long>(runId), runs->location().c_str());
        }
        const RunOutcome outcome = view.waitForEnd();
        support::stopWatchingTerminationSignals();
        view.endLine();
        // Read again, because the number may still have been 0 when the short wait above gave up.
        const std::int64_t storedRun = job.currentRunId();
        const std::string resumeHint = "search-collector collect --resume " + std::to_string(storedRun) +
                                       (command.has("--store") ? " --store " + location : std::string());

        // The export comes before the outcome is looked at, so a run that was stopped or lost its
        // browser also leaves the rows it has stored so far. An empty text from writeExport means
        // success.
        if (command.has("--out") && storedRun > 0) {
            const std::string written = writeExport(out, runs->rows(storedRun), format);
            if (!written.empty()) {
                std::fprintf(stderr, "search-collector: %s\n", written.c_str());
                exitStatus = ExitFailed;
            }
        }
        switch (outcome) {
        case RunOutcome::Finished: {
            // The run may not be found; the row count is then shown as 0, and the unrecognised
            // pages come from the job's own counter.
            const auto info = runs->run(storedRun);
            if (!quiet)
                std::fprintf(stderr, "run %lld finished: %lld rows%s%s\n", static_cast<long long>(storedRun),
                             static_cast<long long>(info ? info->rows : 0), command.has("--out") ? " in " : "",
                             command.has("--out") ? out.c_str() : "");
            const int unrecognised = info ? info->unrecognisedPages : job.unrecognisedPages();
            if (unrecognised > 0) {
                std::fprintf(stderr,
                             "search-collector: the result pattern found nothing on %d page%s of the run: the site's "
                             "markup may have changed (their HTML is in %s)\n",
                             unrecognised, unrecognised == 1 ? "" : "s", job.unrecognisedFolder.c_str());
                // An earlier status stays: a failed export outranks unrecognised pages, and these
                // outrank a plain finish.
                if (!exitStatus) exitStatus = ExitUnrecognised;
            }
            if (!exitStatus) exitStatus = ExitFinished;
            break;
        }
        case RunOutcome::Stopped:
            // A stop counts as an interruption only if a signal set the flag; otherwise it ends as
            // a failure.
            if (interrupted) {
                if (!quiet) std::fprintf(stderr, "interrupted; continue with: %s\n", resumeHint.c_str());
                exitStatus = ExitInterrupted;
            } else {
                exitStatus = ExitFailed;
            }
            break;
        case RunOutcome::BrowserGone:
            std::fprintf(stderr, "search-collector: the browser went away; continue with: %s\n", resumeHint.c_str());
            exitStatus = ExitBrowser;
            break;
        case RunOutcome::NoBrowser:
            exitStatus = ExitBrowser;
            break;
        case RunOutcome::ChallengeTimeout:
            std::fprintf(stderr, "search-collector: stopped at a verification challenge; continue with: %s\n",
                         resumeHint.c_str());
            exitStatus = ExitChallenge;
            break;
        case RunOutcome::NoKeywords:
            exitStatus = ExitUsage;
            break;
        case RunOutcome::StoreFailed:
            exitStatus = ExitFailed;
            break;
        }
    }  // the job's threads end here
    // Comes after the block so that no run thread loses its browser midway. It is also reached
    // with --browser-url, where nothing was started through local.
    local.end();
    // Each case of the switch sets a status, so there is a value to return.
    return *exitStatus;
}

}  // namespace app
