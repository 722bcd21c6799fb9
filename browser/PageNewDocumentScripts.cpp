// Scripts that run first in every new document of the page, and in the
// child sessions (out-of-process frames, workers) attached later: each one
// is recorded with a sequence number that its handle and the records of
// its child-session replays carry.

#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "support/JsonDoc.h"

#include <algorithm>

namespace browser {
namespace {

constexpr int kScriptSetting = 1;

}  // namespace

std::string PageSession::addScriptOnNewDocument(const std::string& source) {
    if (!connect()) return {};
    const std::string params = command_text::Params().text("source", source).str();
    std::string reply;
    if (sendCommand(makeCommand("Page.addScriptToEvaluateOnNewDocument", params), reply, client()) != Replied)
        return {};
    support::JsonDoc doc;
    if (!doc.parse(reply)) return {};
    const std::string identifier = doc.get_by_pointer("/result/identifier").get_string();
    if (identifier.empty()) return {};
    PageSetting setting;
    setting.kind = kScriptSetting;
    setting.method = "Page.addScriptToEvaluateOnNewDocument";
    setting.paramsJson = params;
    setting.source = source;
    setting.identifier = identifier;
    setting.sequence = sessionStores().nextScriptSequence();
    setting.sessionKey = m_sessionKey;
    std::string handle = identifier + kRefSeparator + std::to_string(setting.sequence);
    sessionStores().recordSetting(std::move(setting), false);
    m_newDocumentScripts.push_back(handle);
    return handle;
}

bool PageSession::removeScriptOnNewDocument(const std::string& handle) {
    const auto at = handle.find(kRefSeparator);
    if (at == std::string::npos || handle.find(kRefSeparator, at + 4) != std::string::npos) return false;
    const std::string identifier = handle.substr(0, at);
    const std::string sequenceText = handle.substr(at + 4);
    if (!connect()) return false;
    std::string reply;
    const bool answered = sendCommand(makeCommand("Page.removeScriptToEvaluateOnNewDocument",
                                                  command_text::Params().text("identifier", identifier).str()),
                                      reply, client()) == Replied;
    if (answered) {
        const auto it = std::find(m_newDocumentScripts.begin(), m_newDocumentScripts.end(), handle);
        if (it != m_newDocumentScripts.end()) m_newDocumentScripts.erase(it);
    }
    // The page's record and those of its replays in child sessions go; the
    // replays are removed from their sessions too.
    const int key = m_sessionKey;
    const auto taken = sessionStores().takeSettingsWhere([&](const PageSetting& s) {
        return s.sessionKey == key && s.kind == kScriptSetting && std::to_string(s.sequence) == sequenceText;
    });
    for (const auto& record : taken)
        if (!record.childSessionId.empty())
            postCommand(makeCommand("Page.removeScriptToEvaluateOnNewDocument",
                                    command_text::Params().text("identifier", record.identifier).str(),
                                    record.childSessionId),
                        client());
    return answered;
}

bool PageSession::removeAllScriptsOnNewDocument() {
    if (m_newDocumentScripts.empty()) return true;
    const auto handles = m_newDocumentScripts;
    bool any = false;
    for (const auto& handle : handles) any = removeScriptOnNewDocument(handle) || any;
    m_newDocumentScripts.clear();
    return any;
}

}  // namespace browser
