// The page's frames: the frame tree of the page's own session joined with
// the trees of its out-of-process iframes (each in its own child session),
// their execution contexts, resources, and element geometry across frames.

#include "browser/DevToolsHttp.h"
#include "browser/DevToolsSession.h"
#include "browser/PageScripts.h"
#include "browser/PageSession.h"
#include "browser/PipeConnection.h"
#include "browser/ScriptFill.h"
#include "support/JsonDoc.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace browser {
namespace {

// A text member of an object; empty when missing.
std::string text(const support::JsonValue& object, const char* name) {
    return object.is_object() ? object.find_member(name).get_string() : std::string();
}

// A frame of a "Page.getFrameTree" reply ("frame" object) as a record.
FrameRecord frameRecord(const support::JsonValue& frame, const std::string& sessionId) {
    FrameRecord r;
    r.frameRef = text(frame, "id") + kRefSeparator + sessionId;
    r.mimeType = text(frame, "mimeType");
    r.name = text(frame, "name");
    r.url = text(frame, "url");
    const std::string parentId = text(frame, "parentId");
    if (!parentId.empty()) r.parent = parentId + kRefSeparator;
    return r;
}

// Asks a session for its frame tree and appends its frames: the top frame
// first, then every frame below it, each after its own children. False when
// the reply does not parse.
bool appendFrameTree(PageSession& page, const std::string& sessionId, std::vector<FrameRecord>& frames) {
    std::string reply;
    if (sendCommand(makeCommand("Page.getFrameTree", {}, sessionId), reply, page.client()) != Replied) return false;
    support::JsonDoc doc;
    if (!doc.parse(reply)) return false;
    const support::JsonValue tree = doc.get_by_pointer("/result/frameTree");
    if (!tree.is_object()) return true;  // an error reply: no frames
    frames.push_back(frameRecord(tree.find_member("frame"), sessionId));

    // Iterative walk so that no tree shape can exhaust the stack.
    struct Step {
        support::JsonValue children;
        int next;
    };
    std::vector<Step> stack;
    const support::JsonValue top = tree.find_member("childFrames");
    if (top.is_array()) stack.push_back({top, 0});
    std::vector<support::JsonValue> pending;  // the node whose children are being walked, per level
    while (!stack.empty()) {
        Step& step = stack.back();
        if (step.next >= step.children.size()) {
            stack.pop_back();
            if (!pending.empty()) {
                frames.push_back(frameRecord(pending.back().find_member("frame"), sessionId));
                pending.pop_back();
            }
            continue;
        }
        const support::JsonValue node = step.children.get_at(step.next++);
        if (!node.is_object()) continue;
        const support::JsonValue children = node.find_member("childFrames");
        if (children.is_array() && children.size() > 0) {
            pending.push_back(node);
            stack.push_back({children, 0});
        } else {
            frames.push_back(frameRecord(node.find_member("frame"), sessionId));
        }
    }
    return true;
}

// Where an element lies, as two numbers of an "a,b" text.
bool parsePair(const std::string& pair, double& a, double& b) {
    const auto comma = pair.find(',');
    if (comma == std::string::npos) return false;
    char* end = nullptr;
    a = std::strtod(pair.c_str(), &end);
    if (end != pair.c_str() + comma) return false;
    const char* second = pair.c_str() + comma + 1;
    b = std::strtod(second, &end);
    return end != second && *end == '\0';
}

std::string numberText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string geometry(PageSession& page, const char* css, const char* xpath, const std::string& selector, int index,
                     const std::string* context) {
    const std::string quoted = script_fill::quoteScriptText(selector);
    const std::string script =
        page.xpathMode() ? std::string(scripts::kXpathHelper) + script_fill::format(xpath, quoted.c_str(), index)
                         : script_fill::format(css, quoted.c_str(), index);
    EvalResult result;
    if (!page.evaluate(script, context, &result) || result.hasException || result.type != "string") return {};
    return result.stringValue;
}

// The offset of an iframe's content in its parent frame's viewport, learned
// by message: the iframe listens with a fresh token, the parent posts, the
// iframe's answer is read back. False when it does not arrive.
bool iframeOffset(PageSession& page, const std::string& childContext, const std::string& parentContext, double& x,
                  double& y) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::string token = script_fill::format("%013lld", static_cast<long long>(ms));
    EvalResult listening;
    if (!page.evaluate(script_fill::format(scripts::kIframeOffsetListener, token.c_str()), &childContext, &listening) ||
        listening.hasException)
        return false;
    EvalResult posted;
    if (!page.evaluate(scripts::kIframeOffsetPost, &parentContext, &posted) || posted.hasException) return false;
    // The message is delivered as a task of the iframe's event loop, soon after.
    for (int round = 0; round < 40; ++round) {
        EvalResult answer;
        if (!page.evaluate(scripts::kIframeOffsetRead, &childContext, &answer) || answer.hasException) return false;
        const std::string prefix = token + ",";
        if (answer.stringValue.starts_with(prefix)) {
            std::string xy = answer.stringValue.substr(prefix.size());
            const auto tag = xy.find(",qianfeng");
            if (tag != std::string::npos) {
                xy.resize(tag);
                return parsePair(xy, x, y);
            }
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

const FrameRecord* findFrame(const std::vector<FrameRecord>& frames, const std::string& frameRef) {
    for (const auto& f : frames)
        if (f.frameRef == frameRef) return &f;
    return nullptr;
}

}  // namespace

FrameRecord PageSession::mainFrame() {
    if (!connect()) return {};
    std::string reply;
    if (sendCommand(makeCommand("Page.getFrameTree"), reply, client()) != Replied) return {};
    support::JsonDoc doc;
    if (!doc.parse(reply)) return {};
    const support::JsonValue frame = doc.get_by_pointer("/result/frameTree/frame");
    if (!frame.is_object()) return {};
    std::vector<FrameRecord> one{frameRecord(frame, {})};
    attachContexts(one);
    return one.front();
}

int PageSession::refreshFrames(std::vector<FrameRecord>& frames) {
    frames.clear();
    if (!frameTree(frames) || frames.empty()) return 0;
    attachContexts(frames);
    m_frames = frames;
    return static_cast<int>(frames.size());
}

void PageSession::attachContexts(std::vector<FrameRecord>& frames) {
    for (const auto& entry : sessionStores().contexts(m_sessionKey)) {
        const std::string frameId = refHead(entry.frameRef);
        for (auto& f : frames)
            if (refHead(f.frameRef) == frameId) f.context = entry.contextRef;
    }
}

bool PageSession::frameTree(std::vector<FrameRecord>& frames) {
    frames.clear();
    if (!connect() || !appendFrameTree(*this, {}, frames)) return false;
    std::vector<FrameRecord> iframes;
    iframeTargets(iframes);
    for (const auto& iframe : iframes) childFrameTree(iframe, frames);
    // Parents named by frame id take the full frame text of that frame.
    for (auto& f : frames) {
        if (f.parent.empty()) continue;
        const std::string parentId = refHead(f.parent);
        for (const auto& candidate : frames)
            if (refHead(candidate.frameRef) == parentId && &candidate != &f) {
                f.parent = candidate.frameRef;
                break;
            }
    }
    return true;
}

int PageSession::childFrameTree(const FrameRecord& iframe, std::vector<FrameRecord>& frames) {
    const std::string frameId = refHead(iframe.frameRef);
    std::string sessionId;
    for (const auto& entry : sessionStores().contexts(m_sessionKey))
        if (refHead(entry.frameRef) == frameId) sessionId = refTail(entry.contextRef);
    // Without a child session the frames would be asked of the page itself.
    if (sessionId.empty()) return 0;
    const std::size_t before = frames.size();
    if (!connect() || !appendFrameTree(*this, sessionId, frames)) return 0;
    return static_cast<int>(frames.size() - before);
}

int PageSession::iframeTargets(std::vector<FrameRecord>& targets) {
    support::JsonDoc doc;
    // Over a port the list names each iframe's parent target; over a pipe
    // the browser names its parent frame, which for a frame of its own
    // process is that target (a target's id is its top frame's).
    const char* idName = "id";
    const char* parentName = "parentId";
    if (m_pipe) {
        std::string reply;
        support::JsonDoc answer;
        if (m_pipe->command("Target.getTargets", {}, reply) != Replied || !answer.parse(reply) ||
            !doc.parse(answer.get_by_pointer("/result/targetInfos").to_string()))
            return 0;
        idName = "targetId";
        parentName = "parentFrameId";
    } else if (m_hostPort.empty() || !doc.parse(devToolsRequest("GET", "http://" + m_hostPort + "/json/list"))) {
        return 0;
    }
    if (!doc.is_array()) return 0;
    const std::size_t before = targets.size();
    std::vector<std::string> parents{m_targetId};
    std::vector<bool> taken(static_cast<std::size_t>(doc.size()), false);
    // Each pass takes the iframes whose parent was taken before; a pass that
    // takes nothing ends the walk.
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = 0; i < doc.size(); ++i) {
            const support::JsonValue target = doc.get_at(i);
            if (taken[static_cast<std::size_t>(i)] || !target.is_object() || text(target, "type") != "iframe") continue;
            const std::string parentId = text(target, parentName);
            if (std::find(parents.begin(), parents.end(), parentId) == parents.end()) continue;
            taken[static_cast<std::size_t>(i)] = true;
            grew = true;
            const std::string id = text(target, idName);
            parents.push_back(id);
            targets.push_back({id + kRefSeparator, "iframe", text(target, "title"), text(target, "url"), parentId, {}});
        }
    }
    return static_cast<int>(targets.size() - before);
}

