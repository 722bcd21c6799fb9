// DOM storage (local and session storage) of an origin.

#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "browser/PageRequests.h"
#include "browser/PageSession.h"
#include "support/JsonDoc.h"

namespace browser {
namespace {

using command_text::Params;

// Reads and changes one storage area of an origin through DOMStorage commands. An area is named by
// its origin together with the local or session flag, and every command here carries that pair as
// a nested object. The writers only report whether the command was answered, while the reader also
// unpacks the reply into entries.
std::string storageId(bool isLocalStorage, const std::string& securityOrigin) {
    return Params().text("securityOrigin", securityOrigin).boolean("isLocalStorage", isLocalStorage).str();
}

}  // namespace

bool PageSession::clearStorage(bool isLocalStorage, const std::string& securityOrigin) {
    // Empties just the area the flag selects; the origin's other area keeps its items.
    return answered(*this, "DOMStorage.clear",
                    Params().raw("storageId", storageId(isLocalStorage, securityOrigin)).str());
}

bool PageSession::setStorageItem(bool isLocalStorage, const std::string& securityOrigin, const std::string& key,
                                 const std::string& value) {
    Params params;
    // The id is already JSON text, so it is added raw; as text it would arrive as a string instead
    // of an object.
    params.text("key", key).text("value", value).raw("storageId", storageId(isLocalStorage, securityOrigin));
    return answered(*this, "DOMStorage.setDOMStorageItem", params.str());
}

int PageSession::getStorageItems(bool isLocalStorage, const std::string& securityOrigin,
                                 std::vector<StorageEntry>& entries) {
    // Cleared first, so a failure leaves no old items behind; 0 can mean failure or an empty area.
    entries.clear();
    std::string reply;
    if (!answered(*this, "DOMStorage.getDOMStorageItems",
                  Params().raw("storageId", storageId(isLocalStorage, securityOrigin)).str(), &reply))
        return 0;
    support::JsonDoc doc;
    if (!doc.parse(reply)) return 0;
    auto list = doc.get_by_pointer("/result/entries");
    const int count = list.is_array() ? list.size() : 0;
    for (int i = 0; i < count; ++i) {
        const std::string base = "/result/entries/" + std::to_string(i);
        // Each entry is a pair, key at 0 and value at 1: [["a","1"]] gives one entry, "a" with
        // "1".
        entries.push_back({doc.get_by_pointer(base + "/0").get_string(), doc.get_by_pointer(base + "/1").get_string()});
    }
    return count;
}

bool PageSession::removeStorageItem(bool isLocalStorage, const std::string& securityOrigin, const std::string& key) {
    Params params;
    params.raw("storageId", storageId(isLocalStorage, securityOrigin)).text("key", key);
    return answered(*this, "DOMStorage.removeDOMStorageItem", params.str());
}

}  // namespace browser
