#pragma once
// Writing a whole file so that a failure never leaves half of it: the bytes
// go to a temporary file beside the target, which is flushed to disk and then
// renamed over the target. A file that is replaced keeps its permissions; a
// new one gets those of any new file (0666 less the process's mask).

#include <string>
#include <string_view>

namespace support {

struct AtomicWrite {
    int error = 0;         // 0, or the errno of the step that failed
    bool created = false;  // the temporary file was made (a later step failed)
};

AtomicWrite writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace support
