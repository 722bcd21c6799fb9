#include "app/job/CollectionJob.h"

#include "app/export/CsvExport.h"
#include "app/export/FileWrite.h"
#include "app/export/ResultExport.h"
#include "app/job/PageVerdict.h"
#include "app/job/SearchSite.h"
#include "app/job/WorkerIdentity.h"
#include "store/PostgresAddress.h"
#include "store/RunStore.h"
#include "store/TitleSet.h"
#include "support/Encoding.h"
#include "support/ThreadTasks.h"
#include "tools/HtmlToText.h"
#include "tools/RegexMatcher.h"
#include "tools/TextHelpers.h"
#include "tools/WebFetch.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace app {
namespace {

constexpr int kChallengePollMs = 1000;
constexpr int kAlertCheck = 5;
// A keyword is held by a lease renewed this often, lapsing after kLeaseMs.
constexpr std::int64_t kLeaseMs = 60000;
constexpr int kLeaseRenewSeconds = 10;
// While every keyword left is held by another worker, a claim is tried again
// this often.
constexpr int kClaimRetryMs = 2000;
// A page that could not be read is loaded again after these waits.
constexpr int kFirstRetryWaitSeconds = 5;
constexpr int kLaterRetryWaitSeconds = 15;
// Pages given up one after another that mean the site or the connection is
// down: the run stops.
constexpr int kFailedPagesInARow = 5;

// A redirect address as it is fetched: in program text (GBK, the bytes the
// fetch has always sent) when that holds every character of it, else UTF-8.
std::string fetchedForm(const std::string& utf8) {
    const std::string gbk = support::utf8ToGbk(utf8);
    return support::gbkToUtf8(gbk) == utf8 ? gbk : utf8;
}

// A link of the result page as an address: relative to the site root unless
// it is an address of its own.
std::string addressUnderRoot(const std::string& root, const std::string& link) {
    if (link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0) return link;
    return root + (link.rfind('/', 0) == 0 ? link.substr(1) : link);
}

}  // namespace

std::vector<std::string> splitKeywords(std::string_view text) {
    // "\r" and "\n" never occur as the second byte of a GBK character (those
    // run from 0x40 up), so a byte search cannot match across a character.
    std::vector<std::string> keywords;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            keywords.emplace_back(text.substr(start));
            break;
        }
        keywords.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    return keywords;
}

int boxNumber(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || !std::isfinite(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);  // truncates toward zero
}

std::string unrecognisedFolderFor(const std::string& storeLocation) {
    // A folder of each store's own, so that runs of two stores (their
    // numbers begin at 1 each) never take each other's pages: the store
    // file's name, or the server's address without its password.
    std::string file = storeLocation;
    std::string name = std::filesystem::path(file).filename().string();
    if (store::isPostgresAddress(storeLocation)) {
        file = store::defaultStorePath();
        name.clear();
        for (char c : store::withoutPassword(storeLocation))
            name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    }
    if (file.empty() || name.empty()) return {};
    return (std::filesystem::path(file).parent_path() / "unrecognised" / name).string();
}

CollectionJob::CollectionJob(JobView& view, SharedBrowser& browser)
    : workerName(processWorkerName()), m_view(view), m_browser(browser) {}

CollectionJob::~CollectionJob() {
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard lock(m_mutex);
        runs.swap(m_runs);
        m_current.reset();
    }
    for (auto& run : runs) {
        run->thread.request_stop();
        run->watchStop.request_stop();
    }
    runs.clear();  // joins each thread
}

bool CollectionJob::threadsRunning() const {
    std::lock_guard lock(m_mutex);
    for (const auto& run : m_runs)
        if (!run->finished) return true;
    return false;
}

std::int64_t CollectionJob::currentRunId() const {
    std::lock_guard lock(m_mutex);
    return m_current ? m_current->storedId.load() : 0;
}

RunOutcome CollectionJob::lastOutcome() const { return m_lastOutcome; }

void CollectionJob::startJob() { start(0); }

void CollectionJob::resumeJob(std::int64_t id) { start(id); }

