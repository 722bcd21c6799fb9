#include "browser/Clipboard.h"

#include <mutex>

namespace browser {
namespace {

std::mutex g_mutex;
ClipboardWriter g_writer;

}  // namespace

void setClipboardWriter(ClipboardWriter writer) {
    std::lock_guard lock(g_mutex);
    g_writer = std::move(writer);
}

bool writeClipboard(const std::string& text) {
    ClipboardWriter writer;
    {
        std::lock_guard lock(g_mutex);
        writer = g_writer;
    }
    if (!writer) return false;
    writer(text);  // outside the lock: the writer may wait for the window thread
    return true;
}

}  // namespace browser
