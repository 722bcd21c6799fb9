/*
 * Reports a collection job's progress on a stream and passes the job's outcome to a waiting
 * thread. Output goes through one routine that escapes, labels and filters lines, except the
 * redrawn progress line, which is written directly and stays open until the next line erases it or
 * the view ends it. The job's callbacks and the command's own calls may come from different
 * threads, so row count, open-line flag, resume hint and outcome are shared under one mutex. That
 * mutex is not recursive, and the printing routine expects its caller to hold it. Rows are only
 * counted; their cells are not kept.
 */
#include "app/cli/ConsoleView.h"

#include "support/Encoding.h"

#include <ctime>
#include <unistd.h>

namespace app {

// Hours appear only from 3600 up: 3909 gives 3909/3600 = 1, 3909/60%60 = 5 and 3909%60 = 9, so
// "1:05:09". Negative input counts as 0 and gives "0:00".
std::string clockText(long long seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

std::string localTimeText(std::int64_t ms, bool seconds) {
    if (ms <= 0) return "-";
    const std::time_t time = static_cast<std::time_t>(ms / 1000);
    // localtime_r fills this local struct, so threads do not share the static buffer that
    // localtime returns.
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    std::strftime(text, sizeof text, seconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string terminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The byte must be unsigned: with a signed char, the bytes of UTF-8 characters from 0x80 up
    // would be negative, fall below 0x20 and be escaped too.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

ConsoleView::ConsoleView(Settings settings, std::FILE* out)
    : m_settings(std::move(settings)), m_out(out), m_terminal(::isatty(::fileno(out)) == 1) {}

std::string ConsoleView::keywordText() { return m_settings.keywordBox; }
std::string ConsoleView::pageCountText() { return std::to_string(m_settings.pages); }
std::string ConsoleView::pageWaitText() { return std::to_string(m_settings.waitSeconds); }
// Dropped here; the progress shown comes from pageStarted instead.
void ConsoleView::setStatusText(const std::string&) {}

void ConsoleView::clearRows() {
    std::lock_guard lock(m_mutex);
    m_rows = 0;
}

// Returns the new count, so the first row after clearRows is number 1.
int ConsoleView::addRow() {
    std::lock_guard lock(m_mutex);
    return ++m_rows;
}

void ConsoleView::setCell(int, int, const std::string&) {}
void ConsoleView::ensureVisible(int) {}

int ConsoleView::rowCount() {
    std::lock_guard lock(m_mutex);
    return m_rows;
}

std::string ConsoleView::getCell(int, int) { return {}; }

// Nothing waits for an answer: the title and kind are ignored and the result is a fixed 1.
int ConsoleView::messageBox(const std::string& text, const std::string&, int) {
    std::lock_guard lock(m_mutex);
    print("search-collector: " + text);  // an error: shown even when quiet
    return 1;
}

void ConsoleView::setStartEnabled(bool) {}

// Lines that begin "search-collector: " are errors and show even when quiet.
void ConsoleView::print(const std::string& line) {
    // The prefix is looked for at position 0 only. It alone decides what quiet mode shows, so a
    // new message that must get through has to begin with it.
    if (m_settings.verbosity == Verbosity::Quiet && line.rfind("search-collector: ", 0) != 0) return;
    // Goes back to the first column and erases the open progress line. This is written directly,
    // because terminalText would turn the escape character into visible text.
    if (m_lineOpen) {
        std::fputs("\r\033[K", m_out);
        m_lineOpen = false;
    }
    // One write per line, so that the lines of several views never mix.
    // Text from pages and stores may hold control characters: shown escaped.
    std::string text = terminalText(line);
    if (!m_settings.label.empty()) {
        constexpr std::string_view kError = "search-collector: ";
        // The label goes behind the error prefix, so "search-collector: x" becomes
        // "search-collector: browser 2: x" and still begins as an error line.
        const std::size_t at = text.rfind(kError, 0) == 0 ? kError.size() : 0;
        text.insert(at, m_settings.label + ": ");
    }
    text += '\n';
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
}

void ConsoleView::pageStarted(const PageProgress& p) {
    std::lock_guard lock(m_mutex);
    if (m_settings.verbosity == Verbosity::Quiet) return;
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started).count();
    // Escaped here because the redrawn line below bypasses print. On the plain path print escapes
    // once more, which changes nothing: the escapes consist of printable characters.
    const std::string keyword = terminalText(p.keyword);
    const std::string rows = std::to_string(m_rows > p.rows ? m_rows : p.rows);
    if (!m_terminal || !m_settings.label.empty()) {
        char line[1024];
        std::snprintf(line, sizeof line, "keyword %d/%d \"%s\", page %d: %s rows, %s elapsed", p.keywordNumber,
                      p.keywordCount, keyword.c_str(), p.page, rows.c_str(), clockText(elapsed).c_str());
        print(line);
        return;
    }
    // [#####-----] 3/10 keywords | "kw" page 2 | 45 rows | 1:23 elapsed | ~3:10 left
    constexpr int kWidth = 20;
    // 3 of 10 keywords fill 3*20/10 = 6 of the 20 places. keywordsDone must not exceed
    // keywordCount, or the count of dashes would turn negative.
    const int filled = p.keywordCount > 0 ? p.keywordsDone * kWidth / p.keywordCount : 0;
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kWidth - filled), '-') + "]";
    // The time left at the pace of this session: keywords done before it (a
    // resumed run's) took none of its time.
    if (m_doneAtStart < 0) m_doneAtStart = p.keywordsDone;
    // A run resumed with 4 of 10 keywords done that reaches 6 after 120 s has done 2 here, so
    // 120*(10-6)/2 = 240 s are left, shown as "~4:00". Until a keyword is finished here the time
    // stays "--", which also avoids dividing by zero.
    const int doneHere = p.keywordsDone - m_doneAtStart;
    std::string left = "--";
    if (doneHere > 0) left = "~" + clockText(elapsed * (p.keywordCount - p.keywordsDone) / doneHere);
    std::fprintf(m_out, "\r\033[K%s %d/%d keywords | \"%s\" page %d | %s rows | %s elapsed | %s left", bar.c_str(),
                 p.keywordsDone, p.keywordCount, keyword.c_str(), p.page, rows.c_str(), clockText(elapsed).c_str(),
                 left.c_str());
    std::fflush(m_out);
    m_lineOpen = true;
}

void ConsoleView::challengeSeen(int checks) {
    // Called before the lock is taken, so the callback may itself use the view, for instance note,
    // without a deadlock.
    if (m_settings.onChallenge) m_settings.onChallenge(checks);
    // The callback hears of every check, but the message is printed at the first one only.
    if (checks != 1) return;
    std::lock_guard lock(m_mutex);
    if (m_settings.headless) {
        print("a verification challenge is shown, and the browser has no window (headless): the run stops " +
              (m_settings.challengeTimeoutSeconds > 0
                   ? "in " + std::to_string(m_settings.challengeTimeoutSeconds) + " s unless it goes away"
                   : std::string("when you stop it")) +
              (m_settings.resumeHint.empty()
                   ? ""
                   : "; continue later with a window: " + m_settings.resumeHint + " --headed"));
    } else {
        print("a verification challenge is shown: solve it in the browser window and the run goes on by itself" +
              (m_settings.challengeTimeoutSeconds > 0 ? " (the run stops if it is still there after " +
                                                            std::to_string(m_settings.challengeTimeoutSeconds) + " s)"
                                                      : std::string()));
    }
}

void ConsoleView::pageUnrecognised(int keywordNumber, int page, const std::string& savedAs) {
    std::lock_guard lock(m_mutex);
    print("search-collector: warning: keyword " + std::to_string(keywordNumber) + ", page " + std::to_string(page) +
          ": the result pattern found nothing, and the page is neither a challenge nor a page without results; "
          "the site's markup may have changed" +
          (savedAs.empty() ? std::string() : " (the page is saved as " + savedAs + ")"));
}

void ConsoleView::pageRetry(const PageProgress& p, const std::string& reason, int retry, int retries, int waitSeconds) {
    std::lock_guard lock(m_mutex);
    print(terminalText(p.keyword) + " page " + std::to_string(p.page) + ": " + reason + ", retry " +
          std::to_string(retry) + " of " + std::to_string(retries) + " in " + std::to_string(waitSeconds) + " s");
}

void ConsoleView::pageFailed(const PageProgress& p, const std::string& reason, const std::string& detail) {
    std::lock_guard lock(m_mutex);
    print("search-collector: warning: keyword " + std::to_string(p.keywordNumber) + " \"" + terminalText(p.keyword) +
          "\", page " + std::to_string(p.page) + ": " + reason +
          (detail.empty() ? std::string() : " (" + detail + ")") +
          " after every try; the run goes on with the next keyword, and a resume collects this page");
}

void ConsoleView::runEnded(RunOutcome outcome) {
    {
        // The lock ends with this block, before the notification, so the woken thread need not
        // wait for it.
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
    }
    m_ended.notify_all();
}

RunOutcome ConsoleView::waitForEnd() {
    std::unique_lock lock(m_mutex);
    // The predicate covers a run that ended before the wait began as well as spurious wakeups. The
    // outcome stays set, so later calls return at once.
    m_ended.wait(lock, [this] { return m_outcome.has_value(); });
    return *m_outcome;
}

std::optional<RunOutcome> ConsoleView::outcome() {
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

void ConsoleView::setResumeHint(const std::string& hint) {
    std::lock_guard lock(m_mutex);
    m_settings.resumeHint = hint;
}

void ConsoleView::note(const std::string& line) {
    std::lock_guard lock(m_mutex);
    print(line);
}

// Keeps the last progress text on screen by ending its line, where print would erase it.
void ConsoleView::endLine() {
    std::lock_guard lock(m_mutex);
    if (m_lineOpen) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_lineOpen = false;
    }
}

}  // namespace app