int PageSession::resourceTree(std::vector<ResourceRecord>& resources, const std::string& frameRef) {
    const std::string sessionId = refTail(frameRef);
    if (!connect()) return 0;
    std::string reply;
    if (sendCommand(makeCommand("Page.getResourceTree", {}, sessionId), reply, client()) != Replied) return 0;
    support::JsonDoc doc;
    if (!doc.parse(reply)) return 0;
    const std::size_t before = resources.size();
    std::vector<support::JsonValue> pending;
    const support::JsonValue top = doc.get_by_pointer("/result/frameTree");
    if (top.is_object()) pending.push_back(top);
    while (!pending.empty()) {
        const support::JsonValue node = pending.back();
        pending.pop_back();
        const std::string frame = text(node.find_member("frame"), "id") + kRefSeparator + sessionId;
        const support::JsonValue list = node.find_member("resources");
        for (int i = 0; list.is_array() && i < list.size(); ++i) {
            const support::JsonValue r = list.get_at(i);
            if (!r.is_object()) continue;
            resources.push_back({frame, text(r, "url"), text(r, "type"), text(r, "mimeType"),
                                 r.find_member("contentSize").get_double()});
        }
        const support::JsonValue children = node.find_member("childFrames");
        for (int i = children.is_array() ? children.size() - 1 : -1; i >= 0; --i) pending.push_back(children.get_at(i));
    }
    return static_cast<int>(resources.size() - before);
}

