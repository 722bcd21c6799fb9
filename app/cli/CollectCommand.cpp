// search-collector collect: the collection job without a window. The same
// job as the window's runs here behind a ConsoleView, on a browser the
// command starts (or one already running), with every page kept in the run
// store. See CommandLine.h for the options and exit statuses.

#include "app/cli/CommandLine.h"
#include "app/cli/ConsoleView.h"
#include "app/export/FileWrite.h"
#include "app/export/ResultExport.h"
#include "app/job/CollectionJob.h"
#include "app/job/ConfigFolder.h"
#include "app/job/EngineProfile.h"
#include "app/job/KeywordFile.h"
#include "app/job/NotifyConfig.h"
#include "app/job/Pacing.h"
#include "app/job/RankDigest.h"
#include "app/job/RunNotices.h"
#include "app/job/SearchSite.h"
#include "app/job/SharedBrowser.h"
#include "app/job/WorkerIdentity.h"
#include "app/launch/LocalBrowser.h"
#include "app/launch/ProcessTree.h"
#include "app/launch/ProxyList.h"
#include "browser/DevToolsHttp.h"
#include "store/PostgresAddress.h"
#include "store/RunStore.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"
#include "support/TerminationSignals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace app {

bool wholeNumber(const std::string& option, const std::string& text, int min, int& value, std::string& error) {
    const std::string what = "the option " + option + " needs a whole number from " + std::to_string(min) + " up";
    if (text.empty() || text.size() > 9) {
        error = what + ", not \"" + text + "\"";
        return false;
    }
    for (char c : text) {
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

namespace {

// How long a challenge may stay in a browser without a window.
constexpr int kHeadlessChallengeSeconds = 300;
// The most browsers one command starts.
constexpr int kMostBrowsers = 32;

// This machine's name, for messages read elsewhere.
std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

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
    return wholeNumber("--browser-url", portText, 1, port, error) && port <= 65535;
}

// The id of the browser answering DevTools on `port` (from its browser
// endpoint's address); empty when none answers.
std::string browserIdAt(int port) {
    support::JsonDoc version;
    if (!version.parse(browser::devToolsRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/json/version")))
        return {};
    const std::string endpoint = version.find_member("webSocketDebuggerUrl").get_string();
    const auto slash = endpoint.rfind('/');
    return slash == std::string::npos ? std::string() : endpoint.substr(slash + 1);
}

// How a run is worked on, from the options collect and work share.
struct RunOptions {
    int challengeTimeout = -1;
    int jitter = 0;
    int keywordWait = 0;
    bool headless = true;
    bool quiet = false;
    std::string out;
    ExportFormat format = ExportFormat::Csv;
    std::vector<int> browserPorts;  // of --browser-url, each a browser already running
    int browsers = 1;               // browsers to start (without --browser-url)
    int retries = -1;               // -1: the engine profile's
    std::vector<ProxyAssistantSettings> proxies;
    int recyclePages = 1000;           // a started browser is restarted after so many pages; 0: never
    int browserMemoryMB = 0;           // ... or above so much memory (PSS); 0: no limit
    NotifySetup notify;                // --notify and notify.json
    std::vector<ranks::Target> track;  // --track and notify.json's "track"
};

// Reads --notify and the options that go with it, and notify.json; false
// with `error`, which holds no secret.
bool readNotifyOptions(const ParsedCommand& command, NotifySetup& setup, std::string& error) {
    const std::vector<std::string> addresses = command.all("--notify");
    for (const char* option : {"--notify-format", "--notify-secret", "--notify-secret-file", "--notify-to"}) {
        if (command.has(option) && addresses.empty()) {
            error = std::string(option) + " goes with --notify";
            return false;
        }
    }
    if (command.has("--notify-secret") && command.has("--notify-secret-file")) {
        error = "give either --notify-secret or --notify-secret-file, not both";
        return false;
    }
    std::string secret = command.value("--notify-secret");
    if (command.has("--notify-secret-file") && !readSecretFile(command.value("--notify-secret-file"), secret, error))
        return false;
    if (secret.empty()) secret = notifySecretFromEnvironment();
    bool web = false;
    bool mail = false;
    for (const std::string& address : addresses) {
        const auto parts = notify::splitAddress(address);
        const bool isMail = parts && (parts->scheme == "smtp" || parts->scheme == "smtps");
        notify::TargetSettings settings;
        if (isMail) {
            settings.recipients = command.all("--notify-to");
            settings.password = mailPasswordFromEnvironment();
        } else {
            settings.format = command.value("--notify-format");
            settings.secret = secret;
        }
        notify::Target target;
        if (!notify::parseTarget(address, settings, target, error)) {
            error = "--notify: " + error;
            return false;
        }
        (isMail ? mail : web) = true;
        setup.targets.push_back(std::move(target));
    }
    if (command.has("--notify-to") && !mail) {
        error = "--notify-to names e-mail recipients: it goes with --notify smtp://... or smtps://...";
        return false;
    }
    if ((command.has("--notify-format") || command.has("--notify-secret") || command.has("--notify-secret-file")) &&
        !web) {
        error = "--notify-format and --notify-secret are for robots and webhooks (--notify https://...)";
        return false;
    }
    if (!readNotifyFile(setup, error)) return false;
    for (const std::string& t : command.all("--track")) setup.track.push_back(t);
    if (command.has("--notify-threshold") &&
        !wholeNumber("--notify-threshold", command.value("--notify-threshold"), 1, setup.threshold, error))
        return false;
    if ((command.has("--track") || command.has("--notify-threshold")) && setup.targets.empty()) {
        error = "--track and --notify-threshold say what a notification reports: they go with --notify (or targets "
                "in " +
                notifyFilePath() + ")";
        return false;
    }
    return true;
}

// Reads the options that say how to run; false after printing why (the exit
// status in `status`).
bool readRunOptions(const ParsedCommand& command, RunOptions& o, int& status) {
    std::string error;
    auto refuse = [&](int code, const std::string& message) {
        status = fail(code, message);
        return false;
    };
    if (command.has("--browser") && command.has("--browser-url"))
        return refuse(ExitUsage, "give either --browser or --browser-url, not both");
    if (command.has("--headless") && command.has("--headed"))
        return refuse(ExitUsage, "give either --headless or --headed, not both");
    if (command.has("--challenge-timeout") &&
        !wholeNumber("--challenge-timeout", command.value("--challenge-timeout"), 0, o.challengeTimeout, error))
        return refuse(ExitUsage, error);
    if (command.has("--jitter") && !wholeNumber("--jitter", command.value("--jitter"), 0, o.jitter, error))
        return refuse(ExitUsage, error);
    if (o.jitter > 100)
        return refuse(ExitUsage, "the option --jitter takes a share from 0 to 100 %, not " + command.value("--jitter"));
    if (command.has("--keyword-wait") &&
        !wholeNumber("--keyword-wait", command.value("--keyword-wait"), 0, o.keywordWait, error))
        return refuse(ExitUsage, error);
    if (command.has("--browsers") && !wholeNumber("--browsers", command.value("--browsers"), 1, o.browsers, error))
        return refuse(ExitUsage, error);
    if (command.has("--retries") && !wholeNumber("--retries", command.value("--retries"), 0, o.retries, error))
        return refuse(ExitUsage, error);
    if (o.retries > kMostRetries)
        return refuse(ExitUsage, "the option --retries takes at most " + std::to_string(kMostRetries) + ", not " +
                                     command.value("--retries"));
    if (o.browsers > kMostBrowsers)
        return refuse(ExitUsage, "the option --browsers takes at most " + std::to_string(kMostBrowsers) + ", not " +
                                     command.value("--browsers"));
    if (command.has("--browsers") && command.has("--browser-url"))
        return refuse(ExitUsage, "give either --browsers or --browser-url (once for each browser), not both");
    if (command.has("--proxies") && command.has("--browser-url"))
        return refuse(ExitUsage, "--proxies sets up the browsers the command starts: it cannot go with --browser-url");
    if (command.has("--proxies") && !readProxyFile(command.value("--proxies"), o.proxies, error))
        return refuse(ExitUsage, error);
    for (const char* option : {"--recycle-pages", "--browser-memory"})
        if (command.has(option) && command.has("--browser-url"))
            return refuse(ExitUsage, std::string(option) +
                                         " restarts the browsers the command starts: it cannot go with --browser-url");
    if (command.has("--recycle-pages") &&
        !wholeNumber("--recycle-pages", command.value("--recycle-pages"), 0, o.recyclePages, error))
        return refuse(ExitUsage, error);
    if (command.has("--browser-memory") &&
        !wholeNumber("--browser-memory", command.value("--browser-memory"), 1, o.browserMemoryMB, error))
        return refuse(ExitUsage, error);
    if (!readNotifyOptions(command, o.notify, error)) return refuse(ExitUsage, error);
    if (!parseTrackTargets(o.notify.track, o.track, error)) return refuse(ExitUsage, error);

    o.out = command.value("--out");
    o.format = exportFormatFor(o.out);
    if (command.has("--format")) {
        const auto named = exportFormatNamed(command.value("--format"));
        if (!named) return refuse(ExitUsage, "--format takes csv or jsonl, not \"" + command.value("--format") + "\"");
        o.format = *named;
    }
    if (command.has("--out")) {
        const std::string location = storeLocationOf(command);
        const std::string problem = outputProblem(o.out, store::isPostgresAddress(location) ? "" : location);
        if (!problem.empty()) return refuse(ExitUsage, "--out: " + problem);
    }
    std::vector<std::string> browserIds;
    for (const auto& url : command.all("--browser-url")) {
        int port = 0;
        if (!browserUrlPort(url, port))
            return refuse(ExitUsage, "--browser-url takes the DevTools address of a browser on this machine, "
                                     "http://127.0.0.1:PORT, not \"" +
                                         url + "\"");
        // One browser driven by two jobs would mix their pages: each
        // browser once, however its address is written.
        const std::string id = browserIdAt(port);
        for (std::size_t i = 0; i < o.browserPorts.size(); ++i)
            if (o.browserPorts[i] == port || (!id.empty() && browserIds[i] == id))
                return refuse(ExitUsage, "--browser-url " + url + " is a browser given before: each browser once");
        o.browserPorts.push_back(port);
        browserIds.push_back(id);
    }
    if (!o.browserPorts.empty()) o.browsers = static_cast<int>(o.browserPorts.size());
    o.headless = command.has("--headless") || (!command.has("--headed") && !displayPresent());
    if (o.challengeTimeout < 0) o.challengeTimeout = o.headless ? kHeadlessChallengeSeconds : 0;
    o.quiet = command.has("--quiet");
    return true;
}

// One browser of a run, with the job that drives it.
struct Worker {
    LocalBrowser local;
    SharedBrowser browser;
    std::unique_ptr<ConsoleView> view;
    std::unique_ptr<CollectionJob> job;
};

// The outcome of a run several jobs worked on: finished when the run is;
// otherwise the most telling way a job ended.
RunOutcome combinedOutcome(const std::vector<RunOutcome>& outcomes, std::optional<store::RunState> runState) {
    if (runState == store::RunState::Finished) return RunOutcome::Finished;
    if (runState == store::RunState::Incomplete) return RunOutcome::Incomplete;
    for (RunOutcome wanted :
         {RunOutcome::StoreFailed, RunOutcome::SiteDown, RunOutcome::ChallengeTimeout, RunOutcome::BrowserGone,
          RunOutcome::NoBrowser, RunOutcome::Stopped, RunOutcome::NoKeywords})
        for (RunOutcome o : outcomes)
            if (o == wanted) return o;
    return RunOutcome::Stopped;
}

// Whether the run's keywords are all done but for ones whose next page was
// not recognised (and nothing else is missing).
bool onlyUnrecognisedPagesMissing(store::RunStore& runs, const store::RunInfo& info) {
    if (info.failedPages > 0 || info.unrecognisedPages == 0) return false;
    const auto pages = runs.pages(info.id);
    for (const auto& k : runs.progress(info.id)) {
        if (k.done) continue;
        const bool unrecognised = std::any_of(pages.begin(), pages.end(), [&](const store::PageRecord& p) {
            return p.keywordNumber == k.number && p.page == k.lastPage + 1 &&
                   p.outcome == store::PageOutcome::Unrecognised;
        });
        if (!unrecognised) return false;
    }
    return true;
}

// What a run needs from the command that works on it.
struct RunPlan {
    std::int64_t runId = 0;  // the stored run to work on; 0: the job starts a new one
    std::string keywordBox;  // UTF-8, keywords joined by "\r\n", for a new run
    int pages = 10;
    int wait = 5;
    EngineProfile profile = builtInEngineProfile();
    bool joining = false;       // `work`: other workers may share the run
    std::string schedule;       // the schedule the new run belongs to; empty: none
    std::string resumeCommand;  // how to go on with the run, without its number
};

// The stored settings of a new run of the plan.
store::RunSettings newRunSettings(const RunPlan& plan) {
    store::RunSettings settings;
    settings.keywords = splitKeywords(plan.keywordBox);
    settings.pages = plan.pages;
    settings.waitSeconds = plan.wait;
    settings.siteRoot = searchSiteRoot();
    settings.schedule = plan.schedule;
    if (!(plan.profile == builtInEngineProfile())) settings.engineProfile = engineProfileJson(plan.profile);
    return settings;
}

// A signal came while the browsers started: they end (their profiles go),
// the run is stored as stopped (made first when no job has made it yet) and
// can go on as after any interruption; --out gets what the run holds.
int interruptedAtStart(const ParsedCommand& command, const RunOptions& o, store::RunStore& runs, const RunPlan& plan,
                       std::vector<std::unique_ptr<Worker>>& workers) {
    workers.clear();
    std::int64_t runId = plan.runId;
    if (runId == 0) {
        const auto id = runs.createRun(newRunSettings(plan));
        if (!id) return fail(ExitFailed, runs.lastError());
        runId = *id;
    }
    // A run other workers share goes on without this one.
    if (!plan.joining) {
        const auto info = runs.run(runId);
        if (info && info->state == store::RunState::Running) runs.setRunState(runId, store::RunState::Stopped);
        if (command.has("--out"))
            runs.setRunOutput(runId, o.out, o.format == ExportFormat::JsonLines ? "jsonl" : "csv");
    }
    int status = ExitInterrupted;
    if (!o.out.empty()) {
        const std::string written = writeExport(o.out, runs.rows(runId), o.format);
        if (!written.empty()) {
            std::fprintf(stderr, "search-collector: %s\n", written.c_str());
            status = ExitFailed;
        }
    }
    if (!o.quiet)
        std::fprintf(stderr, "interrupted; continue with: %s%lld\n", plan.resumeCommand.c_str(),
                     static_cast<long long>(runId));
    return status;
}

// Starts the browsers, works on the run with a job per browser until every
// keyword is done or the run stops, writes --out and says how it ended; the
// exit status.
int workOnRun(const ParsedCommand& command, const RunOptions& o, store::RunStore& runs, RunPlan plan) {
    const int count = o.browsers;
    // Notifications go out in the background; one that cannot be sent is
    // said on standard error and changes nothing of the run. They outlive
    // the jobs, which report challenges to them.
    // It is also noted on the run, once the run is in the store.
    std::atomic<std::int64_t> notedRun{plan.runId};
    RunNotices notices(o.notify.targets, [&runs, &notedRun](const std::string& error) {
        std::fprintf(stderr, "search-collector: notification not sent: %s\n", error.c_str());
        if (const std::int64_t id = notedRun.load(); id > 0) runs.addRunNote(id, "notification not sent: " + error);
    });
    const std::string resumeBase = plan.resumeCommand;
    // A browser that cannot be started or reached: the run does not go on.
    auto browserFailed = [&](const std::string& message) {
        const int status = fail(ExitBrowser, message);
        auto info = plan.runId > 0 ? runs.run(plan.runId) : std::nullopt;
        if (auto event = runEndEvent(RunOutcome::NoBrowser, info, resumeBase + std::to_string(plan.runId))) {
            if (!info) event->state = "stopped";
            notices.send(*event);
        }
        notices.flush();
        return status;
    };
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < count; ++i) workers.push_back(std::make_unique<Worker>());

    // SIGINT, SIGTERM and SIGHUP stop the run as "停止采集" does: the page
    // under way is committed whole or not at all, and the run can go on
    // later. The watch is in place before any browser starts, so that a
    // signal during the start ends the browsers and leaves the run stopped
    // too.
    std::atomic<bool> interrupted{false};
    std::mutex jobsMutex;  // whether the jobs have started, for the routine
    bool jobsStarted = false;
    support::watchTerminationSignals([&](int) {
        interrupted = true;
        std::lock_guard lock(jobsMutex);
        if (jobsStarted)
            for (auto& w : workers) w->job->stopJob();
    });
    struct Unwatch {
        ~Unwatch() { support::stopWatchingTerminationSignals(); }
    } unwatch;

    // The browsers, started side by side.
    std::string program;  // of the browsers the command starts
    if (!o.browserPorts.empty()) {
        for (int i = 0; i < count; ++i) {
            workers[static_cast<std::size_t>(i)]->browser.setPort(o.browserPorts[static_cast<std::size_t>(i)]);
            if (!workers[static_cast<std::size_t>(i)]->browser.answers())
                return browserFailed("no browser answers at http://127.0.0.1:" +
                                     std::to_string(o.browserPorts[static_cast<std::size_t>(i)]));
        }
    } else {
        program = command.has("--browser") ? command.value("--browser") : findBrowser();
        if (program.empty())
            return browserFailed("no Chromium found (chromium, google-chrome): name one with --browser PATH");
        if (!o.quiet && sharedMemoryTooSmall())
            std::fprintf(stderr,
                         "/dev/shm holds only %ld MiB: the browsers keep their shared memory in the temporary folder "
                         "(--disable-dev-shm-usage)\n",
                         sharedMemoryMiB());
        // Started from this thread (a browser ends with the thread that
        // started it), then awaited together.
        std::string error;
        for (auto& w : workers) {
            const std::size_t i = static_cast<std::size_t>(&w - &workers.front());
            if (!o.proxies.empty()) w->local.setProxy(o.proxies[i % o.proxies.size()]);
            if (interrupted) return interruptedAtStart(command, o, runs, plan, workers);
            if (!w->local.launch(program, o.headless, error)) return browserFailed(error);
        }
        for (auto& w : workers) {
            if (!w->local.waitReady(error, 30, &interrupted)) {
                if (interrupted) return interruptedAtStart(command, o, runs, plan, workers);
                return browserFailed(error);  // the others end with their workers
            }
            w->browser.setPipe(w->local.pipe());
        }
        if (!o.quiet && !o.proxies.empty())
            for (int i = 0; i < count; ++i)
                std::fprintf(stderr, "browser %d through %s\n", i + 1,
                             proxyText(o.proxies[static_cast<std::size_t>(i) % o.proxies.size()]).c_str());
    }

    // A job per browser, each behind a view of its own.
    const bool several = count > 1 || plan.joining;
    for (int i = 0; i < count; ++i) {
        Worker& w = *workers[static_cast<std::size_t>(i)];
        ConsoleView::Settings settings;
        settings.keywordBox = plan.keywordBox;
        settings.pages = plan.pages;
        settings.waitSeconds = plan.wait;
        settings.verbosity = o.quiet ? Verbosity::Quiet : Verbosity::Normal;
        settings.headless = o.headless;
        settings.challengeTimeoutSeconds = o.challengeTimeout;
        if (count > 1) settings.label = "browser " + std::to_string(i + 1);
        if (plan.runId > 0) settings.resumeHint = plan.resumeCommand + std::to_string(plan.runId);
        if (notices.active()) {
            // A challenge waits for a person: they hear which browser, on
            // which machine, and how long the run waits.
            settings.onChallenge = [&notices, &w, &o, &runs, i, count](int checks) {
                std::string browser =
                    "主机 " + hostName() + " 上的浏览器" + (count > 1 ? " " + std::to_string(i + 1) : "");
                if (!o.browserPorts.empty())
                    browser += "（DevTools 端口 " + std::to_string(o.browserPorts[static_cast<std::size_t>(i)]) + "）";
                else if (w.local.pid() > 0)
                    browser += "（进程 " + std::to_string(w.local.pid()) + "）";
                notices.challengeSeen(
                    checks, browser,
                    [&] {
                        notify::Event facts;
                        const std::int64_t id = w.job ? w.job->currentRunId() : 0;
                        if (const auto info = id > 0 ? runs.run(id) : std::nullopt) addRunFacts(facts, *info);
                        return facts;
                    },
                    o.challengeTimeout, o.headless);
            };
        }
        w.view = std::make_unique<ConsoleView>(settings);
        w.job = std::make_unique<CollectionJob>(*w.view, w.browser);
        CollectionJob& job = *w.job;
        job.setStore(&runs);
        if (count > 1) job.workerName += ":" + std::to_string(i + 1);
        job.ownsRunState = !several;
        job.challengeTimeoutSeconds = o.challengeTimeout;
        job.retries = o.retries;
        job.alert = nullptr;  // no sound from a terminal program
        job.setEngineProfile(plan.profile);
        job.pacing = std::make_shared<Pacing>(o.jitter, o.keywordWait);
        job.unrecognisedFolder = unrecognisedFolderFor(runs.location());
        if (!o.proxies.empty())
            job.redirectProxy = proxyAddressForFetch(o.proxies[static_cast<std::size_t>(i) % o.proxies.size()]);
        if (o.browserPorts.empty() && (o.recyclePages > 0 || o.browserMemoryMB > 0)) {
            // Long runs: a browser that has loaded many pages, or grown past
            // the memory limit, is ended between two keywords and started
            // afresh (same proxy, fresh profile). The job's thread starts it,
            // and it ends with that thread as the first ends with this one.
            job.beforeNextKeyword = [&w, &o, &interrupted, program, since = 0](int loaded) mutable {
                const int pages = loaded - since;
                const bool manyPages = o.recyclePages > 0 && pages >= o.recyclePages;
                const long memoryMB = o.browserMemoryMB > 0 ? processTreePssKb(w.local.pid()) / 1024 : 0;
                const bool large = o.browserMemoryMB > 0 && memoryMB > o.browserMemoryMB;
                if (!manyPages && !large) return true;
                w.view->note(
                    "the browser is started afresh after " +
                    (manyPages ? std::to_string(pages) + " pages" : std::to_string(memoryMB) + " MB of memory") +
                    ", with a new profile");
                since = loaded;
                std::string error;
                if (!w.local.launch(program, o.headless, error) || !w.local.waitReady(error, 30, &interrupted)) {
                    if (!interrupted) w.view->note("search-collector: " + error);
                    return false;
                }
                return w.browser.replaceBrowser(w.local.pipe()) > 0;
            };
        }
    }

    {
        std::lock_guard lock(jobsMutex);
        if (!interrupted) {
            for (auto& w : workers) {
                if (plan.runId > 0)
                    w->job->resumeJob(plan.runId);
                else
                    w->job->startJob();
            }
            jobsStarted = true;
        }
    }
    if (!jobsStarted) return interruptedAtStart(command, o, runs, plan, workers);
    // The run's number, for the hints, once the run is in the store.
    CollectionJob& first = *workers.front()->job;
    for (int i = 0; i < 100 && first.currentRunId() == 0 && !workers.front()->view->outcome(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t runId = plan.runId > 0 ? plan.runId : first.currentRunId();
    notedRun = runId;
    const std::string resumeHint = plan.resumeCommand + std::to_string(runId);
    // The run remembers where its rows go, so that a resume writes there too.
    if (runId > 0 && command.has("--out") && !plan.joining)
        runs.setRunOutput(runId, o.out, o.format == ExportFormat::JsonLines ? "jsonl" : "csv");
    if (runId > 0) {
        for (auto& w : workers) w->view->setResumeHint(resumeHint);
        if (!o.quiet)
            std::fprintf(stderr, "run %lld in %s%s\n", static_cast<long long>(runId), runs.location().c_str(),
                         count > 1 ? (" on " + std::to_string(count) + " browsers").c_str() : "");
    }
    std::vector<RunOutcome> outcomes;
    for (auto& w : workers) outcomes.push_back(w->view->waitForEnd());
    support::stopWatchingTerminationSignals();
    for (auto& w : workers) w->view->endLine();
    const std::int64_t storedRun = runId > 0 ? runId : first.currentRunId();
    notedRun = storedRun;

    std::optional<store::RunInfo> info = storedRun > 0 ? runs.run(storedRun) : std::nullopt;
    const std::optional<store::RunState> runState = info ? std::optional(info->state) : std::nullopt;
    // Every keyword visited: the run ended finished or incomplete.
    const bool runVisited = runState == store::RunState::Finished || runState == store::RunState::Incomplete;
    RunOutcome outcome = several ? combinedOutcome(outcomes, runState) : outcomes.front();
    if (interrupted && outcome != RunOutcome::Finished && outcome != RunOutcome::Incomplete)
        outcome = RunOutcome::Stopped;
    // Several jobs leave the run's state to the command: a run this machine
    // alone worked on is stopped; one shared with other workers goes on.
    if (several && !plan.joining && storedRun > 0 && !runVisited)
        runs.setRunState(storedRun,
                         outcome == RunOutcome::StoreFailed ? store::RunState::Failed : store::RunState::Stopped);

    if (auto event = notices.active() ? runEndEvent(outcome, info, resumeHint) : std::nullopt) {
        // Tracked targets: how they moved in this run, as a digest.
        if (!o.track.empty() && storedRun > 0) {
            event->ranksTracked = true;
            event->rankThreshold = o.notify.threshold;
            std::string why;
            if (!rankMoves(runs, storedRun, o.track, o.notify.threshold, event->ranks, why)) {
                event->ranksTracked = false;
                std::fprintf(stderr, "search-collector: the notification goes without the rank digest: %s\n",
                             why.c_str());
            }
        }
        notices.send(*event);
    }

    std::optional<int> exitStatus;
    if (!o.out.empty() && storedRun > 0) {
        const std::string written = writeExport(o.out, runs.rows(storedRun), o.format);
        if (!written.empty()) {
            std::fprintf(stderr, "search-collector: %s\n", written.c_str());
            exitStatus = ExitFailed;
        }
    }
    const std::string unrecognisedFolder = workers.front()->job->unrecognisedFolder;
    switch (outcome) {
    case RunOutcome::Finished:
        if (!o.quiet)
            std::fprintf(stderr, "run %lld finished: %lld rows%s%s\n", static_cast<long long>(storedRun),
                         static_cast<long long>(info ? info->rows : 0), o.out.empty() ? "" : " in ", o.out.c_str());
        if (!exitStatus) exitStatus = ExitFinished;
        break;
    case RunOutcome::Incomplete: {
        const int failed = info ? info->failedPages : first.failedPages();
        const int unrecognised = info ? info->unrecognisedPages : first.unrecognisedPages();
        auto pages = [](int n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); };
        std::string why;
        if (failed > 0) why = pages(failed) + " could not be read after every try";
        if (unrecognised > 0)
            why += (why.empty() ? "" : ", ") + pages(unrecognised) +
                   " had nothing the result pattern finds (the site's markup may have changed; their HTML is in " +
                   unrecognisedFolder + ")";
        std::fprintf(stderr, "search-collector: run %lld is incomplete: %s; continue with: %s\n",
                     static_cast<long long>(storedRun), why.c_str(), resumeHint.c_str());
        if (!o.quiet)
            std::fprintf(stderr, "run %lld incomplete: %lld rows%s%s\n", static_cast<long long>(storedRun),
                         static_cast<long long>(info ? info->rows : 0), o.out.empty() ? "" : " in ", o.out.c_str());
        if (!exitStatus) exitStatus = ExitIncomplete;
        break;
    }
    case RunOutcome::SiteDown:
        std::fprintf(stderr,
                     "search-collector: pages failed one after another: the site or the connection is down; the run "
                     "stopped; continue with: %s\n",
                     resumeHint.c_str());
        exitStatus = ExitBrowser;
        break;
    case RunOutcome::Stopped:
        if (interrupted) {
            if (!o.quiet) std::fprintf(stderr, "interrupted; continue with: %s\n", resumeHint.c_str());
            exitStatus = ExitInterrupted;
        } else {
            exitStatus = ExitFailed;
        }
        break;
    case RunOutcome::BrowserGone:
        std::fprintf(stderr, "search-collector: the browser went away; continue with: %s\n", resumeHint.c_str());
        exitStatus = ExitBrowser;
        break;
    case RunOutcome::NoBrowser: exitStatus = ExitBrowser; break;
    case RunOutcome::ChallengeTimeout:
        std::fprintf(stderr, "search-collector: stopped at a verification challenge; continue with: %s\n",
                     resumeHint.c_str());
        exitStatus = ExitChallenge;
        break;
    case RunOutcome::NoKeywords: exitStatus = ExitUsage; break;
    case RunOutcome::StoreFailed: exitStatus = ExitFailed; break;
    }
    workers.clear();  // the jobs' threads end, then the browsers
    notices.flush();
    return *exitStatus;
}

// " --store LOCATION" when the command named a store (its password left out).
std::string storeHint(const ParsedCommand& command, const store::RunStore& runs) {
    return command.has("--store") ? " --store " + runs.location() : std::string();
}

}  // namespace

namespace {

// collect for one schedule (see ScheduleCommand.cpp), or by hand when
// `schedule` is empty.
int collectRun(const ParsedCommand& command, const std::string& schedule) {
    std::string error;
    int status = ExitUsage;
    const bool resume = command.has("--resume");
    if (resume && command.has("--keywords"))
        return fail(ExitUsage, "--resume continues a stored run with its own keywords: leave out --keywords");
    if (!resume && !command.has("--keywords"))
        return fail(ExitUsage, "collect needs --keywords FILE (or --resume to continue a stored run)");
    if (resume && (command.has("--pages") || command.has("--wait")))
        return fail(ExitUsage, "--resume continues a run with its stored pages and wait: leave out --pages and --wait");
    if (resume && command.has("--no-work"))
        return fail(ExitUsage, "--no-work creates a run for workers to join: it cannot go with --resume");

    RunPlan plan;
    plan.schedule = schedule;
    if (command.has("--pages") && !wholeNumber("--pages", command.value("--pages"), 1, plan.pages, error))
        return fail(ExitUsage, error);
    if (command.has("--wait") && !wholeNumber("--wait", command.value("--wait"), 0, plan.wait, error))
        return fail(ExitUsage, error);
    if (command.has("--engine") && !loadEngineProfile(command.value("--engine"), plan.profile, error))
        return fail(ExitUsage, error);
    RunOptions options;
    if (!readRunOptions(command, options, status)) return status;
    int blankLines = 0;
    if (!resume && !readKeywordFile(command.value("--keywords"), plan.keywordBox, error, &blankLines))
        return fail(ExitUsage, error);
    if (blankLines > 0 && !options.quiet)
        std::fprintf(stderr, "%d blank line%s of the keyword file left out\n", blankLines, blankLines == 1 ? "" : "s");

    // The store, and the run to continue.
    std::unique_ptr<store::RunStore> runs = openCommandStore(command, status);
    if (!runs) return status;
    plan.resumeCommand = "search-collector collect" + storeHint(command, *runs) + " --resume ";
    if (resume) {
        const std::string given = command.value("--resume");
        if (!given.empty()) {
            int number = 0;
            if (!wholeNumber("--resume", given, 1, number, error)) return fail(ExitUsage, error);
            plan.runId = number;
        } else if (const auto latest = resumableRun(*runs)) {
            plan.runId = *latest;
        } else {
            return fail(ExitUsage, "there is no unfinished run to resume in " + runs->location());
        }
        const auto info = runs->run(plan.runId);
        if (!info) return fail(ExitUsage, "there is no run " + std::to_string(plan.runId) + " in " + runs->location());
        if (info->state == store::RunState::Finished)
            return fail(ExitUsage, "run " + std::to_string(plan.runId) + " is finished: nothing to resume");
        plan.pages = info->settings.pages;
        plan.wait = info->settings.waitSeconds;
        if (!command.has("--out") && !info->settings.output.empty()) {
            options.out = info->settings.output;
            const auto named = exportFormatNamed(info->settings.outputFormat);
            options.format = named ? *named : exportFormatFor(options.out);
            const std::string problem = outputProblem(
                options.out, store::isPostgresAddress(runs->location()) ? std::string() : storeLocationOf(command));
            if (!problem.empty())
                return fail(ExitUsage,
                            "the run writes its rows to " + options.out + ", but " + problem + "; give --out");
        }
        if (command.has("--engine")) {
            // A mended profile for pages the old one did not recognise; any
            // other missing page would be collected with a profile the run
            // did not begin with.
            if (!onlyUnrecognisedPagesMissing(*runs, *info))
                return fail(ExitUsage, "--engine goes with --resume only for a run whose only missing pages were not "
                                       "recognised; run " +
                                           std::to_string(plan.runId) + " has other pages to collect");
            if (!runs->setEngineProfile(plan.runId, plan.profile == builtInEngineProfile()
                                                        ? std::string()
                                                        : engineProfileJson(plan.profile)))
                return fail(ExitFailed, runs->lastError());
        }
    } else if (options.browsers > 1 || command.has("--no-work") || !plan.schedule.empty()) {
        // Several browsers (or other workers) share the run from its start:
        // it is made here as the job would make it, and each job joins it.
        // A schedule's run is made here too, to carry the schedule's name.
        const auto id = runs->createRun(newRunSettings(plan));
        if (!id) return fail(ExitFailed, runs->lastError());
        plan.runId = *id;
        if (command.has("--no-work")) {
            std::printf("%lld\n", static_cast<long long>(*id));
            if (!options.quiet)
                std::fprintf(stderr, "run %lld in %s: workers join it with search-collector work%s --run %lld\n",
                             static_cast<long long>(*id), runs->location().c_str(), storeHint(command, *runs).c_str(),
                             static_cast<long long>(*id));
            return ExitFinished;
        }
    }
    return workOnRun(command, options, *runs, plan);
}

// Holds the lock that keeps two runs of one schedule from overlapping: a
// file in the settings folder, locked for as long as the process lives.
// False when another process holds it.
bool lockSchedule(const std::string& name, std::string& error) {
    const std::string path = configFilePath("schedule-" + name + ".lock");
    if (path.empty()) {
        error = "no place for the schedule's lock: set HOME or XDG_CONFIG_HOME";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open, and locked, until the process ends
}

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

}  // namespace

int collectCommand(const ParsedCommand& command) {
    if (!command.has("--schedule")) return collectRun(command, {});
    const std::string name = command.value("--schedule");
    if (name.empty()) return fail(ExitUsage, "--schedule needs the schedule's name");
    if (command.has("--resume")) return fail(ExitUsage, "--schedule starts the schedule's runs: leave out --resume");
    std::string error;
    if (!lockSchedule(name, error)) {
        if (!error.empty()) return fail(ExitFailed, error);
        std::fprintf(stderr, "schedule %s is already running; this start ends\n", name.c_str());
        return ExitFinished;
    }
    // The schedule's previous run goes on first when it was cut short less
    // than a day ago: only its missing pages are collected.
    int status = ExitUsage;
    {
        auto runs = openCommandStore(command, status);
        if (!runs) return status;
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        for (const auto& run : runs->runs()) {
            if (run.settings.schedule != name) continue;
            const bool cutShort = run.state == store::RunState::Incomplete || run.state == store::RunState::Stopped;
            if (cutShort && now - run.startedMs < kDayMs) {
                ParsedCommand resume = command;
                for (const char* option :
                     {"--keywords", "--pages", "--wait", "--schedule", "--engine", "--out", "--format"})
                    resume.values.erase(option);
                resume.values.emplace("--resume", std::to_string(run.id));
                if (!command.has("--quiet"))
                    std::fprintf(stderr, "schedule %s: run %lld was %s; collecting its missing pages first\n",
                                 name.c_str(), static_cast<long long>(run.id), store::runStateName(run.state));
                runs.reset();
                const int resumed = collectRun(resume, {});
                if (resumed == ExitInterrupted) return resumed;
            }
            break;
        }
    }
    return collectRun(command, name);
}

int workCommand(const ParsedCommand& command) {
    std::string error;
    int status = ExitUsage;
    if (!command.has("--run")) return fail(ExitUsage, "work needs --run RUN, the run to join");
    int number = 0;
    if (!wholeNumber("--run", command.value("--run"), 1, number, error)) return fail(ExitUsage, error);
    RunOptions options;
    if (!readRunOptions(command, options, status)) return status;
    // A worker joins a run that exists: a mistyped store is not made.
    std::unique_ptr<store::RunStore> runs = openCommandStore(command, status, store::OpenMode::ExistingOnly);
    if (!runs) return status;

    RunPlan plan;
    plan.joining = true;
    plan.runId = number;
    plan.resumeCommand = "search-collector work" + storeHint(command, *runs) + " --run ";
    const auto info = plan.runId > 0 ? runs->run(plan.runId) : std::nullopt;
    if (!info) return fail(ExitUsage, "there is no run " + command.value("--run") + " in " + runs->location());
    plan.pages = info->settings.pages;
    plan.wait = info->settings.waitSeconds;
    if (info->state == store::RunState::Finished) {
        // Nothing left to collect; the output is written all the same.
        if (command.has("--out")) {
            const std::string written = writeExport(options.out, runs->rows(plan.runId), options.format);
            if (!written.empty()) return fail(ExitFailed, written);
        }
        if (!options.quiet) std::fprintf(stderr, "run %lld is finished\n", static_cast<long long>(plan.runId));
        return ExitFinished;
    }
    return workOnRun(command, options, *runs, plan);
}

}  // namespace app
