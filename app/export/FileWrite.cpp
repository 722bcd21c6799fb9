/*
 * Decides whether an output path can take a file and writes bytes to it by one of three routes:
 * standard output, a stream opened as it is, or a whole-file replacement. writeOutput runs
 * outputProblem itself on the file route, but without a store path, so a caller that has a run
 * store asks outputProblem with it before writing. Messages name the path as given, while the file
 * route works on what its links lead to.
 */
#include "app/export/FileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

bool canWriteFile(const std::string& path, int& error) {
    namespace fs = std::filesystem;
    // With an error code the filesystem calls do not throw; a lookup that fails counts as "not a
    // folder".
    std::error_code ec;
    const fs::path file(path);
    if (path.empty()) {
        error = ENOENT;
        return false;
    }
    if (fs::is_directory(file, ec)) {
        error = EISDIR;
        return false;
    }
    // A bare name such as "out.csv" has no parent path, so the current folder is checked.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) {
        error = ENOENT;
        return false;
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        error = errno;
        return false;
    }
    return true;
}

namespace {

// The file that `path` names, through any symbolic links.
std::string followedPath(const std::string& path) {
    std::error_code ec;
    const auto target = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : target.string();
}

bool isStream(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
}

// Whether `a` and `b` are one file (the same path, or the same inode).
bool sameFile(const std::string& a, const std::string& b) {
    // Comparing paths first also catches a log file that does not exist yet; the inode comparison
    // below catches hard links.
    if (followedPath(a) == followedPath(b)) return true;
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

std::string outputProblem(const std::string& path, const std::string& storeFile) {
    if (path == "-") return {};
    if (path.empty()) return "no file named";
    if (!storeFile.empty()) {
        for (const char* part : {"", "-wal", "-shm", "-journal"})
            if (sameFile(path, storeFile + part)) return path + " is the run store itself";
    }
    // Streams return before the folder check: /dev/null can be written although its folder may
    // take no new files.
    if (isStream(path)) {
        if (::access(path.c_str(), W_OK) != 0) return "cannot write " + path + ": " + std::strerror(errno);
        return {};
    }
    const std::string target = followedPath(path);
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) return path + " is a folder";
    // Replacing a file by rename needs only the folder's permission, so a read-only target is
    // refused here.
    if (std::filesystem::exists(target, ec) && ::access(target.c_str(), W_OK) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    int error = 0;
    if (!canWriteFile(target, error)) return "cannot write " + path + ": " + std::strerror(error);
    return {};
}

std::string writeOutput(const std::string& path, std::string_view bytes) {
    auto writeAll = [&](int fd) {
        // One write may take only part of the bytes, so the loop goes on from what was taken.
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            written += static_cast<std::size_t>(n);
        }
        return 0;
    };
    if (path == "-") {
        // Text still buffered in stdout goes out first, as write() bypasses that buffer.
        std::fflush(stdout);
        if (const int error = writeAll(STDOUT_FILENO))
            return std::string("cannot write to standard output: ") + std::strerror(error);
        return {};
    }
    if (isStream(path)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
        int error = writeAll(fd);
        // close() can report a late write error; an earlier error is kept.
        if (::close(fd) != 0 && !error) error = errno;
        if (error) return "cannot write " + path + ": " + std::strerror(error);
        return {};
    }
    const std::string problem = outputProblem(path);
    if (!problem.empty()) return problem;
    const AtomicWrite result = writeFileAtomically(followedPath(path), bytes);
    if (result.error != 0) return "cannot write " + path + ": " + std::strerror(result.error);
    return {};
}

}  // namespace app
