#pragma once
// The main window: the skinned window with the Chrome path, keyword, page
// count and page wait boxes, the buttons, the result list, the status line
// and the settings menu. It is the view of the collection job and of the
// browser launch.

#include "app/job/CollectionJob.h"
#include "app/job/JobView.h"
#include "app/job/RunNotices.h"
#include "app/job/SharedBrowser.h"
#include "app/launch/BrowserLaunch.h"
#include "app/window/WindowSettings.h"
#include "ranks/Target.h"

#include "ui/Button.h"
#include "ui/EditBox.h"
#include "ui/GroupBox.h"
#include "ui/Label.h"
#include "ui/ListView.h"
#include "ui/Picture.h"
#include "ui/PopupMenu.h"
#include "ui/SkinWindow.h"

#include "store/RunStore.h"

#include <atomic>
#include <memory>
#include <string>

namespace app {

class RankWindow;

// Caption, place and size of the main window.
inline constexpr int kMainX = 50, kMainY = 50, kMainWidth = 589, kMainHeight = 418;

class MainWindow : public JobView, public LaunchView {
public:
    MainWindow();
    ~MainWindow() override;

    // Creates the window and every control and shows it. `showEffect` 5 is
    // the program's; 0 shows at once (tests, first-frame measurement). The
    // background picture may be drawn beforehand (the program draws it while
    // the toolkit starts); an empty one is drawn here.
    bool create(int showEffect = 5, ui::Bitmap background = {});
    // What closing the window does; the program ends its process here.
    void setOnClosed(std::function<void()> routine) { m_onClosed = std::move(routine); }

    ui::SkinWindow& skin() { return m_skin; }
    ui::NativeWindow* native() { return m_native.get(); }
    ui::ListView& resultList() { return m_resultList; }
    ui::EditBox& keywordBox() { return m_keywordBox; }
    ui::EditBox& pathBox() { return m_pathBox; }
    ui::EditBox& pageCountBox() { return m_pageCountBox; }
    ui::EditBox& pageWaitBox() { return m_pageWaitBox; }
    ui::Label& statusLabel() { return m_status; }
    ui::Button& openButton() { return m_openButton; }
    ui::Button& startButton() { return m_startButton; }
    ui::Button& stopButton() { return m_stopButton; }
    ui::Button& exportButton() { return m_exportButton; }
    ui::PopupMenu& settingsMenu() { return m_menu; }
    CollectionJob& job() { return *m_job; }
    BrowserLauncher& launcher() { return *m_launcher; }
    SharedBrowser& browser() { return m_browser; }
    bool topmost() const { return m_topmost; }

    // Stops a running collection as "停止采集" does (nothing when none runs or
    // the window is not created yet).
    void stopCollection();

    // "开始采集": the engine profile (the user's engine.json when present), the
    // store, then the run.
    void startCollection();

    // Settings menu actions.
    void setTopmost(bool on);
    // "继续上次采集": loads the newest run of the store that did not finish,
    // shows its settings and rows, and continues it.
    void resumeLastRun();
    // The run store, opened on first use (its failure is said once); none
    // when it cannot be used, and runs then live in the window only.
    store::RunStore* runStore();
    // "排名跟踪": shows the rank window (made on first use) over this one.
    void openRankWindow();
    // The rank window once it has been opened, else nullptr.
    RankWindow* rankWindow() { return m_rankWindow.get(); }
    // The help page section opened by a contact item ("qq", "wangwang", "site").
    static std::string helpAddress(const std::string& section);
    // Export: the save dialog, then the file.
    void exportResults();
    // Writes the list to `path` (a UTF-8 file name); empty or the reason (GBK).
    std::string writeResults(const std::string& path);

    // JobView.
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
    void pumpPendingCalls() override;
    // The job's reports that notifications are made of (see RunNotices).
    void challengeSeen(int checks) override;
    void runEnded(RunOutcome outcome) override;

    // LaunchView.
    std::string chromePathText() override;
    void setOpenEnabled(bool enabled) override;

private:
    void createControls();
    // Keeps the path, page count and page wait for the next start.
    void rememberSettings();
    void prepareJob(store::RunStore* runs);
    void buildMenu();
    void openSelectedRow();
    std::intptr_t messageHook(int msg, std::intptr_t wparam, std::intptr_t lparam);

    std::unique_ptr<ui::NativeWindow> m_native;
    ui::SkinWindow m_skin;
    ui::GroupBox m_cover;
    ui::Label m_title;
    ui::Picture m_icon;
    ui::Label m_pathCaption;
    ui::EditBox m_pathBox;
    ui::Button m_openButton;
    ui::ListView m_resultList;
    ui::ListView m_keywordCaption;
    ui::EditBox m_keywordBox;
    ui::Label m_pageCountCaption;
    ui::EditBox m_pageCountBox;
    ui::Label m_pageUnit;
    ui::Label m_pageWaitCaption;
    ui::EditBox m_pageWaitBox;
    ui::Label m_waitUnit;
    ui::Button m_startButton;
    ui::Button m_stopButton;
    ui::Button m_exportButton;
    ui::Label m_resultFrame;
    ui::ListView m_statusStrip;
    ui::Label m_status;
    ui::PopupMenu m_menu;
    bool m_topmost = false;
    bool m_modal = false;  // a dialog of ours is open: the window takes no input
    std::function<void()> m_onClosed;

    std::unique_ptr<store::RunStore> m_store;
    bool m_storeTried = false;
    std::string m_settingsPath;
    WindowSettings m_saved;

    // The targets of notify.json, read when the window is made; they
    // outlive the job, whose thread reports to them.
    std::unique_ptr<RunNotices> m_notices;
    std::vector<ranks::Target> m_track;  // notify.json's "track"
    int m_trackThreshold = 3;
    SharedBrowser m_browser;
    std::unique_ptr<CollectionJob> m_job;
    std::unique_ptr<BrowserLauncher> m_launcher;
    std::unique_ptr<RankWindow> m_rankWindow;  // last: goes before the window it stands over
};

}  // namespace app
