// Page content: the document's HTML and text, resources, file inputs,
// pictures of elements, the selector mode, the connection state and the
// second load marker.

#include "browser/DevToolsSession.h"
#include "browser/ElementScript.h"
#include "browser/PageScripts.h"
#include "browser/PageSession.h"
#include "browser/WebSocketClient.h"
#include "support/Base64.h"
#include "support/JsonDoc.h"

#include <cstdlib>

namespace browser {
namespace {

using namespace scripts;

// A data image URL holds "data:image/" and ";base64," within its first 23
// characters; its prefix runs from the one to the end of the other.
constexpr std::size_t kDataImageHead = 23;
// The two marks take 11 and 8 characters, so a head of 23 leaves at most 4 for the image type:
// "png", "jpeg" and "webp" fit, while "svg+xml" pushes ";base64," past the head and such a text
// counts as no data image.
constexpr std::string_view kDataImage = "data:image/";
constexpr std::string_view kBase64Mark = ";base64,";

// Only the head is searched, so a long page address that carries these marks further on is not
// mistaken for an inline picture. A text shorter than the head is searched whole, and an empty one
// gives false.
bool isDataImage(const std::string& text) {
    const std::string_view head = std::string_view(text).substr(0, kDataImageHead);
    return head.find(kDataImage) != std::string_view::npos && head.find(kBase64Mark) != std::string_view::npos;
}

// The text without its data image prefix; other texts as they are.
std::string stripDataImagePrefix(const std::string& text) {
    if (!isDataImage(text)) return text;
    const std::string head = text.substr(0, kDataImageHead);
    const std::string type = between(head, std::string(kDataImage), std::string(kBase64Mark));
    // The prefix is rebuilt with the type actually found, so one erase removes it whatever the
    // type: "data:image/png;base64,AAAA" gives the type "png", a prefix of 22 characters and the
    // rest "AAAA".
    const std::string prefix = std::string(kDataImage) + type + std::string(kBase64Mark);
    std::string out = text;
    const auto at = out.find(prefix);
    if (at != std::string::npos) out.erase(at, prefix.size());
    return out;
}

// Takes both forms the callers have: a full data URL from a script, and the bare base64 text of a
// resource, which passes the stripping unchanged.
std::string decodeImage(const std::string& text) { return support::base64Decode(stripDataImagePrefix(text)); }

// The command goes to a child session when one is named.
void sessionPart(support::JsonDoc& doc, const std::string& sessionId) {
    // Without the member the command is meant for the page's own session, so an empty id must
    // leave it out rather than send it empty.
    if (!sessionId.empty()) doc.add_member_string("sessionId", sessionId, doc.allocator());
}

// A new empty object as the root of `doc`, for the next command.
void resetCommand(support::JsonDoc& doc) {
    if (!doc.allocator()) doc.create_document();
    // Drops the members of the last command or parsed reply, so whatever is still needed from a
    // reply must be copied out before this call.
    doc.set_object();
}

}  // namespace

// The script is formatted once, on the first call, and picks the first "html" element. It is
// filled directly rather than through elementScript, so the selector mode has no influence. A
// failed run reads as empty text.
std::string PageSession::getHtml(const std::string* context) {
    static const std::string script = script_fill::format(kElementOuterHtml, "html", 0);
    EvalResult result;
    evaluate(script, context, &result);
    return result.stringValue;
}

std::string PageSession::getHtmlUtf8(const std::string* context) {
    static const std::string script = script_fill::format(kElementOuterHtml, "html", 0);
    EvalResult result;
    // Must be set before the run: evaluate reads this flag when it takes the string out of the
    // reply.
    result.utf8Text = true;
    evaluate(script, context, &result);
    return result.stringValue;
}

std::string PageSession::getText(const std::string* context) {
    static const std::string script = script_fill::format(kElementOuterText, "html", 0);
    EvalResult result;
    evaluate(script, context, &result);
    return result.stringValue;
}

// The two halves of frameRef go to different places: the head is the frame id in the parameters,
// the tail names the session that owns the frame. Any failure gives empty text.
std::string PageSession::getResourceContent(const std::string& frameRef, const std::string& url, bool* base64Encoded) {
    support::JsonDoc doc;
    resetCommand(doc);
    const auto alloc = doc.allocator();
    doc.add_member_string("method", "Page.getResourceContent", alloc);
    doc.create_by_pointer("/params/frameId").set_string(refHead(frameRef), alloc);
    doc.create_by_pointer("/params/url").set_string(url, alloc);
    sessionPart(doc, refTail(frameRef));
    const std::string command = doc.to_string();
    if (!connect()) return {};
    std::string reply;
    if (sendCommand(command, reply, client()) != Replied || !doc.parse(reply)) return {};
    // Written only once a reply has parsed, so after an earlier return the caller's flag keeps its
    // old value. The content itself is handed back undecoded.
    if (base64Encoded) *base64Encoded = doc.get_by_pointer("/result/base64Encoded").get_bool();
    return doc.get_by_pointer("/result/content").get_string();
}

// The mode is read each time an element script is built, so a switch applies to later calls and
// stays until the next one.
void PageSession::useCssSelectors(bool css) { m_xpathMode = !css; }

// 0 means there is no client, 1 a client that is not connected, 2 a connected one. It only looks
// and never tries to connect.
int PageSession::connectionState() const {
    const ClientRef link = client();
    if (!link) return 0;
    return link->isConnected() ? 2 : 1;
}

// Four commands in a chain: each reply supplies the id that the next command needs, first the
// search id, then the node id. The result tells whether the last command was answered.
bool PageSession::setFileInputFiles(const std::vector<std::string>& files, const std::string& query, int index,
                                    const std::string* context) {
    if (!connect()) return false;
    const std::string sessionId = context ? refTail(*context) : std::string();
    const ClientRef link = client();
    support::JsonDoc doc;
    std::string reply;
    // Serializes `doc` as it stands at the moment of the call, so every member must be in place
    // first. The one link is kept for the whole chain because search and node ids hold only in the
    // session that gave them out.
    auto send = [&] { return sendCommand(doc.to_string(), reply, link) == Replied; };

    // The document must have been asked for before a search finds its nodes.
    resetCommand(doc);
    sessionPart(doc, sessionId);
    doc.add_member_string("method", "DOM.getDocument", doc.allocator());
    if (!send()) return false;

    resetCommand(doc);
    doc.add_member_string("method", "DOM.performSearch", doc.allocator());
    // DevTools takes plain text, a CSS selector or an XPath expression here, so the selector mode
    // plays no part.
    doc.create_by_pointer("/params/query").set_string(query, doc.allocator());
    sessionPart(doc, sessionId);
    if (!send() || !doc.parse(reply)) return false;
    const std::string searchId = doc.get_by_pointer("/result/searchId").get_string();
    // An error reply has no search id, which ends the chain here.
    if (searchId.empty()) return false;

    resetCommand(doc);
    doc.add_member_string("method", "DOM.getSearchResults", doc.allocator());
    doc.create_by_pointer("/params/searchId").set_string(searchId, doc.allocator());
    // The range excludes its end: index 2 asks for 2 up to 3, a single node, which is why the
    // reply is read at position 0.
    doc.create_by_pointer("/params/fromIndex").set_int(index);
    doc.create_by_pointer("/params/toIndex").set_int(index + 1);
    sessionPart(doc, sessionId);
    if (!send() || !doc.parse(reply)) return false;
    const int nodeId = doc.get_by_pointer("/result/nodeIds/0").get_int();
    if (nodeId <= 0) return false;

    resetCommand(doc);
    doc.add_member_string("method", "DOM.setFileInputFiles", doc.allocator());
    doc.create_by_pointer("/params/nodeId").set_int(nodeId);
    for (std::size_t i = 0; i < files.size(); ++i)
        doc.create_by_pointer("/params/files/" + std::to_string(i)).set_string(files[i], doc.allocator());
    sessionPart(doc, sessionId);
    return send();
}

std::string PageSession::getCanvasImage(ImageFormat format, const std::string& selector, int index,
                                        const std::string* context) {
    // PNG serves for every format other than JPEG.
    const char* mime = format == ImageFormat::Jpeg ? "image/jpeg" : "image/png";
    EvalResult result;
    evaluate(elementScript(m_xpathMode, kCanvasDataUrl, selector, index, mime), context, &result);
    if (result.stringValue.empty() || result.hasException) return {};
    return decodeImage(result.stringValue);
}

// Reads the picture's URL from the element first. An inline data URL is decoded at once; any other
// is made absolute and fetched from the frame that loaded it.
std::string PageSession::getElementImage(ImageSource source, const std::string& selector, int index,
                                         const std::string* context, bool refreshFrameList) {
    EvalResult result;
    const char* form = source == ImageSource::Background ? kElementBackgroundImage : kElementSrc;
    if (!evaluate(elementScript(m_xpathMode, form, selector, index), context, &result) || result.hasException)
        return {};
    std::string url = result.stringValue;
    if (source == ImageSource::Background) {
        // A background such as "none" or a plain gradient names no picture and ends here.
        if (url.find("url(") == std::string::npos) return {};
        url = between(url, "url(\"", "\")");
    }
    if (url.empty()) return {};
    if (isDataImage(url)) return decodeImage(url);

    // Otherwise the picture is a resource the page loaded: ask its frame for it.
    if (refreshFrameList) {
        // The list itself is not used; the call matters because refreshFrames stores its result in
        // m_frames, searched below. Without a refresh the search relies on what an earlier one
        // left there.
        std::vector<FrameRecord> list;
        refreshFrames(list);
    }
    const FrameRecord* frame = nullptr;
    // With a context the frame is the one that holds it; without one it is the first record that
    // has no parent, the top frame.
    for (const auto& record : m_frames)
        if (context ? record.context == *context : record.parent.empty()) {
            frame = &record;
            break;
        }
    if (!frame) return {};
    const std::string frameRef = frame->frameRef;

    EvalResult absolute;
    // Resolved in the element's own context, so that a relative URL is completed against the right
    // document before the resource is looked up by its full address.
    if (!evaluate(script_fill::format(kAbsoluteUrl, quoteScriptText(url).c_str()), context, &absolute) ||
        absolute.hasException || absolute.stringValue.empty())
        return {};
    const std::string content = getResourceContent(frameRef, absolute.stringValue);
    if (content.empty()) return {};
    return decodeImage(content);
}

// Without perFrame only the page's default context is marked and the list is ignored. Otherwise
// the first failure ends the loop, and frames marked before it stay marked.
bool PageSession::setLoadMarker(const std::vector<FrameRecord>& frames, bool perFrame) {
    // A run counts when the script ran: an error reply (say, a context that
    // is gone) brings no result, and the marker was not set.
    auto mark = [&](const std::string* context) {
        EvalResult result;
        return evaluate(kLoadMarkerSet, context, &result) && !result.type.empty() && !result.hasException;
    };
    if (!perFrame) return mark(nullptr);
    for (const auto& record : frames)
        if (!mark(&record.context)) return false;
    return true;
}

bool PageSession::isFreshLoadComplete() {
    std::vector<FrameRecord> list;
    // A failed call leaves the list empty, which the check below turns into false. Unlike
    // refreshFrames, this path leaves m_frames as it was.
    frameTree(list);
    attachContexts(list);
    if (list.empty()) return false;
    for (const auto& record : list) {
        // A frame without a context, or with an id that does not read as a positive number, cannot
        // run the check yet, so the load is not complete.
        if (record.context.empty() || std::atoi(refHead(record.context).c_str()) < 1) return false;
        EvalResult result;
        // The return value can be ignored: a failed run leaves the text empty, which is not
        // "complete".
        evaluate(kFreshLoadState, &record.context, &result);
        if (result.stringValue != "complete") return false;
    }
    return true;
}

}  // namespace browser
