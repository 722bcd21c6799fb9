/*
 * Builds the Chinese wording of an event and the fixed names used in the webhook's JSON.
 * messageText starts from messageTitle, adds lines that depend on the event's kind, then the rank
 * moves and the command to resume where they apply. The small helpers return text without a line
 * break, and messageText ends each line itself. Everything is computed from the event alone.
 */
#include "notify/MessageText.h"

namespace notify {
namespace {

// Run 12 of schedule "每日" gives "计划「每日」的第 12 次采集"; a run that was not stored has no number and is
// just "采集".
std::string runName(const Event& e) {
    std::string name = e.run > 0 ? "第 " + std::to_string(e.run) + " 次采集" : std::string("采集");
    if (!e.schedule.empty()) name = "计划「" + e.schedule + "」的" + name;
    return name;
}

std::string progressLine(const Event& e) {
    std::string line = "关键词：" + std::to_string(e.keywordsDone) + "/" + std::to_string(e.keywords) +
                       " 已完成；结果：" + std::to_string(e.rows) + " 条";
    if (e.pagesMissing() > 0)
        line += "；未采到 " + std::to_string(e.pagesMissing()) + " 页（读取失败 " + std::to_string(e.failedPages) +
                " 页，无法识别 " + std::to_string(e.unrecognisedPages) + " 页）";
    return line;
}

// A smaller position is better, so the change is previous minus current: 12 → 8 gives 4, "上升 4 位",
// and then "进入前 10" because only the new position is within ten. A position of 0 means outside the
// top and takes one of the other branches, where no difference can be computed.
std::string rankLine(const RankMove& m) {
    std::string line = "「" + m.keyword + "」 " + m.target + "：";
    if (m.previous > 0 && m.position > 0) {
        const int change = m.previous - m.position;
        line += std::to_string(m.previous) + " → " + std::to_string(m.position) +
                (change > 0   ? "，上升 " + std::to_string(change) + " 位"
                 : change < 0 ? "，下降 " + std::to_string(-change) + " 位"
                              : std::string());
        // True only when exactly one of the two positions is within the first ten, so a move from
        // 9 to 3 adds nothing.
        if ((m.previous <= 10) != (m.position <= 10)) line += m.position <= 10 ? "，进入前 10" : "，跌出前 10";
    } else if (m.position > 0) {
        line += "新进入排名，现排第 " + std::to_string(m.position) + (m.position <= 10 ? "（前 10）" : "");
    } else {
        line += "跌出排名，之前排第 " + std::to_string(m.previous);
    }
    return line;
}

}  // namespace

// Receivers match on these strings, so changing one changes the webhook's interface. The return
// after the switch serves values outside the enumeration.
const char* eventName(EventKind kind) {
    switch (kind) {
    case EventKind::RunFinished: return "run_finished";
    case EventKind::RunIncomplete: return "run_incomplete";
    case EventKind::RunStopped: return "run_stopped";
    case EventKind::SiteDown: return "site_down";
    case EventKind::BrowserGone: return "browser_gone";
    case EventKind::ChallengeWaiting: return "challenge_waiting";
    }
    return "run_finished";
}

const char* stopReasonName(StopReason reason) {
    switch (reason) {
    case StopReason::None: return "";
    case StopReason::ByPerson: return "stopped";
    case StopReason::ChallengeTimeout: return "challenge_timeout";
    case StopReason::StoreFailed: return "store_failed";
    case StopReason::NoBrowser: return "no_browser";
    }
    return "";
}

// Rounds down and shows at most two units: 59 gives "59 秒", 119 gives "1 分钟", 3900 gives "1 小时 5
// 分钟" and 7200 just "2 小时". Negative input counts as 0.
std::string durationText(int seconds) {
    if (seconds < 60) return std::to_string(seconds < 0 ? 0 : seconds) + " 秒";
    const int minutes = seconds / 60;
    if (minutes < 60) return std::to_string(minutes) + " 分钟";
    return std::to_string(minutes / 60) + " 小时" + (minutes % 60 ? " " + std::to_string(minutes % 60) + " 分钟" : "");
}

std::string messageTitle(const Event& e) {
    std::string what;
    switch (e.kind) {
    case EventKind::RunFinished: what = "已完成"; break;
    case EventKind::RunIncomplete: what = "未完整结束"; break;
    case EventKind::RunStopped: what = "已停止"; break;
    case EventKind::SiteDown: what = "已停止：搜索网站无法访问"; break;
    case EventKind::BrowserGone: what = "已停止：浏览器已关闭"; break;
    case EventKind::ChallengeWaiting: what = "遇到验证码，等待人工处理"; break;
    }
    return "【搜索采集】" + runName(e) + what;
}

std::string messageText(const Event& e) {
    std::string text = messageTitle(e) + "\n";
    switch (e.kind) {
    case EventKind::RunFinished: text += progressLine(e) + "\n"; break;
    case EventKind::RunIncomplete:
        text += progressLine(e) + "\n";
        if (e.unrecognisedPages > 0) text += "无法识别的页面可能说明搜索网站的页面结构已改变。\n";
        break;
    case EventKind::RunStopped:
        switch (e.stopReason) {
        case StopReason::ChallengeTimeout: text += "原因：验证码等待超时，无人处理。\n"; break;
        case StopReason::StoreFailed: text += "原因：采集记录无法写入。\n"; break;
        case StopReason::NoBrowser: text += "原因：浏览器无法启动或连接。\n"; break;
        case StopReason::ByPerson:
        case StopReason::None: text += "原因：采集被停止。\n"; break;
        }
        text += progressLine(e) + "\n";
        break;
    case EventKind::SiteDown:
        text += "原因：连续多页读取失败，搜索网站或网络连接不可用。\n" + progressLine(e) + "\n";
        break;
    case EventKind::BrowserGone: text += "原因：浏览器已关闭或不再响应。\n" + progressLine(e) + "\n"; break;
    case EventKind::ChallengeWaiting:
        // Without a window nobody can solve the challenge there, so the advice is to stop and
        // continue with a visible browser.
        if (e.headless)
            text += (e.browser.empty() ? std::string("浏览器") : e.browser) +
                    "没有窗口（无头模式），无法在其中完成验证；可停止后用有窗口的浏览器继续采集（--headed）。\n";
        else
            text += "请在" + (e.browser.empty() ? std::string("浏览器") : e.browser) +
                    "的窗口中完成验证，采集会自动继续。\n";
        if (e.waitedSeconds > 0) text += "已等待 " + durationText(e.waitedSeconds) + "。\n";
        // Zero still counts as a time limit; only a negative value means waiting without end.
        text += e.waitLeftSeconds >= 0
                    ? "若 " + durationText(e.waitLeftSeconds) + "内无人处理，采集将停止（之后可继续采集）。\n"
                    : std::string("采集会一直等待，直到有人处理或停止采集。\n");
        text += progressLine(e) + "\n";
        break;
    }
    // An empty list still gets a line, so that the reader can tell "no notable moves" from "not
    // tracked". A waiting challenge leaves the ranks out.
    if (e.ranksTracked && e.kind != EventKind::ChallengeWaiting) {
        if (e.ranks.empty()) {
            text += "排名：无变动达 " + std::to_string(e.rankThreshold) + " 位或进出前 10 的关键词。\n";
        } else {
            text += "排名变化（变动达 " + std::to_string(e.rankThreshold) + " 位或进出前 10）：\n";
            for (const RankMove& m : e.ranks) text += rankLine(m) + "\n";
        }
    }
    // The command is left out where there is nothing to continue, while the run is still waiting,
    // and when the store failed. The webhook's "resume" member does not follow these exceptions:
    // it appears whenever the command is set.
    if (!e.resume.empty() && e.kind != EventKind::RunFinished && e.kind != EventKind::ChallengeWaiting &&
        e.stopReason != StopReason::StoreFailed)
        text += "继续采集：" + e.resume + "\n";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace notify
