#pragma once
// Writing a whole file so that a failure never leaves half of it: the bytes
// go to a temporary file beside the target, which is flushed to disk and then
// renamed over the target. A file that is replaced keeps its permissions; a
// new one gets those of any new file (0666 less the process's mask).

#include <string>
#include <string_view>

namespace app {

struct AtomicWrite {
    int error = 0;         // 0, or the errno of the step that failed
    bool created = false;  // the temporary file was made (a later step failed)
};

AtomicWrite writeFileAtomically(const std::string& path, std::string_view bytes);

// Whether a file could be written at `path` now: its folder exists and takes
// new files, and `path` is not a folder. False with the errno in `error`.
bool canWriteFile(const std::string& path, int& error);

// An output of the command line (--out): "-" is standard output; a FIFO or a
// character device is written to as a stream, as it is; anything else is a
// file, written whole (writeFileAtomically) — through a symbolic link, the
// link's target is written and the link stays.
//
// Why `path` cannot take an output, before anything is written; empty when
// it can. Refused: the run store itself (`storeFile`, a file path or empty)
// and its log files, a folder, a file that cannot be written, a place where
// no file can be made.
std::string outputProblem(const std::string& path, const std::string& storeFile = {});
// Writes `bytes` there; empty on success, otherwise why not (naming the path).
std::string writeOutput(const std::string& path, std::string_view bytes);

}  // namespace app