void CollectionJob::start(std::int64_t resumeId) {
    // A start that reaches the job while a stop waits for its run would nest
    // a run inside the stop: it is ignored.
    if (m_stopping) return;
    m_view.setStartEnabled(false);
    auto run = std::make_shared<Run>();
    run->resumeId = resumeId;
    std::vector<std::shared_ptr<Run>> ended;
    {
        std::lock_guard lock(m_mutex);
        // Threads of earlier runs that have ended are joined outside the lock.
        for (auto it = m_runs.begin(); it != m_runs.end();) {
            if ((*it)->finished) {
                ended.push_back(std::move(*it));
                it = m_runs.erase(it);
            } else {
                ++it;
            }
        }
        m_runs.push_back(run);
        m_current = run;
        Run* r = run.get();
        run->thread = support::startThread([this, r] {
            runJob(*r);
            r->watchStop.request_stop();
            r->finished = true;
        });
    }
    ended.clear();
}

void CollectionJob::stopJob() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(m_mutex);
        run = m_current;
    }
    if (run) {
        run->thread.request_stop();
        // Wait for the step the run may be in to end; it sees the stop after.
        m_stopping = true;
        while (!run->gate.try_lock()) {
            m_view.pumpPendingCalls();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!run->ended) {
            endRun(*run, RunOutcome::Stopped, "运行状态：任务停止");
            run->gate.unlock();
            m_stopping = false;
            return;
        }
        run->gate.unlock();
        m_stopping = false;
    }
    // No run going: only the status and the button.
    m_view.setStatusText("运行状态：任务停止");
    m_view.setStartEnabled(true);
}

void CollectionJob::endRun(Run& run, RunOutcome outcome, const std::string& status) {
    if (run.ended.exchange(true)) return;
    run.thread.request_stop();
    run.watchStop.request_stop();
    if (m_store && run.storedId > 0) {
        const int held = run.heldKeyword.exchange(0);
        if (held > 0) m_store->releaseKeyword(run.storedId, held, workerName);
        // A run whose keywords have all been visited ends finished or
        // incomplete, whoever ends it. A stopped worker leaves a run that
        // other workers are collecting as it is.
        const bool visited = outcome == RunOutcome::Finished || outcome == RunOutcome::Incomplete;
        const bool othersAtWork = !visited && othersAreCollecting(*m_store, run.storedId, workerName);
        if ((ownsRunState && !othersAtWork) || visited)
            m_store->setRunState(run.storedId, outcome == RunOutcome::Finished      ? store::RunState::Finished
                                               : outcome == RunOutcome::Incomplete  ? store::RunState::Incomplete
                                               : outcome == RunOutcome::StoreFailed ? store::RunState::Failed
                                                                                    : store::RunState::Stopped);
    }
    m_lastOutcome = outcome;
    // A stop says so first and then gives the button back; a run that ends
    // by itself gives the button back and then says how it ended.
    if (outcome == RunOutcome::Stopped) {
        m_view.setStatusText(status);
        m_view.setStartEnabled(true);
    } else {
        m_view.setStartEnabled(true);
        m_view.setStatusText(status);
    }
    m_view.runEnded(outcome);
}

void CollectionJob::watchRun(Run& run) {
    // Once a second: does the browser still have a page? Every ten seconds:
    // renew the lease of the keyword the run holds.
    const support::StopTokenScope scope(run.watchStop.get_token());
    int silentSeconds = 0;
    for (int second = 1;; ++second) {
        if (!support::waitPumping(1000)) return;
        silentSeconds = m_browser.pageTargets() > 0 ? 0 : silentSeconds + 1;
        if (silentSeconds >= browserGoneSeconds) {
            run.thread.request_stop();
            std::lock_guard gate(run.gate);
            endRun(run, RunOutcome::BrowserGone, "运行状态：浏览器已关闭，任务停止，可在设置菜单中继续上次采集");
            return;
        }
        if (m_store && second % kLeaseRenewSeconds == 0) {
            if (const int held = run.heldKeyword.load(); held > 0 && run.storedId > 0)
                m_store->renewLease(run.storedId, held, workerName, kLeaseMs);
        }
    }
}

