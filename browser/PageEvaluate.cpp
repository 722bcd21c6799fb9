// Running scripts in a page or in one of its execution contexts.

#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"
#include "support/JsonDoc.h"

namespace browser {

// True means that a reply came and, when a result is wanted, that it parsed. A script that threw,
// or an error reply, still gives true, so callers must look at hasException and type. Pass a fresh
// record: fields that do not fit the result's type are not reset.
bool PageSession::evaluate(const std::string& expression, const std::string* context, EvalResult* result) {
    support::JsonDoc doc;
    doc.create_document();
    const auto alloc = doc.allocator();
    doc.set_object();
    doc.add_member_string("method", "Runtime.evaluate", alloc);
    doc.create_by_pointer("/params/expression").set_string(expression, alloc);
    if (context) {
        const std::string contextId = refHead(*context);
        const std::string sessionId = refTail(*context);
        // A context reference joins a numeric id and a session id. The id counts only within its
        // session, so both must be sent together.
        doc.create_by_pointer("/params/contextId").set_int(std::atoi(contextId.c_str()));
        if (!sessionId.empty()) doc.add_member_string("sessionId", sessionId, alloc);
    }
    doc.create_by_pointer("/params/objectGroup").set_string("", alloc);
    doc.create_by_pointer("/params/includeCommandLineAPI").set_bool(true);
    doc.create_by_pointer("/params/silent").set_bool(false);
    // Objects come back as a description and not by value; strings, numbers and booleans still
    // carry theirs.
    doc.create_by_pointer("/params/returnByValue").set_bool(false);
    doc.create_by_pointer("/params/generatePreview").set_bool(true);
    doc.create_by_pointer("/params/userGesture").set_bool(true);
    // A promise is returned as an object at once, without waiting for it to settle.
    doc.create_by_pointer("/params/awaitPromise").set_bool(false);
    const std::string command = doc.to_string();

    if (!connect()) return false;
    std::string reply;
    if (sendCommand(command, reply, client()) != Replied) return false;
    // Callers that pass no record care only that the command was answered.
    if (!result) return true;
    if (!doc.parse(reply)) return false;
    result->className = doc.get_by_pointer("/result/result/className").get_string();
    result->description = doc.get_by_pointer("/result/result/description").get_string();
    result->type = doc.get_by_pointer("/result/result/type").get_string();
    result->subtype = doc.get_by_pointer("/result/result/subtype").get_string();
    // Only ever set, never cleared, so it relies on the record starting out false.
    if (doc.get_by_pointer("/result").has_member("exceptionDetails")) result->hasException = true;
    if (result->type == "string") {
        result->stringValue = doc.get_by_pointer("/result/result/value").get_string(result->utf8Text);
    } else if (result->type == "number") {
        auto value = doc.get_by_pointer("/result/result/value");
        // Both forms are filled, so callers can take the whole number or the exact one.
        result->intValue = value.get_int();
        result->numberValue = value.get_double();
    } else if (result->type == "boolean") {
        result->boolValue = doc.get_by_pointer("/result/result/value").get_bool();
    }
    return true;
}

}  // namespace browser
