#pragma once
// JobView: what the collection job sees of the main window. The main window
// implements it with its toolkit controls; tests implement it in memory, so
// the job runs without a window.
//
// Texts crossing the view are UTF-8, every character of a keyword, a title or
// an address kept (a window whose controls hold GBK converts them there).
// The job calls every operation from its own thread; an implementation makes
// them safe to call from there (the main window hands them to its window
// thread and waits, as the toolkit does for calls from other threads).

#include <string>

namespace app {

// How a run ended.
enum class RunOutcome {
    Finished,          // every keyword done
    NoKeywords,        // the keyword text was empty: nothing ran
    NoBrowser,         // no page to work on: the run did not start
    Stopped,           // "停止采集" (or a request to end the program)
    BrowserGone,       // no page of the browser answered for 10 s: stopped, resumable
    ChallengeTimeout,  // a challenge stayed longer than allowed: stopped, resumable
    StoreFailed,       // the run store could not be written: stopped
    Incomplete,        // every keyword visited, but some pages failed or were not recognised: resumable
    SiteDown,          // pages failed one after another (the site or the connection is down): stopped, resumable
};

// Where a run is, reported before each page.
struct PageProgress {
    int keywordNumber = 0;  // 1-based
    int keywordCount = 0;
    std::string keyword;  // UTF-8
    int page = 0;
    int keywordsDone = 0;
    int rows = 0;  // rows collected so far in the run
};

// Kinds of messageBox, combined by "|" as the system's message box flags.
enum MessageBoxKind : int {
    MessageBoxOk = 0,
    MessageBoxErrorIcon = 16,
};

class JobView {
public:
    virtual ~JobView() = default;

    // --- edit boxes (read when the job needs the value) ---
    virtual std::string keywordText() = 0;    // keyword box, lines joined by "\r\n"
    virtual std::string pageCountText() = 0;  // page-count box
    virtual std::string pageWaitText() = 0;   // page-wait box

    // --- status label ---
    virtual void setStatusText(const std::string& text) = 0;

    // --- result list (rows and columns count from 1) ---
    virtual void clearRows() = 0;
    virtual int addRow() = 0;  // appends an empty row; its 1-based index
    virtual void setCell(int row, int column, const std::string& text) = 0;
    virtual void ensureVisible(int row) = 0;
    virtual int rowCount() = 0;
    virtual std::string getCell(int row, int column) = 0;

    // --- message box: modal; returns the button chosen (1 for OK) ---
    // An empty title stands for the message box's default title.
    virtual int messageBox(const std::string& text, const std::string& title, int kind) = 0;

    // --- start button ---
    virtual void setStartEnabled(bool enabled) = 0;

    // --- what the run reports besides the controls (a view that shows only
    // the controls ignores these) ---
    virtual void pageStarted(const PageProgress&) {}
    // A verification challenge is shown; `checks` counts the checks so far.
    virtual void challengeSeen(int /*checks*/) {}
    // The result pattern found nothing on a page that was neither a
    // challenge nor a page saying there are no results: the site's markup may
    // have changed. `savedAs` is where its HTML was kept (empty: nowhere).
    virtual void pageUnrecognised(int /*keywordNumber*/, int /*page*/, const std::string& /*savedAs*/) {}
    // A page could not be read (`reason`: unreachable, http_status, timeout,
    // tab_crashed, empty) and is loaded again after `waitSeconds`; this is
    // retry `retry` of `retries`.
    virtual void pageRetry(const PageProgress& /*page*/, const std::string& /*reason*/, int /*retry*/, int /*retries*/,
                           int /*waitSeconds*/) {}
    // A page is given up after its retries; its keyword stays incomplete and
    // the run goes on with the next one.
    virtual void pageFailed(const PageProgress& /*page*/, const std::string& /*reason*/,
                            const std::string& /*detail*/) {}
    // The run has ended (after its last visible step).
    virtual void runEnded(RunOutcome) {}

    // Called by stopJob while it waits for the job to finish the step it is
    // in (a row, a status text, a click). A view whose operations are carried
    // to the thread that calls stopJob runs the waiting calls here, so the
    // job's step can end, and delivers no input meanwhile. The default does
    // nothing.
    virtual void pumpPendingCalls() {}
};

}  // namespace app
