// The hook over the page's own WebSockets: installed as a script on new
// documents, then listed, sent on, inspected and rewritten by scripts.

#include "browser/Clipboard.h"
#include "browser/PageScripts.h"
#include "browser/PageSession.h"
#include "browser/ScriptFill.h"
#include "support/JsonDoc.h"

namespace browser {
namespace {

using script_fill::format;
using script_fill::quoteScriptText;

// Builds and runs the scripts that watch and change the page's own WebSockets. The hook is
// registered for new documents, so it has to be installed before the document whose sockets are
// wanted is loaded. After that, listSockets yields the ids, and the other calls put such an id
// into a script template and run it through evaluate in the given context. Adding and removing a
// rule share one builder, so both fill their templates with the same arguments in the same order.
std::string ruleScript(const char* templateText, const std::string& content, const std::string& replacement,
                       int passType, int ruleKind, bool onReceive, const SocketInfo& socket) {
    return format(templateText, quoteScriptText(content).c_str(), quoteScriptText(replacement).c_str(), passType,
                  ruleKind, onReceive ? "true" : "false", socket.id);
}

}  // namespace

bool PageSession::installSocketHook() {
    if (!connect()) return false;
    // A kept handle means the hook is already registered; adding it again would run the script
    // twice in each new document. The handle belongs to this object, so a copy made earlier does
    // not have it.
    if (!m_socketHookScript.empty()) return true;
    m_socketHookScript = addScriptOnNewDocument(scripts::kSocketHook);
    return !m_socketHookScript.empty();
}

bool PageSession::removeSocketHook() {
    if (!connect()) return false;
    if (m_socketHookScript.empty()) return true;
    const bool removed = removeScriptOnNewDocument(m_socketHookScript);
    // The handle is dropped only after a successful removal, so a failed call can be repeated with
    // it.
    if (removed) m_socketHookScript.clear();
    return removed;
}

int PageSession::listSockets(std::vector<SocketInfo>& sockets, const std::string* context) {
    sockets.clear();
    EvalResult result;
    evaluate(scripts::kSocketList, context, &result);
    support::JsonDoc doc;
    // With no answer the string stays empty, so a failed script and a page without sockets both
    // give 0.
    if (result.stringValue.empty() || !doc.parse(result.stringValue)) return 0;
    auto list = doc.get_by_pointer("/zu");
    for (int i = 0, n = list.is_array() ? list.size() : 0; i < n; ++i) {
        const std::string base = "/zu/" + std::to_string(i);
        SocketInfo info;
        info.id = doc.get_by_pointer(base + "/QianFeng_WS_ID").get_int();
        // Entries without a positive id are left out, as later calls find the socket by it: ids 3,
        // 0, 5 return 2, not 3.
        if (info.id <= 0) continue;
        info.readyState = doc.get_by_pointer(base + "/readyState").get_int();
        info.binaryType = doc.get_by_pointer(base + "/binaryType").get_string();
        info.url = doc.get_by_pointer(base + "/url").get_string();
        sockets.push_back(std::move(info));
    }
    return static_cast<int>(sockets.size());
}

bool PageSession::sendOnSocket(const std::string& text, const SocketInfo& socket, const std::string* context) {
    EvalResult result;
    evaluate(format(scripts::kSocketSend, socket.id, quoteScriptText(text).c_str()), context, &result);
    // Both members start false, so an unanswered script counts as failure.
    return result.boolValue && !result.hasException;
}

bool PageSession::getSocketInfo(SocketInfo& socket, const std::string* context) {
    EvalResult result;
    evaluate(format(scripts::kSocketInfo, socket.id), context, &result);
    support::JsonDoc doc;
    // Checked before any member is written, so on failure the caller's record stays as it was.
    if (result.stringValue.empty() || !doc.parse(result.stringValue) || !doc.has_member("url")) return false;
    socket.url = doc.find_member("url").get_string();
    socket.binaryType = doc.find_member("binaryType").get_string();
    socket.readyState = doc.find_member("readyState").get_int();
    return true;
}

bool PageSession::addSocketRule(const std::string& content, const std::string& replacement, int passType, int ruleKind,
                                bool onReceive, const SocketInfo& socket, const std::string* context) {
    const std::string script =
        ruleScript(scripts::kSocketRuleAdd, content, replacement, passType, ruleKind, onReceive, socket);
    // Written before the script runs, so the text is there even if the page does not answer.
    writeClipboard(script);  // for the user to reuse it; skipped without a clipboard
    EvalResult result;
    evaluate(script, context, &result);
    return result.boolValue && !result.hasException;
}

bool PageSession::removeSocketRule(const std::string& content, const std::string& replacement, int passType,
                                   int ruleKind, bool onReceive, const SocketInfo& socket, const std::string* context) {
    EvalResult result;
    evaluate(ruleScript(scripts::kSocketRuleRemove, content, replacement, passType, ruleKind, onReceive, socket),
             context, &result);
    return result.boolValue && !result.hasException;
}

bool PageSession::setSocketCallback(const std::string& code, bool onReceive, const SocketInfo& socket,
                                    const std::string* context) {
    const char* name = onReceive ? "JS" : "FS";
    // The code goes in unquoted because it becomes a function body, not a string; a syntax error
    // in it breaks the whole script.
    const std::string script = code.empty() ? format(scripts::kSocketCallbackClear, name, socket.id)
                                            : format(scripts::kSocketCallbackSet, name, socket.id, code.c_str());
    // No result is requested, so true means the page answered, not that the script ran without an
    // exception.
    return evaluate(script, context);
}

}  // namespace browser