std::string PageSession::elementPosition(const std::string& selector, int index, const std::string* context) {
    return geometry(*this, scripts::kCssElementPosition, scripts::kXpathElementPosition, selector, index, context);
}

std::string PageSession::elementSize(const std::string& selector, int index, const std::string* context) {
    return geometry(*this, scripts::kCssElementSize, scripts::kXpathElementSize, selector, index, context);
}

std::string PageSession::elementPagePosition(const std::string& selector, int index, const std::string& frameRef) {
    if (frameRef.empty()) return elementPosition(selector, index, nullptr);
    std::vector<FrameRecord> frames;
    if (refreshFrames(frames) == 0) return {};
    // The frame as named; a frame of the page's own session may also be
    // named by its id alone.
    const FrameRecord* frame = findFrame(frames, frameRef);
    if (!frame && refTail(frameRef).empty())
        for (const auto& f : frames)
            if (refHead(f.frameRef) == refHead(frameRef) && !f.context.empty()) frame = &f;
    if (!frame || frame->context.empty()) return {};

    double x = 0, y = 0;
    if (!parsePair(elementPosition(selector, index, &frame->context), x, y)) return {};
    // Up the chain of parents; a parent chain never holds more links than frames.
    for (std::size_t link = 0; !frame->parent.empty(); ++link) {
        const FrameRecord* parent = findFrame(frames, frame->parent);
        if (!parent || parent->context.empty() || link >= frames.size()) return {};
        double dx = 0, dy = 0;
        if (!iframeOffset(*this, frame->context, parent->context, dx, dy)) return {};
        x += dx;
        y += dy;
        frame = parent;
    }
    return numberText(x) + "," + numberText(y);
}

}  // namespace browser
