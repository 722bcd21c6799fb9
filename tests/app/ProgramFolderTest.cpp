// Where the program finds what it reads at run time and where it writes: an
// installed copy (bin/ beside share/search-collector/, at any prefix) reads
// from share/ and never writes beside itself; the build tree keeps both in
// the executable's folder.

#include "app/launch/ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "collector-folders-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(ProgramFolder, ResourcesAreInShareBesideAnInstalledProgram) {
    TempDir dir;
    const fs::path prefix = dir.path / "prefix 采星";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "search-collector");
    const fs::path buildTree = dir.path / "build" / "app";
    fs::create_directories(buildTree);
    // A share folder of another program does not make an installed layout.
    const fs::path other = dir.path / "other";
    fs::create_directories(other / "bin");
    fs::create_directories(other / "share" / "other-program");

    const std::pair<std::string, std::string> cases[] = {
        {(prefix / "bin").string(), (prefix / "share" / "search-collector").string()},
        {(prefix / "bin").string() + "/", (prefix / "share" / "search-collector").string()},
        {buildTree.string(), buildTree.string()},
        {(other / "bin").string(), (other / "bin").string()},
        {"", ""},
    };
    for (const auto& [executableFolder, expected] : cases)
        EXPECT_EQ(app::chooseResourceDirectory(executableFolder), expected) << executableFolder;
}

TEST(ProgramFolder, AnInstalledProgramNeverWritesBesideItself) {
    TempDir dir;
    const fs::path bin = dir.path / "usr" / "bin";
    fs::create_directories(bin);
    fs::create_directories(dir.path / "usr" / "share" / "search-collector");
    const std::string xdg = (dir.path / "data").string();
    // The bin folder is writable here (as a user's own prefix is), yet the
    // profile goes to the data folder.
    EXPECT_EQ(app::chooseRunDirectory(bin.string(), xdg.c_str(), nullptr), xdg + "/search-collector");
    EXPECT_TRUE(fs::is_directory(xdg + "/search-collector"));
    EXPECT_EQ(app::chooseRunDirectory(bin.string(), nullptr, nullptr), "");
    EXPECT_TRUE(fs::is_empty(bin));

    // Without its share folder the same folder is a build tree's: used.
    fs::remove_all(dir.path / "usr" / "share");
    EXPECT_EQ(app::chooseRunDirectory(bin.string(), xdg.c_str(), nullptr), bin.string());
}

}  // namespace
