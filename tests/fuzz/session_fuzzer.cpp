// Arbitrary incoming DevTools messages through classification and the work
// items: reply filing, error filing and every event handler, with handlers
// registered so that they run too.

#include "browser/DevToolsSession.h"
#include "browser/PendingReplies.h"
#include "browser/SessionStores.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kMethods[] = {
    "Page.javascriptDialogClosed", "Page.javascriptDialogOpening", "Target.targetDestroyed",
    "Target.attachedToTarget",     "Page.downloadWillBegin",       "Runtime.executionContextCreated",
    "Page.frameStoppedLoading",    "Page.frameStartedLoading",     "Debugger.paused",
    "Runtime.consoleAPICalled",
};

constexpr int kPage = 7;

void registerHandlers() {
    auto& stores = browser::sessionStores();
    stores.console.set(
        kPage,
        [](const std::string&, const std::string&, double, std::int64_t, const std::string&, bool, const std::string&) {
        },
        "u");
    stores.dialogOpening.set(
        kPage,
        [](std::string& answer, bool, const std::string& message, const std::string&, const std::string&,
           const std::string&, const std::string&) { answer = message; },
        "u");
    stores.dialogClosed.set(
        kPage, [](bool, const std::string&, const std::string&) {}, "u");
    stores.download.set(
        kPage, [](const std::string&, const std::string&, const std::string&) {}, "u");
    stores.debuggerPaused.set(
        kPage,
        [](const std::string&, const std::string&, const std::string&, const std::string&, const browser::ClientRef&) {
        },
        "u");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        browser::setFrameStopRetries(1);
        return true;
    }();
    (void)once;
    registerHandlers();
    std::string message(reinterpret_cast<const char*>(data), size);
    // Steer part of the inputs to the event handlers by giving them a known name.
    if (size > 0 && data[0] < sizeof kMethods / sizeof kMethods[0])
        message = std::string("{\"method\":\"") + kMethods[data[0]] + "\",\"params\":" + message.substr(1);
    // Replies find a waiting entry when their id is 1 to 3.
    for (std::uint64_t id = 1; id <= 3; ++id) browser::PendingReplies::instance().add(id, kPage);
    browser::processIncoming(message, kPage, nullptr);
    for (std::uint64_t id = 1; id <= 3; ++id) browser::PendingReplies::instance().remove(id);
    browser::sessionStores().removePage(kPage);
    return 0;
}
