// Navigation, reloads, load completion and scrolling.
//
// navigate and reload put a marker variable into the current document before
// they leave it; isLoadComplete then waits for a complete document without
// the marker, and for every frame's load to have stopped.

#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "browser/PageScripts.h"
#include "browser/PageSession.h"
#include "browser/ScriptFill.h"
#include "support/JsonDoc.h"

namespace browser {
namespace {

// Waits for the reply but discards its text, so callers learn only whether one came.
bool answered(PageSession& page, const std::string& command) {
    std::string reply;
    return sendCommand(command, reply, page.client()) == Replied;
}

// An empty selector scrolls the window; otherwise selector and index go into an element script,
// XPath or CSS by the page's mode. The flag "to" picks the absolute script over the relative one.
bool scroll(PageSession& page, bool to, int x, int y, const std::string& selector, int index,
            const std::string* context) {
    using script_fill::format;
    std::string script;
    if (selector.empty()) {
        script = format(to ? scripts::kWindowScrollTo : scripts::kWindowScrollBy, x, y);
    } else {
        // Quoting turns the selector into a script literal, so quotes inside it cannot end the
        // string early. The copy must outlive the format calls, which take its c_str().
        const std::string quoted = script_fill::quoteScriptText(selector);
        if (page.xpathMode())
            script = std::string(scripts::kXpathHelper) +
                     format(to ? scripts::kXpathScrollTo : scripts::kXpathScrollBy, quoted.c_str(), index, x, y);
        else
            script = format(to ? scripts::kCssScrollTo : scripts::kCssScrollBy, quoted.c_str(), index, x, y);
    }
    EvalResult result;
    return page.evaluate(script, context, &result) && !result.hasException;
}

}  // namespace

bool PageSession::stopLoading() {
    if (!connect()) return false;
    return answered(*this, makeCommand("Page.stopLoading"));
}

bool PageSession::navigate(const std::string& url, const std::string& referrer) {
    // Cleared before anything can fail. From here on isLoadComplete respects the marker and judges
    // frames by their recorded load states.
    m_noNavigationPending = false;
    if (!connect() || !answered(*this, makeCommand("Page.stopLoading"))) return false;
    pruneFrameRecords({}, false);
    EvalResult marked;
    // The marker must be in place before Page.navigate goes out, as it has to land in the document
    // being left. If it cannot be set, no navigation is sent.
    if (!evaluate(scripts::kReadinessMarker, nullptr, &marked)) return false;
    std::string params = "{\"url\":" + command_text::quote(url);
    if (!referrer.empty()) params += ",\"referrer\":" + command_text::quote(referrer);
    params += "}";
    // True means that the command was answered, not that the page has loaded; isLoadComplete tells
    // that.
    return answered(*this, makeCommand("Page.navigate", params));
}

bool PageSession::reload() {
    m_noNavigationPending = false;
    pruneFrameRecords({}, false);
    EvalResult marked;
    if (!evaluate(scripts::kReadinessMarker, nullptr, &marked)) return false;
    // Page.reload goes out only after the running load was stopped with an answer.
    return answered(*this, makeCommand("Page.stopLoading")) && answered(*this, makeCommand("Page.reload"));
}

DocumentState PageSession::documentState() {
    DocumentState state;
    EvalResult result;
    // Every failure returns the untouched default state. The answered flag is set only once the
    // script's string has parsed as a JSON object, so check it before the other fields.
    if (!evaluate(scripts::kDocumentState, nullptr, &result) || result.hasException) return state;
    support::JsonDoc doc;
    if (!doc.parse(result.stringValue) || !doc.is_object()) return state;
    state.answered = true;
    state.url = doc.find_member("url").get_string();
    state.httpStatus = doc.find_member("status").get_int();
    state.readyState = doc.find_member("ready").get_string();
    state.errorCode = doc.find_member("error").get_string();
    return state;
}

std::string PageSession::navigationEntryUrl() {
    if (!connect()) return {};
    std::string reply;
    if (sendCommand(makeCommand("Page.getNavigationHistory"), reply, client()) != Replied) return {};
    support::JsonDoc doc;
    if (!doc.parse(reply)) return {};
    // The index selects the entry: 2 leads to /result/entries/2/url. This asks the browser's
    // history and runs no script in the page.
    const int current = doc.get_by_pointer("/result/currentIndex").get_int();
    return doc.get_by_pointer("/result/entries/" + std::to_string(current) + "/url").get_string();
}

unsigned PageSession::loadProgress() const { return sessionStores().loadProgress(m_sessionKey); }

bool PageSession::hasCrashed() const { return sessionStores().crashed(m_sessionKey); }

// Checks once and returns without waiting for the load, so a caller has to ask repeatedly.
bool PageSession::isLoadComplete() {
    EvalResult state;
    if (!evaluate(scripts::kLoadCompleteCheck, nullptr, &state)) return false;
    if (!state.stringValue.starts_with("complete")) return false;
    // While the marker answers, the document asked is still the one we left.
    if (!m_noNavigationPending && state.stringValue.find("old") != std::string::npos) return false;

    std::vector<FrameRecord> frames;
    if (!frameTree(frames)) return false;
    bool complete = false;
    // With no navigation pending, each frame's document is asked directly. After navigate or
    // reload the stored load states decide instead.
    if (m_noNavigationPending) {
        complete = allFramesComplete(frames);
    } else {
        const auto states = sessionStores().frameStates(m_sessionKey);
        complete = !frames.empty();
        for (const auto& frame : frames) {
            const std::string frameId = refHead(frame.frameRef);
            // A frame without a stored state counts as still loading, and one such frame is enough
            // to make the page incomplete.
            bool stopped = false;
            for (const auto& s : states)
                if (s.frameId == frameId) {
                    stopped = s.stopped;
                    break;
                }
            if (!stopped) {
                complete = false;
                break;
            }
        }
    }
    if (complete) pruneFrameRecords(frames, true);  // forget frames that are gone
    return complete;
}

bool PageSession::allFramesComplete(std::vector<FrameRecord>& frames) {
    // The list is passed by reference and may change here, so the check for emptiness comes
    // afterwards.
    attachContexts(frames);
    if (frames.empty()) return false;
    for (const auto& frame : frames) {
        // The context must start with a positive number. An empty or non-numeric one becomes 0
        // through atoi and counts as not complete, and no script is sent to it.
        if (std::atoi(refHead(frame.context).c_str()) <= 0) return false;
        EvalResult state;
        if (!evaluate(scripts::kFrameReadyState, &frame.context, &state) || state.stringValue != "complete")
            return false;
    }
    return true;
}

bool PageSession::scrollBy(int x, int y, const std::string& selector, int index, const std::string* context) {
    return scroll(*this, false, x, y, selector, index, context);
}

bool PageSession::scrollTo(int x, int y, const std::string& selector, int index, const std::string* context) {
    return scroll(*this, true, x, y, selector, index, context);
}

}  // namespace browser
