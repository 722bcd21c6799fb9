#pragma once
// ConsoleView: the collection job's view on a terminal, for the command line.
// The job sees the settings it was given (the keyword file's lines, the page
// count, the page wait) where the window has its boxes; rows are counted,
// status texts become progress on standard error: one line that redraws
// itself on a terminal, a plain line per page otherwise, nothing but errors
// when quiet. Message boxes become error lines. Safe to call from any thread.

#include "app/job/JobView.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace app {

enum class Verbosity { Quiet, Normal };

class ConsoleView : public JobView {
public:
    struct Settings {
        std::string keywordBox;  // UTF-8, lines joined by "\r\n"
        int pages = 10;
        int waitSeconds = 5;
        Verbosity verbosity = Verbosity::Normal;
        bool headless = true;
        int challengeTimeoutSeconds = 0;  // 0: none
        std::string resumeHint;           // how to continue the run, for messages
        // Names the browser when several work at once ("browser 2"); each
        // progress line is then a plain line of its own, with this in front.
        std::string label;
        // Called at each check of a verification challenge (the count from
        // 1), outside the view's lock; none: nothing.
        std::function<void(int checks)> onChallenge;
    };
    explicit ConsoleView(Settings settings, std::FILE* out = stderr);

    std::string keywordText() override;
    std::string pageCountText() override;
    std::string pageWaitText() override;
    void setStatusText(const std::string& text) override;
    void clearRows() override;
    int addRow() override;
    void setCell(int row, int column, const std::string& text) override;
    void ensureVisible(int row) override;
    int rowCount() override;
    std::string getCell(int row, int column) override;
    int messageBox(const std::string& text, const std::string& title, int kind) override;
    void setStartEnabled(bool enabled) override;
    void pageStarted(const PageProgress& progress) override;
    void challengeSeen(int checks) override;
    void pageUnrecognised(int keywordNumber, int page, const std::string& savedAs) override;
    void pageRetry(const PageProgress& page, const std::string& reason, int retry, int retries,
                   int waitSeconds) override;
    void pageFailed(const PageProgress& page, const std::string& reason, const std::string& detail) override;
    void runEnded(RunOutcome outcome) override;

    // Waits until the run has ended; its outcome.
    RunOutcome waitForEnd();
    std::optional<RunOutcome> outcome();
    // Sets the resume hint once the run's number is known.
    void setResumeHint(const std::string& hint);
    // Ends the progress line, so that other output starts on a line of its own.
    void endLine();
    // A line of its own between progress lines (none when quiet).
    void note(const std::string& line);

private:
    void print(const std::string& line);  // holding m_mutex

    Settings m_settings;
    std::FILE* m_out;
    const bool m_terminal;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::optional<RunOutcome> m_outcome;
    int m_rows = 0;
    int m_doneAtStart = -1;   // keywords done when this session's first page began
    bool m_lineOpen = false;  // the terminal's progress line is on screen
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

// Local time of a time in ms since 1970: "2026-12-13 19:04:05", or without
// the seconds; "-" for none (0).
std::string localTimeText(std::int64_t ms, bool seconds = true);

// "1:05:09" or "3:07" for a number of seconds.
std::string clockText(long long seconds);

// Text (UTF-8) as a terminal may show it: control characters, the escape
// character among them, are written as \xNN, so that text from a page or a
// shared store cannot move the cursor or change the terminal.
std::string terminalText(const std::string& text);

}  // namespace app
