/*
 * Keeps what is known about each page, keyed by session key: script contexts, frame load states,
 * breakpoints, settings, interception patterns and crashes. Each group has its own mutex, with
 * frames, load counts and crash marks sharing one, and readers get copies. Methods that touch
 * several groups lock them one after another, never nested, so another thread may see a page half
 * removed. removePage() clears all of it for one page.
 */
#include "browser/SessionStores.h"

#include <algorithm>

namespace browser {

std::string refHead(const std::string& ref) {
    auto at = ref.find(kRefSeparator);
    return at == std::string::npos ? ref : ref.substr(0, at);
}

std::string refTail(const std::string& ref) {
    auto at = ref.find(kRefSeparator);
    // Without a separator the tail is empty and refHead() returns the whole ref. The tail is cut 4
    // bytes past where kRefSeparator starts, so the two must change together.
    return at == std::string::npos ? std::string() : ref.substr(at + 4);
}

void SessionStores::putContext(ExecutionContextEntry entry) {
    const std::string frameId = refHead(entry.frameRef);
    std::lock_guard lock(m_contextMutex);
    // Matched by the head of the ref only, which leaves one context per frame and page: a new ref
    // with the same head replaces the old one even if its tail differs.
    for (auto& e : m_contexts)
        if (e.sessionKey == entry.sessionKey && refHead(e.frameRef) == frameId) {
            e = std::move(entry);  // a navigation in that frame made a new context
            return;
        }
    m_contexts.push_back(std::move(entry));
}

std::vector<ExecutionContextEntry> SessionStores::contexts(int sessionKey) const {
    std::lock_guard lock(m_contextMutex);
    std::vector<ExecutionContextEntry> out;
    for (const auto& e : m_contexts)
        if (e.sessionKey == sessionKey) out.push_back(e);
    return out;
}

// Compares the whole ref, unlike putContext(), so a ref from before the frame's context was
// replaced finds nothing if its tail has changed. An unknown frame gives an empty string.
std::string SessionStores::contextOfFrame(int sessionKey, const std::string& frameRef) const {
    std::lock_guard lock(m_contextMutex);
    for (const auto& e : m_contexts)
        if (e.sessionKey == sessionKey && e.frameRef == frameRef) return e.contextRef;
    return {};
}

void SessionStores::frameStarted(int sessionKey, const std::string& frameId) {
    std::lock_guard lock(m_frameMutex);
    for (auto& e : m_frames)
        if (e.sessionKey == sessionKey && e.frameId == frameId) {
            // A frame that loads again reuses its entry, so frameStopped() can count it once more.
            e.stopped = false;
            return;
        }
    m_frames.push_back({frameId, false, sessionKey});
}

// True only when a loading frame turns to stopped. One start followed by two stops returns true,
// then false, and adds 1 to the page's progress, not 2; a frame that never started adds nothing.
bool SessionStores::frameStopped(int sessionKey, const std::string& frameId) {
    std::lock_guard lock(m_frameMutex);
    for (auto& e : m_frames)
        if (e.sessionKey == sessionKey && e.frameId == frameId && !e.stopped) {
            e.stopped = true;
            ++m_loadProgress[sessionKey];
            return true;
        }
    return false;
}

unsigned SessionStores::loadProgress(int sessionKey) const {
    std::lock_guard lock(m_frameMutex);
    // Looked up with find(), since operator[] would insert an entry and cannot be used in a const
    // method. A page with no finished load reads as 0.
    const auto it = m_loadProgress.find(sessionKey);
    return it == m_loadProgress.end() ? 0 : it->second;
}

std::vector<FrameLoadEntry> SessionStores::frameStates(int sessionKey) const {
    std::lock_guard lock(m_frameMutex);
    std::vector<FrameLoadEntry> out;
    for (const auto& e : m_frames)
        if (e.sessionKey == sessionKey) out.push_back(e);
    return out;
}

void SessionStores::pruneFrames(int sessionKey, const std::vector<std::string>* keepFrameIds) {
    auto drop = [&](const std::string& frameId) {
        // A null list drops every frame of the page, and so does an empty one, as no id is found
        // in it.
        return !keepFrameIds || std::find(keepFrameIds->begin(), keepFrameIds->end(), frameId) == keepFrameIds->end();
    };
    {
        std::lock_guard lock(m_frameMutex);
        std::erase_if(m_frames, [&](const FrameLoadEntry& e) { return e.sessionKey == sessionKey && drop(e.frameId); });
    }
    std::lock_guard lock(m_contextMutex);
    std::erase_if(m_contexts, [&](const ExecutionContextEntry& e) {
        return e.sessionKey == sessionKey && drop(refHead(e.frameRef));
    });
}

void SessionStores::removeTarget(int sessionKey, const std::string& targetId) {
    removeSettingsWhere(
        [&](const PageSetting& s) { return s.sessionKey == sessionKey && s.kind == 1 && s.childTargetId == targetId; });
    {
        std::lock_guard lock(m_frameMutex);
        std::erase_if(m_frames,
                      [&](const FrameLoadEntry& e) { return e.sessionKey == sessionKey && e.frameId == targetId; });
    }
    std::lock_guard lock(m_contextMutex);
    std::erase_if(m_contexts, [&](const ExecutionContextEntry& e) {
        // The target's id is compared with frame ids here and above, so the page's other frames
        // keep their contexts and load states.
        return e.sessionKey == sessionKey && refHead(e.frameRef) == targetId;
    });
}

void SessionStores::addBreakpoint(BreakpointEntry entry) {
    std::lock_guard lock(m_breakpointMutex);
    m_breakpoints.push_back(std::move(entry));
}

void SessionStores::removeBreakpoint(int sessionKey, const std::string& breakpointId) {
    std::lock_guard lock(m_breakpointMutex);
    std::erase_if(m_breakpoints, [&](const BreakpointEntry& e) {
        return e.sessionKey == sessionKey && e.breakpointId == breakpointId;
    });
}

std::optional<BreakpointEntry> SessionStores::findBreakpoint(int sessionKey, const std::string& breakpointId) const {
    std::lock_guard lock(m_breakpointMutex);
    for (const auto& e : m_breakpoints)
        if (e.sessionKey == sessionKey && e.breakpointId == breakpointId) return e;
    return std::nullopt;
}

// With `replaceKind` the page's first setting of that kind is overwritten in place and keeps its
// position in the list; if there is none, or without the flag, the setting is appended and kinds
// may repeat.
void SessionStores::recordSetting(PageSetting setting, bool replaceKind) {
    std::lock_guard lock(m_settingsMutex);
    if (replaceKind) {
        for (auto& s : m_settings)
            if (s.sessionKey == setting.sessionKey && s.kind == setting.kind) {
                s = std::move(setting);
                return;
            }
    }
    m_settings.push_back(std::move(setting));
}

std::vector<PageSetting> SessionStores::settings(int sessionKey) const {
    std::lock_guard lock(m_settingsMutex);
    std::vector<PageSetting> out;
    for (const auto& s : m_settings)
        if (s.sessionKey == sessionKey) out.push_back(s);
    return out;
}

// `match` runs while m_settingsMutex is held, so it must not call another settings method of this
// class: the mutex is not recursive. The same goes for the callbacks of takeSettingsWhere() and
// updateSettings().
void SessionStores::removeSettingsWhere(const std::function<bool(const PageSetting&)>& match) {
    std::lock_guard lock(m_settingsMutex);
    std::erase_if(m_settings, match);
}

std::vector<PageSetting> SessionStores::takeSettingsWhere(const std::function<bool(const PageSetting&)>& match) {
    std::lock_guard lock(m_settingsMutex);
    std::vector<PageSetting> taken;
    // A matching setting is moved out and erased in the same pass, so no other thread can see or
    // take it in between. The result keeps the stored order.
    std::erase_if(m_settings, [&](PageSetting& s) {
        if (!match(s)) return false;
        taken.push_back(std::move(s));
        return true;
    });
    return taken;
}

void SessionStores::updateSettings(const std::function<void(PageSetting&)>& change) {
    std::lock_guard lock(m_settingsMutex);
    for (auto& s : m_settings) change(s);
}

// One counter serves all pages, and the settings lock keeps two callers from getting the same
// number.
int SessionStores::nextScriptSequence() {
    std::lock_guard lock(m_settingsMutex);
    return ++m_scriptSequence;
}

bool SessionStores::addPattern(const InterceptionPattern& pattern, std::vector<InterceptionPattern>* listAfter) {
    std::lock_guard lock(m_patternMutex);
    if (std::find(m_patterns.begin(), m_patterns.end(), pattern) != m_patterns.end()) return false;
    m_patterns.push_back(pattern);
    // Copied under the same lock as the insertion, so the list is exactly the one this call
    // produced. For a duplicate the method returns false and leaves `listAfter` untouched.
    if (listAfter) *listAfter = m_patterns;
    return true;
}

// Returns the patterns that remain, those of other pages included, not the removed ones. An empty
// `match` removes all patterns of the page.
std::vector<InterceptionPattern> SessionStores::removePatterns(
    int sessionKey, const std::function<bool(const InterceptionPattern&)>& match) {
    std::lock_guard lock(m_patternMutex);
    std::erase_if(m_patterns,
                  [&](const InterceptionPattern& p) { return p.sessionKey == sessionKey && (!match || match(p)); });
    return m_patterns;
}

std::vector<InterceptionPattern> SessionStores::patterns() const {
    std::lock_guard lock(m_patternMutex);
    return m_patterns;
}

void SessionStores::setCrashed(int sessionKey, bool crashed) {
    std::lock_guard lock(m_frameMutex);
    // Erased first in either case, so a key is listed at most once however often a crash is
    // reported.
    std::erase(m_crashed, sessionKey);
    if (crashed) m_crashed.push_back(sessionKey);
}

bool SessionStores::crashed(int sessionKey) const {
    std::lock_guard lock(m_frameMutex);
    return std::find(m_crashed.begin(), m_crashed.end(), sessionKey) != m_crashed.end();
}

void SessionStores::removePage(int sessionKey) {
    pruneFrames(sessionKey, nullptr);
    setCrashed(sessionKey, false);
    {
        std::lock_guard lock(m_frameMutex);
        // Without this, a page that later used the same key would start from the old count instead
        // of 0.
        m_loadProgress.erase(sessionKey);
    }
    {
        std::lock_guard lock(m_breakpointMutex);
        std::erase_if(m_breakpoints, [&](const BreakpointEntry& e) { return e.sessionKey == sessionKey; });
    }
    removeSettingsWhere([&](const PageSetting& s) { return s.sessionKey == sessionKey; });
    dialogOpening.removePage(sessionKey);
    dialogClosed.removePage(sessionKey);
    download.removePage(sessionKey);
    console.removePage(sessionKey);
    debuggerPaused.removePage(sessionKey);
    fileChooser.removePage(sessionKey);
    requestIntercepted.removePage(sessionKey);
    webSocketEvents.removePage(sessionKey);
    removePatterns(sessionKey, {});
}

}  // namespace browser
