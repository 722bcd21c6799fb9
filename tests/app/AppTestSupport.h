#pragma once
// Shared pieces of the application tests: the fake search engine on
// loopback, a JobView kept in memory, and a suite base that gives each test a
// headless Chromium with exactly one fresh tab.

#include "../common/ChromiumProcess.h"
#include "../common/Eventually.h"
#include "../common/FakeSearchEngine.h"
#include "app/job/CollectionJob.h"
#include "app/job/JobView.h"
#include "app/job/SharedBrowser.h"
#include "browser/BrowserInstance.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_testing {

using testing_support::eventually;

// The fake search engine, started once per test program.
using FakeEngine = testing_support::FakeSearchEngine;

// The job's view in memory. Every visible change is also recorded as an
// event ("status:", "row:", "cell:", "clear", "box:", "start:", "scroll:"),
// in order. Texts are UTF-8, as the job gives them.
class TestView : public app::JobView {
public:
    std::string keywords;  // UTF-8
    std::string pageCount = "10";
    std::string pageWait = "5";

    std::string keywordText() override {
        std::lock_guard lock(m_mutex);
        return keywords;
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
        m_status = text;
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
        m_rows[row - 1][column - 1] = text;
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
        return m_rows[row - 1][column - 1];
    }
    int messageBox(const std::string& text, const std::string& title, int kind) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back("box:" + text + "|" + title + "|" + std::to_string(kind));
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
