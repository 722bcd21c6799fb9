#include "app/CollectionJob.h"

#include "app/SearchSite.h"
#include "support/Encoding.h"
#include "support/ThreadTasks.h"
#include "tools/HtmlToText.h"
#include "tools/RegexMatcher.h"
#include "tools/TextHelpers.h"
#include "tools/WebFetch.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_set>

namespace app {
namespace {

using namespace support::literals;

constexpr const char* kResultPattern = R"re(vr-title[\s\S]{1,120}href="(.*?)"(?:.*?)?>(.*?)(?:\s+)?</a>)re";
constexpr const char* kNextPageScript = "document.getElementsByClassName('np')[0].click()";
constexpr const char* kRedirectPrefix = "/link?";
constexpr int kLoadPollMs = 1000;
constexpr int kSettleMs = 1000;
constexpr int kChallengePollMs = 1000;
constexpr int kAlertCheck = 5;

// Every ASCII comma becomes a full-width one (GBK A3 AC).
std::string replaceCommas(std::string text) {
    static const std::string fullWidth = "，"_gbk;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ',') out += fullWidth;
        else out += c;
    }
    return out;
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

CollectionJob::CollectionJob(JobView& view, SharedBrowser& browser) : m_view(view), m_browser(browser) {}

CollectionJob::~CollectionJob() {
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard lock(m_mutex);
        runs.swap(m_runs);
        m_current.reset();
    }
    for (auto& run : runs) run->thread.request_stop();
    runs.clear();  // joins each thread
}

bool CollectionJob::threadsRunning() const {
    std::lock_guard lock(m_mutex);
    for (const auto& run : m_runs)
        if (!run->finished) return true;
    return false;
}

void CollectionJob::startJob() {
    // A start that reaches the job while a stop waits for its run would nest
    // a run inside the stop: it is ignored.
    if (m_stopping) return;
    m_view.setStartEnabled(false);
    auto run = std::make_shared<Run>();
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
        run->gate.unlock();
        m_stopping = false;
    }
    m_view.setStatusText("运行状态：任务停止"_gbk);
    m_view.setStartEnabled(true);
}

void CollectionJob::runJob(Run& run) {
    const std::stop_token stop = support::currentStopToken();
    // A visible step: happens only while the run has not been stopped.
    auto visible = [&](auto&& step) {
        std::lock_guard lock(run.gate);
        if (stop.stop_requested()) return false;
        step();
        return true;
    };
    auto stopped = [&] { return stop.stop_requested(); };

    tools::RegexMatcher matcher;
    std::unordered_set<std::string> seenTitles;

    if (m_view.keywordText().empty()) {
        visible([&] {
            m_view.setStartEnabled(true);
            m_view.setStatusText("运行状态：请输入关键词再开始采集！"_gbk);
        });
        return;
    }

    if (!visible([&] { m_view.clearRows(); })) return;
    if (m_browser.listPages() == 0) {
        if (stopped()) return;
        // The box is modal; it stays outside the gate so that a stop is not
        // held up by it. What follows it is gated again.
        m_view.messageBox("请点击打开浏览器按钮，再重试！"_gbk, "", MessageBoxOk | MessageBoxErrorIcon);
        visible([&] { m_view.setStartEnabled(true); });
        return;
    }

    // Each page operation looks the first page up afresh: the launch may
    // refresh the list meanwhile.
    auto onPage = [&](auto&& operation) {
        std::optional<browser::PageSession> page = m_browser.firstPage();
        if (!page) return false;
        return static_cast<bool>(operation(*page));
    };
    // Polls load completion once a second until it holds; false on stop.
    auto waitForLoad = [&] {
        while (!onPage([](browser::PageSession& page) { return page.isLoadComplete(); })) {
            if (!support::waitPumping(kLoadPollMs)) return false;
        }
        return !stopped();
    };
    auto readHtml = [&] {
        std::string html;
        onPage([&](browser::PageSession& page) {
            html = page.getHtml();
            return true;
        });
        return html;
    };

    const std::vector<std::string> keywords = splitKeywords(m_view.keywordText());
    const std::string count = std::to_string(keywords.size());
    const std::string& root = searchSiteRoot();
    const std::string marker = "请输入验证码"_gbk;

    for (std::size_t i = 0; i < keywords.size(); ++i) {
        const std::string& keyword = keywords[i];
        const std::string navigation =
            "document.location.assign('" + root + "web?query=" + tools::urlEncode(keyword, true, true) + "')";
        if (!visible([&] { onPage([&](browser::PageSession& page) { return page.evaluate(navigation); }); }))
            return;
        if (!waitForLoad() || !support::waitPumping(kSettleMs)) return;

        const int pagesToRead = boxNumber(m_view.pageCountText());
        for (int j = 1; j <= pagesToRead; ++j) {
            const std::string status = "运行状态：共"_gbk + count + "个关键词，正在采集第"_gbk + std::to_string(i + 1) +
                                       "个关键词："_gbk + keyword + "，第"_gbk + std::to_string(j) +
                                       "页，请稍后......"_gbk;
            if (!visible([&] { m_view.setStatusText(status); })) return;
            std::string html = readHtml();

            // A verification challenge: wait until the user has solved it.
            int checks = 0;
            while (html.find(marker) != std::string::npos) {
                html = readHtml();
                ++checks;
                if (checks == kAlertCheck && !visible([&] {
                        if (alert) alert();
                    }))
                    return;
                if (!visible([&] { m_view.setStatusText("运行状态：出现验证码，请在网页中手动输入验证码！"_gbk); }))
                    return;
                if (!support::waitPumping(kChallengePollMs)) return;
            }
            if (stopped()) return;

            matcher.execute(kResultPattern, html);
            const int matches = matcher.matchCount();
            if (matches == 0) break;  // no results: on to the next keyword

            for (int k = 1; k <= matches; ++k) {
                const std::string title = replaceCommas(tools::htmlToText(matcher.subMatch(k, 2)));
                // The link is an attribute value: "&amp;" stands for "&".
                std::string address = replaceCommas(tools::attributeValueText(matcher.subMatch(k, 1)));
                if (address.compare(0, 6, kRedirectPrefix) == 0) {
                    const std::string redirect = root + address.substr(1);
                    tools::FetchOptions options;
                    options.timeoutSeconds = redirectTimeoutSeconds;
                    const std::string body = tools::fetchUrl(redirect, options);
                    if (stopped()) return;
                    address = tools::textBetween(body, "a href=\"", "\"");
                    if (address.empty()) address = redirect;
                }
                if (!seenTitles.insert(title).second || title.empty()) continue;
                if (!visible([&] {
                        const int row = m_view.addRow();
                        m_view.setCell(row, 1, std::to_string(m_view.rowCount()));
                        m_view.setCell(row, 2, title);
                        m_view.setCell(row, 3, address);
                        m_view.setCell(row, 4, keyword);
                        m_view.ensureVisible(m_view.rowCount());
                    }))
                    return;
            }

            if (!visible([&] { onPage([](browser::PageSession& page) { return page.evaluate(kNextPageScript); }); }))
                return;
            if (!support::waitPumping(boxNumber(m_view.pageWaitText()), support::WaitUnit::Seconds)) return;
            if (!waitForLoad()) return;
            if (!visible([&] {
                    const int rows = m_view.rowCount();
                    if (rows > 0) m_view.ensureVisible(rows);
                }))
                return;
        }
    }

    visible([&] {
        m_view.setStartEnabled(true);
        m_view.setStatusText("运行状态：任务完成"_gbk);
    });
}

}  // namespace app
