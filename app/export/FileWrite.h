#pragma once
// Writing the program's output files: whole files (support/AtomicFile.h), or
// the command line's outputs, which may also be streams.

#include "support/AtomicFile.h"

#include <string>
#include <string_view>

namespace app {

using support::AtomicWrite;
using support::writeFileAtomically;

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
