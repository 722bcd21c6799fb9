// Worker names are unique across machines, and a worker of this machine that
// has ended is told apart from a live one by the lock it held, not by its
// host name and process number.

#include "app/job/WorkerIdentity.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

TEST(WorkerIdentity, EndedWorkersOfThisMachineAreToldApartByTheirLock) {
    // The processes of one user of this machine share a runtime folder.
    const std::string runtime = (std::filesystem::temp_directory_path() / "runtime").string();
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string own = app::processWorkerName();
    EXPECT_EQ(own, app::processWorkerName());
    const std::string prefix = ":" + std::to_string(::getpid()) + ":";
    ASSERT_NE(own.find(prefix), std::string::npos) << own;
    EXPECT_EQ(own.size() - own.find(prefix) - prefix.size(), 16u) << own;
    EXPECT_FALSE(app::isDeadLocalWorker(own));

    // Another process of this machine (this test program again, as the
    // helper below): alive while it runs, ended after.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(ready[1], 3);
        ::setenv("COLLECTOR_WORKER_HELPER", "1", 1);
        ::execl("/proc/self/exe", "app_tests", "--gtest_filter=WorkerIdentity.HelperProcess", nullptr);
        _exit(127);
    }
    ::close(ready[1]);
    char buffer[256] = {};
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer - 1);
    ::close(ready[0]);
    ASSERT_GT(n, 0);
    const std::string other(buffer, static_cast<std::size_t>(n));
    EXPECT_NE(other, own);
    EXPECT_FALSE(app::isDeadLocalWorker(other));
    EXPECT_FALSE(app::isDeadLocalWorker(other + ":2"));  // one of its browsers
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(app::isDeadLocalWorker(other + ":2"));
    // And stays so for whoever asks next, this process or a later one.
    EXPECT_TRUE(app::isDeadLocalWorker(other));

    // Names that cannot be told: another machine's worker (no lock file
    // here), whatever its host and process number, and old names.
    const std::string host = own.substr(0, own.find(':'));
    EXPECT_FALSE(app::isDeadLocalWorker(host + ":" + std::to_string(::getpid()) + ":0123456789abcdef"));
    EXPECT_FALSE(app::isDeadLocalWorker(host + ":999999"));
    EXPECT_FALSE(app::isDeadLocalWorker(""));
}

// The other process of the test above: says its worker name on descriptor
// 3 and waits to be killed. Skipped when run as a test of its own.
TEST(WorkerIdentity, HelperProcess) {
    if (!std::getenv("COLLECTOR_WORKER_HELPER")) GTEST_SKIP() << "started by another test only";
    const std::string name = app::processWorkerName();
    if (::write(3, name.data(), name.size()) < 0) _exit(1);
    ::close(3);
    for (;;) ::pause();
}
