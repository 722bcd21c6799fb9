#include "support/LazyLibrary.h"

#include <dlfcn.h>

namespace support {

void* LazyLibrary::handle() {
    std::call_once(m_opened, [this] {
        // Local: the library's names do not join the program's, whose
        // forwarders stay the only definitions the program sees.
        m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* why = dlerror();
            m_error = why ? why : std::string(m_soname) + " cannot be loaded";
        }
    });
    return m_handle;
}

void* LazyLibrary::function(const char* name) {
    void* library = handle();
    return library ? dlsym(library, name) : nullptr;
}

std::string LazyLibrary::error() {
    handle();
    return m_error;
}

}  // namespace support
