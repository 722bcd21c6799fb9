#include "app/launch/ProfileFolder.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace app {
namespace {

namespace fs = std::filesystem;

// Removes the folder. A helper process of the browser that is still ending
// may add a file while the folder is emptied: it is tried again a few times.
bool removeFolder(const fs::path& folder) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Opens the folder's lock file without following a link; -1 when there is none.
int openLock(const fs::path& folder, int flags) {
    return ::open((folder / ProfileFolder::kLockName).c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

ProfileFolder::~ProfileFolder() { remove(); }

bool ProfileFolder::make(const fs::path& tempFolder, std::string& error) {
    remove();
    std::string pattern = (tempFolder / (std::string(kNamePrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        error = "no temporary folder for the browser's profile could be made in " + tempFolder.string();
        return false;
    }
    m_path = pattern;
    // The lock is taken on a file of another name and then renamed into
    // place, so nobody ever sees a lock file that is not held.
    const fs::path taking = fs::path(m_path) / "owner.lock.new";
    const int fd = ::open(taking.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(taking.c_str(), (fs::path(m_path) / kLockName).c_str()) != 0) {
        if (fd >= 0) ::close(fd);
        error = "the browser's profile folder " + m_path + " could not be locked";
        remove();
        return false;
    }
    m_lockFd = fd;
    return true;
}

void ProfileFolder::remove() {
    if (!m_path.empty()) {
        removeFolder(m_path);
        m_path.clear();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

int removeOrphanedProfiles(const fs::path& tempFolder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(tempFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        if (folder.filename().string().rfind(ProfileFolder::kNamePrefix, 0) != 0) continue;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        const int fd = openLock(folder, O_RDONLY);
        if (fd < 0) continue;
        struct stat lockInfo {};
        // Held by a live owner: the lock is refused.
        if (::fstat(fd, &lockInfo) == 0 && S_ISREG(lockInfo.st_mode) && lockInfo.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            removed += removeFolder(folder);
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace app
