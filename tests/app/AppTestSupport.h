#pragma once
// Shared pieces of the application tests: the fake search engine on
// loopback, a JobView kept in memory, and a suite base that gives each test a
// headless Chromium with exactly one fresh tab.

#include "../common/ChromiumProcess.h"
#include "app/CollectionJob.h"
#include "app/JobView.h"
#include "app/SharedBrowser.h"
#include "browser/BrowserInstance.h"
#include "support/Encoding.h"
#include "tools/WebFetch.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef COLLECTOR_SOURCE_DIR
#error "COLLECTOR_SOURCE_DIR must name the source tree"
#endif

namespace app_testing {

// Polls `condition` until it holds or `limit` passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// tests/servers/fake_search_engine.py, started once per test program.
class FakeEngine {
public:
    explicit FakeEngine(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"python3", COLLECTOR_SOURCE_DIR "/tests/servers/fake_search_engine.py"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            m_pid = 0;
            close(out[0]);
            return;
        }
        FILE* in = fdopen(out[0], "r");
        char line[256];
        while (in && fgets(line, sizeof line, in)) {
            int port = 0;
            if (std::sscanf(line, "PORT %d", &port) == 1) m_port = port;
            if (std::string(line).rfind("READY", 0) == 0) break;
        }
        if (in) fclose(in);
    }
    ~FakeEngine() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    int port() const { return m_port; }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    std::string get(const std::string& path) const { return tools::fetchUrl(root() + path.substr(1)); }
    void reset() const { get("/reset"); }
    void solve() const { get("/solve"); }
    // The request targets so far, in order.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        const std::string text = get("/log");
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    int countRequests(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : log()) n += line.rfind(prefix, 0) == 0;
        return n;
    }

private:
    pid_t m_pid = 0;
    int m_port = 0;
};

// The job's view in memory. Every visible change is also recorded as an
// event ("status:", "row:", "cell:", "clear", "box:", "start:", "scroll:"),
// in order, with texts in UTF-8 for readable failures.
class TestView : public app::JobView {
public:
    std::string keywords;  // UTF-8; given to the job as GBK
    std::string pageCount = "10";
    std::string pageWait = "5";

    std::string keywordText() override {
        std::lock_guard lock(m_mutex);
        return support::utf8ToGbk(keywords);
    }
    std::string pageCountText() override {
        std::lock_guard lock(m_mutex);
        return pageCount;
    }
    std::string pageWaitText() override {
        std::lock_guard lock(m_mutex);
        return pageWait;
    }
    void setStatusText(const std::string& text) override {
        std::lock_guard lock(m_mutex);
        m_status = support::gbkToUtf8(text);
        m_events.push_back("status:" + m_status);
    }
    void clearRows() override {
        std::lock_guard lock(m_mutex);
        m_rows.clear();
        m_events.push_back("clear");
    }
    int addRow() override {
        std::lock_guard lock(m_mutex);
        m_rows.emplace_back();
        m_events.push_back("row:" + std::to_string(m_rows.size()));
        return static_cast<int>(m_rows.size());
    }
    void setCell(int row, int column, const std::string& text) override {
        std::lock_guard lock(m_mutex);
        if (row < 1 || row > static_cast<int>(m_rows.size()) || column < 1 || column > 4) return;
        m_rows[row - 1][column - 1] = support::gbkToUtf8(text);
        m_events.push_back("cell:" + std::to_string(row) + "," + std::to_string(column));
    }
    void ensureVisible(int row) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back("scroll:" + std::to_string(row));
    }
    int rowCount() override {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_rows.size());
    }
    std::string getCell(int row, int column) override {
        std::lock_guard lock(m_mutex);
        if (row < 1 || row > static_cast<int>(m_rows.size()) || column < 1 || column > 4) return {};
        return support::utf8ToGbk(m_rows[row - 1][column - 1]);
    }
    int messageBox(const std::string& text, const std::string& title, int kind) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back("box:" + support::gbkToUtf8(text) + "|" + support::gbkToUtf8(title) + "|" +
                           std::to_string(kind));
        return 1;
    }
    void setStartEnabled(bool enabled) override {
        std::lock_guard lock(m_mutex);
        m_startEnabled = enabled;
        m_events.push_back(enabled ? "start:1" : "start:0");
    }

    // Readers for the tests (UTF-8).
    std::string status() {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    bool startEnabled() {
        std::lock_guard lock(m_mutex);
        return m_startEnabled;
    }
    std::vector<std::array<std::string, 4>> rows() {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    int countEvents(const std::string& prefix) {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& e : m_events) n += e.rfind(prefix, 0) == 0;
        return n;
    }
    void setRows(std::vector<std::array<std::string, 4>> rows) {
        std::lock_guard lock(m_mutex);
        m_rows = std::move(rows);
    }

private:
    std::mutex m_mutex;
    std::string m_status = "运行状态：";
    bool m_startEnabled = true;
    std::vector<std::array<std::string, 4>> m_rows;
    std::vector<std::string> m_events;
};

// The engine and the browser of the test program, each started on first
// use and ended with the program. Starting the engine makes its address the
// site root (SEARCH_SITE_ROOT); call engine() before anything reads it.
FakeEngine& engine();
testing_support::ChromiumProcess& chromium();

// Each test gets a SharedBrowser on the test Chromium whose only page target
// is a fresh blank tab.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(engine().port(), 0) << "fake engine did not start";
        ASSERT_GT(chromium().port(), 0) << "Chromium did not start";
        engine().reset();
        browser::BrowserInstance control;
        control.setPort(chromium().port());
        const std::string fresh = control.newTarget("about:blank");
        ASSERT_FALSE(fresh.empty());
        std::vector<browser::PageSession> pages;
        control.listPages(pages);
        for (auto& page : pages)
            if (page.targetId() != fresh) control.closeTarget(page.targetId());
        ASSERT_TRUE(eventually([&] { return control.listPages(pages) == 1; }));
        shared.setPort(chromium().port());
    }

    // Runs the job to its end (bounded only so a broken case cannot hang).
    void runToEnd(app::CollectionJob& job, std::chrono::seconds limit = std::chrono::seconds(60)) {
        job.startJob();
        ASSERT_TRUE(eventually([&] { return !job.threadsRunning(); }, limit)) << "the run did not end";
    }

    app::SharedBrowser shared;
    TestView view;
};

}  // namespace app_testing