void CollectionJob::runJob(Run& run) {
    const std::stop_token stop = support::currentStopToken();
    // A visible step: happens only while the run has not been stopped.
    auto visible = [&](auto&& step) {
        std::lock_guard lock(run.gate);
        if (stop.stop_requested() || run.ended) return false;
        step();
        return true;
    };
    auto stopped = [&] { return stop.stop_requested(); };
    auto finish = [&](RunOutcome outcome, const std::string& status) {
        std::lock_guard lock(run.gate);
        if (!run.ended && !stop.stop_requested()) endRun(run, outcome, status);
    };

    tools::RegexMatcher matcher(tools::RegexText::Utf8);
    // Titles shown so far, compared as the list shows them; compact, as a
    // long run holds every title it collected.
    store::TitleSet seenTitles;
    const bool resuming = run.resumeId > 0;
    EngineProfile profile = m_profile;

    std::vector<std::string> keywords;  // UTF-8
    std::string root = searchSiteRoot();
    std::optional<store::RunInfo> stored;
    if (resuming) {
        if (!m_store || !(stored = m_store->run(run.resumeId))) {
            const std::string why = m_store ? m_store->lastError() : std::string("no run store");
            if (!stopped()) m_view.messageBox(why, "", MessageBoxOk | MessageBoxErrorIcon);
            finish(RunOutcome::StoreFailed, "运行状态：无法读取采集记录，任务停止");
            return;
        }
        keywords = stored->settings.keywords;
        if (isUsableSiteRoot(stored->settings.siteRoot)) root = stored->settings.siteRoot;
        // The profile the run was started with, so that it goes on as it began.
        std::string why;
        if (!stored->settings.engineProfile.empty() &&
            !parseEngineProfile(stored->settings.engineProfile, profile, why)) {
            if (!stopped())
                m_view.messageBox("the run's engine profile: " + why, "", MessageBoxOk | MessageBoxErrorIcon);
            finish(RunOutcome::StoreFailed, "运行状态：无法读取采集记录，任务停止");
            return;
        }
        if (stored->settings.engineProfile.empty()) profile = builtInEngineProfile();
    } else if (m_view.keywordText().empty()) {
        visible([&] {
            m_lastOutcome = RunOutcome::NoKeywords;
            run.ended = true;
            m_view.setStartEnabled(true);
            m_view.setStatusText("运行状态：请输入关键词再开始采集！");
            m_view.runEnded(RunOutcome::NoKeywords);
        });
        return;
    }

    // Without a browser nothing starts, and the rows of the run before stay
    // in the list (they may not have been exported yet).
    if (m_browser.listPages() == 0) {
        if (stopped()) return;
        // The box is modal; it stays outside the gate so that a stop is not
        // held up by it. What follows it is gated again.
        m_view.messageBox("请点击打开浏览器按钮，再重试！", "", MessageBoxOk | MessageBoxErrorIcon);
        visible([&] {
            m_lastOutcome = RunOutcome::NoBrowser;
            run.ended = true;
            m_view.setStartEnabled(true);
            m_view.runEnded(RunOutcome::NoBrowser);
        });
        return;
    }
    // A resumed run's rows are in the view already.
    if (!resuming && !visible([&] { m_view.clearRows(); })) return;
    if (!resuming) keywords = splitKeywords(m_view.keywordText());

    // The run in the store: a new one, or the stored one running again with
    // its titles and rows so far.
    int rowsSoFar = 0;
    int keywordsDone = 0;
    auto storeFailed = [&] {
        const std::string why = m_store->lastError();
        bool shown = false;
        {
            std::lock_guard lock(run.gate);
            if (!run.ended && !stopped()) {
                endRun(run, RunOutcome::StoreFailed, "运行状态：无法保存采集结果，任务停止");
                shown = true;
            }
        }
        // Modal: outside the gate, so that a stop is not held up by it.
        if (shown) m_view.messageBox(why, "", MessageBoxOk | MessageBoxErrorIcon);
    };
    if (m_store) {
        bool ok = false;
        if (resuming) {
            run.storedId = run.resumeId;
            ok = m_store->setRunState(run.resumeId, store::RunState::Running);
            for (const auto& row : m_store->rows(run.resumeId)) seenTitles.insert(row.title);
            rowsSoFar = static_cast<int>(seenTitles.size());
            for (const auto& k : m_store->progress(run.resumeId)) keywordsDone += k.done;
        } else {
            store::RunSettings settings;
            settings.keywords = keywords;
            settings.pages = boxNumber(m_view.pageCountText());
            settings.waitSeconds = boxNumber(m_view.pageWaitText());
            settings.siteRoot = root;
            if (!(profile == builtInEngineProfile())) settings.engineProfile = engineProfileJson(profile);
            if (const auto id = m_store->createRun(settings)) {
                run.storedId = *id;
                ok = true;
            }
        }
        if (!ok) {
            storeFailed();
            return;
        }
    }
    run.watcher = std::jthread([this, &run] { watchRun(run); });

    // Each page operation looks the first page up afresh: the launch may
    // refresh the list meanwhile.
    auto onPage = [&](auto&& operation) {
        std::optional<browser::PageSession> page = m_browser.firstPage();
        if (!page) return false;
        return static_cast<bool>(operation(*page));
    };
    // Waits for the page's load: asks whether it is complete each time the
    // browser reports a frame that stopped loading, and at the profile's
    // interval besides, should such a report be missed; ends at once when
    // the page's renderer has crashed, and after the profile's page time-out.
    auto waitForLoad = [&]() -> LoadEnd {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(profile.pageTimeoutMs);
        // How often the session's own record of load events is looked at:
        // a local read, no request to the browser.
        constexpr long long kEventLookMs = 10;
        std::optional<unsigned> seenProgress;
        auto nextAsk = Clock::now();
        for (;;) {
            if (stopped()) return LoadEnd::Stopped;
            std::optional<browser::PageSession> page = m_browser.firstPage();
            if (page && page->hasCrashed()) return LoadEnd::Crashed;
            const unsigned progress = page ? page->loadProgress() : 0;
            if (page && (progress != seenProgress || Clock::now() >= nextAsk)) {
                seenProgress = progress;
                nextAsk = Clock::now() + std::chrono::milliseconds(profile.loadPollMs);
                if (page->isLoadComplete()) return stopped() ? LoadEnd::Stopped : LoadEnd::Loaded;
            }
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return LoadEnd::TimedOut;
            if (!support::waitPumping(std::min(kEventLookMs, left))) return LoadEnd::Stopped;
        }
    };
    auto readHtml = [&] {
        std::string html;
        onPage([&](browser::PageSession& page) {
            html = page.getHtmlUtf8();
            return true;
        });
        return html;
    };
    // What the page is after a load that ended so; its HTML in `html`, its
    // address in `address`.
    auto judge = [&](LoadEnd load, std::string& html, std::string& address) {
        html.clear();
        address.clear();
        browser::DocumentState state;
        if (load == LoadEnd::Loaded) {
            const bool there = onPage([&](browser::PageSession& page) {
                if (page.hasCrashed()) return false;
                state = page.documentState();
                if (state.answered && !state.isErrorPage()) html = page.getHtmlUtf8();
                return true;
            });
            if (!there) load = LoadEnd::Crashed;
        }
        address = state.url;
        return judgeLoadedPage(load, state, html, profile.challengeMarker);
    };
    auto navigateTo = [&](const std::string& address) {
        const std::string script = navigationScript(address);
        return visible([&] { onPage([&](browser::PageSession& page) { return page.evaluate(script); }); });
    };
    // Scripts go to the page as program text (GBK).
    const std::string nextPageScript = support::utf8ToGbk(profile.nextPageScript);
    auto clickNext = [&] {
        return visible([&] { onPage([&](browser::PageSession& page) { return page.evaluate(nextPageScript); }); });
    };
    // Loads the keyword's result page `page` from its search address,
    // clicking through the pages before it; false when the run is over.
    auto openFromSearch = [&](const std::string& keyword, int page, LoadEnd& load) {
        if (!navigateTo(searchAddressFor(profile, root, keyword))) return false;
        load = waitForLoad();
        if (load == LoadEnd::Stopped || !support::waitPumping(profile.settleMs)) return false;
        for (int j = 1; j < page && load == LoadEnd::Loaded; ++j) {
            if (!clickNext()) return false;
            load = waitForLoad();
            if (load == LoadEnd::Stopped || !support::waitPumping(profile.settleMs)) return false;
        }
        return true;
    };
    // Loads result page `page` again for another try: the address the next
    // click led to when the page was reached by one (`previousAddress` is
    // the page the click was made on: a click whose navigation never took
    // place left that one in place), otherwise the search address and the
    // clicks again. A crashed tab is replaced by a new one first. False when
    // the run is over.
    auto reloadPage = [&](const std::string& keyword, int page, const std::string& previousAddress, LoadEnd& load) {
        std::string address;
        if (!previousAddress.empty()) {
            onPage([&](browser::PageSession& p) {
                address = p.navigationEntryUrl();
                return true;
            });
        }
        if ((address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) || address == previousAddress)
            address.clear();
        std::optional<browser::PageSession> current = m_browser.firstPage();
        if (!current || current->hasCrashed()) {
            if (current && !m_browser.replacePage(*current)) m_browser.listPages();
            if (!current) m_browser.listPages();
        }
        if (address.empty()) return openFromSearch(keyword, page, load);
        if (!navigateTo(address)) return false;
        load = waitForLoad();
        return load != LoadEnd::Stopped && support::waitPumping(profile.settleMs);
    };
    // Commits a page (its rows and the mark that it is done) as one visible
    // step; false when the run is over.
    auto commit = [&](int keywordNumber, int page, const std::vector<store::PageRow>& rows, bool keywordDone,
                      int tries) {
        if (!m_store) return !stopped();
        bool ok = true;
        if (!visible([&] { ok = m_store->commitPage(run.storedId, keywordNumber, page, rows, keywordDone, tries); }))
            return false;
        if (!ok) {
            storeFailed();
            return false;
        }
        return true;
    };
    // Records a page that was not collected, leaving its keyword incomplete
    // (and giving up the keyword's lease); false when the run is over.
    auto recordMissing = [&](int keywordNumber, int page, store::PageOutcome outcome, const PageVerdict& verdict,
                             int tries) {
        if (!m_store || run.storedId <= 0) return !stopped();
        bool ok = true;
        if (!visible([&] {
                ok = m_store->recordPageOutcome(run.storedId, keywordNumber, page, outcome, verdict.reason,
                                                verdict.detail, tries);
            }))
            return false;
        if (!ok) {
            storeFailed();
            return false;
        }
        if (run.heldKeyword.exchange(0) == keywordNumber)
            m_store->releaseKeyword(run.storedId, keywordNumber, workerName);
        return true;
    };

    const std::string count = std::to_string(keywords.size());
    const std::string& marker = profile.challengeMarker;
    const int retriesAllowed = retries >= 0 ? retries : profile.retries;
    int failedInARow = 0;  // pages given up one after another
    // Pages of this session not collected (a stored run counts every session).
    int failedPages = 0, unrecognisedPages = 0;
    // Keeps a page the result pattern found nothing on, for the user to see
    // what the site sends now.
    auto recordUnrecognised = [&](int keywordNumber, int page, const std::string& html, int tries) {
        ++unrecognisedPages;
        std::string saved;
        if (!unrecognisedFolder.empty()) {
            const std::string name = std::to_string(run.storedId.load()) + "-" + std::to_string(keywordNumber) + "-" +
                                     std::to_string(page) + ".html";
            std::error_code ec;
            std::filesystem::create_directories(unrecognisedFolder, ec);
            const std::string path = (std::filesystem::path(unrecognisedFolder) / name).string();
            if (writeFileAtomically(path, html).error == 0) saved = path;
        }
        if (!recordMissing(keywordNumber, page, store::PageOutcome::Unrecognised, {}, tries)) return false;
        return visible([&] { m_view.pageUnrecognised(keywordNumber, page, saved); });
    };
    // Waits while the page shows a verification challenge, until the user
    // has solved it; false when the run is over.
    auto waitOutChallenge = [&] {
        int checks = 0;
        const auto challengeStart = std::chrono::steady_clock::now();
        for (std::string html = readHtml(); html.find(marker) != std::string::npos;) {
            html = readHtml();
            ++checks;
            if (checks == kAlertCheck && !visible([&] {
                    if (alert) alert();
                }))
                return false;
            if (!visible([&] {
                    m_view.setStatusText("运行状态：出现验证码，请在网页中手动输入验证码！");
                    m_view.challengeSeen(checks);
                }))
                return false;
            if (challengeTimeoutSeconds > 0 &&
                std::chrono::steady_clock::now() - challengeStart >= std::chrono::seconds(challengeTimeoutSeconds)) {
                finish(RunOutcome::ChallengeTimeout, "运行状态：验证码等待超时，任务停止，可在设置菜单中继续上次采集");
                return false;
            }
            if (!support::waitPumping(kChallengePollMs)) return false;
        }
        if (stopped()) return false;
        if (checks > 0 && pacing) pacing->challengeSolved();
        return true;
    };
    bool firstKeyword = true;
    int pagesLoaded = 0;  // result pages read, tries again included

    // Collects keyword i (1-based) from page `firstPage` on; false when the
    // run is over. A page that fails after its retries, or that is not
    // recognised, leaves the keyword incomplete: the run goes on with the
    // next one.
    auto collectKeyword = [&](int i, int firstPage) {
        const std::string& keyword = keywords[static_cast<std::size_t>(i - 1)];
        // Keywords may be apart by a wait of their own.
        if (!firstKeyword && pacing && pacing->keywordWait().count() > 0 &&
            !support::waitPumping(pacing->keywordWait().count()))
            return false;
        if (!firstKeyword && beforeNextKeyword && !beforeNextKeyword(pagesLoaded)) {
            finish(RunOutcome::BrowserGone, "运行状态：浏览器已关闭，任务停止，可在设置菜单中继续上次采集");
            return false;
        }
        firstKeyword = false;
        if (!navigateTo(searchAddressFor(profile, root, keyword))) return false;
        LoadEnd load = waitForLoad();
        if (load == LoadEnd::Stopped || !support::waitPumping(profile.settleMs)) return false;

        const int pagesToRead = boxNumber(m_view.pageCountText());
        if (pagesToRead <= 0 || firstPage > pagesToRead) {
            if (!commit(i, 0, {}, true, 0)) return false;
            ++keywordsDone;
            return true;
        }
        // Pages committed before are passed by clicking through them.
        for (int j = 1; j < firstPage && load == LoadEnd::Loaded; ++j) {
            if (!clickNext()) return false;
            load = waitForLoad();
            if (load == LoadEnd::Stopped || !support::waitPumping(profile.settleMs)) return false;
        }
        std::string previousAddress;  // of the page read before this one, in this session
        for (int j = firstPage; j <= pagesToRead; ++j) {
            const PageProgress progress{i, static_cast<int>(keywords.size()), keyword, j, keywordsDone, rowsSoFar};
            const std::string status = "运行状态：共" + count + "个关键词，正在采集第" + std::to_string(i) +
                                       "个关键词：" + keyword + "，第" + std::to_string(j) + "页，请稍后......";
            if (!visible([&] {
                    m_view.setStatusText(status);
                    m_view.pageStarted(progress);
                }))
                return false;

            // The page as loaded: a challenge waits for the user, a page that
            // could not be read is loaded again after a back-off.
            int tries = 1;
            std::string html, pageAddress;
            PageVerdict verdict;
            for (;;) {
                verdict = judge(load, html, pageAddress);
                ++pagesLoaded;
                if (stopped()) return false;
                if (verdict.kind == PageVerdict::Readable) break;
                if (verdict.kind == PageVerdict::Challenge) {
                    if (!waitOutChallenge()) return false;
                    // What the challenge gives way to loads before it is read.
                    load = waitForLoad();
                    if (load == LoadEnd::Stopped || !support::waitPumping(profile.settleMs)) return false;
                    continue;
                }
                if (tries > retriesAllowed) break;
                const int retry = tries;
                const int waitSeconds = retry == 1 ? kFirstRetryWaitSeconds : kLaterRetryWaitSeconds;
                if (!visible([&] {
                        m_view.setStatusText("运行状态：第" + std::to_string(i) + "个关键词：" + keyword + "，第" +
                                             std::to_string(j) + "页无法打开（" + verdict.reason + "），" +
                                             std::to_string(waitSeconds) + "秒后第" + std::to_string(retry) +
                                             "次重试（共" + std::to_string(retriesAllowed) + "次）");
                        m_view.pageRetry(progress, verdict.reason, retry, retriesAllowed, waitSeconds);
                    }))
                    return false;
                if (!support::waitPumping(waitSeconds * 1000LL)) return false;
                if (!reloadPage(keyword, j, previousAddress, load)) return false;
                ++tries;
            }
            if (verdict.kind == PageVerdict::Failed) {
                ++failedPages;
                if (!recordMissing(i, j, store::PageOutcome::Failed, verdict, tries)) return false;
                if (!visible([&] { m_view.pageFailed(progress, verdict.reason, verdict.detail); })) return false;
                if (++failedInARow >= kFailedPagesInARow) {
                    finish(RunOutcome::SiteDown, "运行状态：连续" + std::to_string(kFailedPagesInARow) +
                                                     "页无法打开，任务停止，可在设置菜单中继续上次采集");
                    return false;
                }
                return true;  // on with the next keyword
            }
            failedInARow = 0;

            matcher.execute(profile.resultPattern, html);
            const int matches = matcher.matchCount();
            switch (outcomeOfMatches(matches, html, profile.noResultsMarker, keyword.empty())) {
            case store::PageOutcome::Unrecognised:
                // The site's markup may have changed: the keyword waits for a
                // resume, perhaps with a mended profile.
                return recordUnrecognised(i, j, html, tries);
            case store::PageOutcome::NoResults:
                if (!commit(i, j, {}, true, tries)) return false;
                ++keywordsDone;
                return true;
            case store::PageOutcome::Results:
            case store::PageOutcome::Failed: break;
            }

            // The page's titles and links in order, as the page has them; its
            // redirect links are resolved all at once. A redirect link is
            // fetched with its commas full-width, as the list shows it.
            std::vector<std::string> titles, links, addresses, redirects;
            std::vector<int> redirected;  // result index of each redirect
            std::vector<bool> resolved(static_cast<std::size_t>(matches), false);
            for (int k = 1; k <= matches; ++k) {
                titles.push_back(tools::htmlToTextUtf8(matcher.subMatch(k, profile.titleGroup)));
                // The link is an attribute value: "&amp;" stands for "&".
                std::string link = tools::attributeValueTextUtf8(matcher.subMatch(k, profile.linkGroup));
                std::string address = addressUnderRoot(root, link);
                if (link.compare(0, profile.redirectPrefix.size(), profile.redirectPrefix) == 0) {
                    redirected.push_back(k - 1);
                    redirects.push_back(fetchedForm(addressUnderRoot(root, tableText(link))));
                } else {
                    address = link;
                }
                links.push_back(std::move(link));
                addresses.push_back(std::move(address));
            }
            if (!redirects.empty()) {
                tools::FetchOptions options;
                options.timeoutSeconds = redirectTimeoutSeconds;
                options.proxy = redirectProxy;
                const std::vector<std::string> bodies = tools::fetchAll(redirects, options, redirectConcurrency);
                if (stopped()) return false;
                for (std::size_t r = 0; r < redirects.size(); ++r) {
                    const std::string target = support::utf8FromUtf8OrGbk(
                        tools::textBetween(bodies[r], profile.redirectTargetBefore, profile.redirectTargetAfter));
                    if (target.empty()) continue;
                    const auto k = static_cast<std::size_t>(redirected[r]);
                    addresses[k] = target;
                    resolved[k] = true;
                }
            }

            std::vector<store::PageRow> pageRows;
            for (int k = 1; k <= matches; ++k) {
                const auto at = static_cast<std::size_t>(k - 1);
                const std::string& title = titles[at];
                if (title.empty()) continue;
                pageRows.push_back({k, title, addresses[at], resolved[at]});
                // The list shows the row as it always has: commas full-width
                // but in an address a redirect page named (and an unresolved
                // redirect shows the address it was fetched at).
                const std::string shownTitle = tableText(title);
                if (!seenTitles.insert(title)) continue;
                const std::string shownAddress = resolved[at] ? addresses[at] : tableText(addresses[at]);
                if (!visible([&] {
                        const int row = m_view.addRow();
                        m_view.setCell(row, 1, std::to_string(m_view.rowCount()));
                        m_view.setCell(row, 2, shownTitle);
                        m_view.setCell(row, 3, shownAddress);
                        m_view.setCell(row, 4, keyword);
                        m_view.ensureVisible(m_view.rowCount());
                        ++rowsSoFar;
                    }))
                    return false;
            }
            if (!commit(i, j, pageRows, j == pagesToRead, tries)) return false;
            if (j == pagesToRead) ++keywordsDone;
            previousAddress = pageAddress;

            if (!clickNext()) return false;
            const int setWait = boxNumber(m_view.pageWaitText());
            const long long waitMs = pacing ? pacing->pageWait(setWait).count() : setWait * 1000LL;
            if (!support::waitPumping(waitMs)) return false;
            load = waitForLoad();
            if (load == LoadEnd::Stopped) return false;
            if (!visible([&] {
                    const int rows = m_view.rowCount();
                    if (rows > 0) m_view.ensureVisible(rows);
                }))
                return false;
        }
        return true;
    };

    if (!m_store) {
        for (int i = 1; i <= static_cast<int>(keywords.size()); ++i)
            if (!collectKeyword(i, 1)) return;
    } else {
        while (true) {
            const store::Claim claim = m_store->claimKeyword(run.storedId, workerName, kLeaseMs);
            if (claim.status == store::Claim::AllDone) break;
            if (claim.status == store::Claim::Failed) {
                storeFailed();
                return;
            }
            if (claim.status == store::Claim::Waiting) {
                // Another worker holds what is left. One of this machine
                // that has ended (a run killed before) gives its keywords
                // up at once; any other's lease may lapse.
                bool released = false;
                for (const auto& k : m_store->progress(run.storedId))
                    if (!k.done && isDeadLocalWorker(k.leaseOwner))
                        released |= m_store->releaseKeyword(run.storedId, k.number, k.leaseOwner);
                if (!released && !support::waitPumping(kClaimRetryMs)) return;
                continue;
            }
            if (claim.keywordNumber < 1 || claim.keywordNumber > static_cast<int>(keywords.size())) {
                storeFailed();
                return;
            }
            run.heldKeyword = claim.keywordNumber;
            if (!collectKeyword(claim.keywordNumber, claim.firstPage)) return;
            run.heldKeyword = 0;
        }
    }

    // Pages not collected, over the whole run when it is stored (sessions
    // before this one included).
    if (m_store && run.storedId > 0) {
        if (const auto info = m_store->run(run.storedId)) {
            failedPages = info->failedPages;
            unrecognisedPages = info->unrecognisedPages;
        }
        // A resumed run's rows came in out of order: the list shows the run
        // as the store numbers it.
        if (resuming && !visible([&] { showStoredRows(run.storedId); })) return;
    }
    m_unrecognisedPages = unrecognisedPages;
    m_failedPages = failedPages;
    const int missing = failedPages + unrecognisedPages;
    std::string done = "运行状态：任务完成";
    if (missing > 0) done += "（" + std::to_string(missing) + " 页未能采集，可在设置菜单中继续上次采集）";
    if (unrecognisedPages > 0) done += "（" + std::to_string(unrecognisedPages) + " 页无法识别，可能页面结构已变化）";
    finish(missing > 0 ? RunOutcome::Incomplete : RunOutcome::Finished, done);
}

void CollectionJob::showStoredRows(std::int64_t runId) {
    const std::vector<store::StoredRow> rows = m_store->rows(runId);
    m_view.clearRows();
    for (const auto& stored : rows) {
        const auto cells = tableRow(stored);
        const int row = m_view.addRow();
        for (int column = 1; column <= 4; ++column)
            m_view.setCell(row, column, cells[static_cast<std::size_t>(column - 1)]);
    }
    if (const int count = m_view.rowCount(); count > 0) m_view.ensureVisible(count);
}

}  // namespace app
