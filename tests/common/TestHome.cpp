// Every test program runs in a home of its own: HOME, the XDG folders and
// TMPDIR point into a fresh temporary folder for as long as the program runs,
// so no test (and no program a test starts, which inherits them) reads or
// writes a user's real data. ctest starts a program per test, so each test
// has its own.
//
// Linked into every test program; set up before main, before any test or
// fixture asks where its files go.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TestHome {
public:
    TestHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : "/tmp";
        std::string pattern = base + "/collector-test-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        m_root = pattern;
        // Servers a test starts as another user (PostgreSQL runs as
        // "postgres") must reach their folders under TMPDIR.
        ::chmod(m_root.c_str(), 0711);
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "home"},
            {"XDG_DATA_HOME", "home/.local/share"},
            {"XDG_CONFIG_HOME", "home/.config"},
            {"XDG_CACHE_HOME", "home/.cache"},
            {"XDG_STATE_HOME", "home/.local/state"},
            {"TMPDIR", "tmp"},
        };
        for (const auto& [name, folder] : folders) {
            const std::string path = m_root + "/" + folder;
            std::error_code ec;
            std::filesystem::create_directories(path, ec);
            ::setenv(name, path.c_str(), 1);
        }
        ::chmod((m_root + "/tmp").c_str(), 0711);
        // The runtime folder too (lock files of workers), private as the
        // system's is; a test program started by another test shares its
        // starter's, as programs of one session do.
        const char* given = std::getenv("XDG_RUNTIME_DIR");
        if (!given || std::string(given).find("/collector-test-") == std::string::npos) {
            const std::string runtime = m_root + "/runtime";
            std::error_code ec;
            std::filesystem::create_directories(runtime, ec);
            ::chmod(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
    }
    ~TestHome() {
        if (m_root.empty() || std::getenv("COLLECTOR_KEEP_TEST_HOME")) return;
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::string m_root;
};

const TestHome g_home;

}  // namespace
