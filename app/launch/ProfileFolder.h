#pragma once
// The profile folder of a browser the command line starts: a fresh folder
// "search-collector-profile-XXXXXX" in the temporary folder, held by the
// process that made it through a lock on a file inside (the system drops the
// lock however the process ends, kill -9 included). Folders whose lock
// nobody holds any more are leftovers and can go.

#include <filesystem>
#include <string>

namespace app {

class ProfileFolder {
public:
    ProfileFolder() = default;
    ~ProfileFolder();
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;

    // Makes a new folder in `tempFolder` and takes its lock; false with
    // `error` saying why. A folder made before is removed first.
    bool make(const std::filesystem::path& tempFolder, std::string& error);
    // The folder; empty when none is made.
    const std::string& path() const { return m_path; }
    // Removes the folder and gives up its lock.
    void remove();

    static constexpr const char* kNamePrefix = "search-collector-profile-";
    static constexpr const char* kLockName = "owner.lock";

private:
    std::string m_path;
    int m_lockFd = -1;
};

// Removes the profile folders in `tempFolder` that belong to this user and
// whose owner has ended; a folder whose owner lives, one of another user,
// one without a lock file (being made, or not ours) and anything that is not
// a folder are left alone. The number removed.
int removeOrphanedProfiles(const std::filesystem::path& tempFolder);

}  // namespace app
