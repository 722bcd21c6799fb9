/*
 * Builds the main window and ties its controls to the collection job, the browser launcher, the
 * run store and the notifier. create() goes from native window to skin, then to job and launcher,
 * and last to the controls whose handlers use them. Starting and resuming both hand the store to
 * the job through prepareJob; the job then reads its inputs and shows its rows and status through
 * the JobView methods near the end, and reports back through challengeSeen and runEnded. An export
 * takes its rows from the result list on screen, not from the store.
 */
#include "app/window/MainWindow.h"

#include "app/job/NotifyConfig.h"
#include "app/job/RankDigest.h"
#include "app/job/WorkerIdentity.h"

#include "app/export/CsvExport.h"
#include "app/export/ResultExport.h"
#include "app/launch/LocalBrowser.h"
#include "app/launch/ProgramFolder.h"
#include "app/window/AlertSound.h"
#include "app/window/Artwork.h"
#include "app/window/ModalInput.h"
#include "app/window/RankWindow.h"
#include "app/window/SaveDialog.h"
#include "app/window/WindowFace.h"
#include "app/window/WindowSettings.h"

#include "browser/Clipboard.h"
#include "browser/WebSocketLink.h"
#include "support/Encoding.h"
#include "ui/CaptionButton.h"
#include "ui/MessageBox.h"
#include "ui/Toolkit.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace app {

using namespace support::literals;

namespace {

// This machine's name, for notifications read elsewhere.
std::string machineName() {
    // The zeroed array and the length of one less keep the name terminated even when gethostname
    // cuts it short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

ui::EditOptions editBox(bool multiLine, int inputMode, int scrollBars = ui::EDIT_SCROLL_BOTH) {
    ui::EditOptions o;
    o.font = windowFace();
    o.multiLine = multiLine;
    o.inputMode = inputMode;
    o.scrollBars = scrollBars;
    return o;
}

ui::ButtonOptions button() {
    ui::ButtonOptions o;
    o.font = windowFace();
    return o;
}

}  // namespace

MainWindow::MainWindow() = default;

// These three go first, while the controls, the skin and m_browser still exist: the job and the
// launcher were given this window and m_browser to work with.
MainWindow::~MainWindow() {
    m_rankWindow.reset();
    m_launcher.reset();
    m_job.reset();
}

bool MainWindow::create(int showEffect, ui::Bitmap background) {
    browser::initialiseLayer(true, true, 0, 0);
    ui::WindowParams params;
    params.title = "采星软件";
    params.x = kMainX;
    params.y = kMainY;
    params.width = kMainWidth;
    params.height = kMainHeight;
    params.minimiseBox = true;
    m_native = ui::backend().createWindow(params);
    if (!m_native) return false;
    ui::AttachOptions skin;
    // A caller that has no picture ready passes an empty bitmap, and the picture is then drawn
    // here, at the cost of a later first frame.
    skin.backgroundImage = background.empty() ? backgroundPicture() : std::move(background);
    skin.frameFlags = ui::FRAME_CLOSE | ui::FRAME_MINIMISE | ui::FRAME_SETTINGS;
    skin.presentNow = false;  // the window is still hidden: the show presents it
    if (!m_skin.attach(m_native.get(), skin)) return false;
    m_skin.setMessageHook(
        [this](ui::SkinWindow*, int msg, std::intptr_t w, std::intptr_t l) { return messageHook(msg, w, l); });

    // Scripts the DevTools layer offers the user go to the system clipboard.
    browser::setClipboardWriter([](const std::string& text) {
        ui::postToWindowThread([utf8 = support::gbkToUtf8(text)] { ui::backend().setClipboardText(utf8); });
    });
    NotifySetup notify;
    std::string notifyError;
    // A fault in either the file or its track list turns off both notifications and rank tracking,
    // and the window opens all the same. m_track is cleared too, so that a partly read list is not
    // used.
    if (!readNotifyFile(notify, notifyError) || !parseTrackTargets(notify.track, m_track, notifyError)) {
        std::fprintf(stderr, "search-collector: no notifications: %s\n", notifyError.c_str());
        notify = {};
        m_track.clear();
    }
    m_trackThreshold = notify.threshold;
    m_notices = std::make_unique<RunNotices>(std::move(notify.targets), [](const std::string& error) {
        std::fprintf(stderr, "search-collector: notification not sent: %s\n", error.c_str());
    });
    // Job and launcher must exist before createControls, whose click handlers call them without a
    // null check.
    m_job = std::make_unique<CollectionJob>(*this, m_browser);
    m_job->alert = [] { playAlert(); };
    m_launcher = std::make_unique<BrowserLauncher>(*this, m_browser);
    setSoundPlayer([](const std::vector<std::uint8_t>& samples, int rate) {
        // Audio is opened and fed on the window thread; the job does not wait for it.
        std::string bytes(samples.begin(), samples.end());
        // The samples are copied into the task, which may run after this call has returned. The
        // player answers true once the task is posted, so a device that fails later is not
        // reported to playAlert.
        ui::postToWindowThread([bytes = std::move(bytes), rate] { ui::backend().playSound(bytes, rate); });
        return true;
    });
    createControls();
    // Shown only after createControls, so the first frame already has its controls and the
    // remembered texts.
    m_skin.showWithEffect(showEffect, 200);
    m_skin.setCloseEffect(2);
    m_skin.setControlClickedHook([this](ui::SkinWindow*, ui::Control* control, std::intptr_t, std::intptr_t, int kind) {
        // The kind is tested before the cast, because the hook receives other controls as well and
        // the cast is valid for a caption button alone.
        if (kind == ui::KIND_CAPTION_BUTTON &&
            static_cast<ui::CaptionButton*>(control)->buttonType() == ui::FRAME_SETTINGS)
            m_menu.popup(&m_skin);
    });
    return true;
}

void MainWindow::createControls() {
    ui::SkinWindow* w = &m_skin;
    const float W = static_cast<float>(m_skin.width()), H = static_cast<float>(m_skin.height());

    // Spans the whole window while the controls are made, and is hidden once they all exist.
    m_cover.createGroupBox(w, 0, 0, W, H, std::string());
    m_title.createLabel(w, 30, 8, 460, 20, "采星 · 搜索结果采集器"_gbk, captionLabel());
    ui::PictureOptions icon;
    icon.takesMouse = false;
    m_icon.createPicture(w, 12, 9, 20, 20, windowIcon(), ui::PICTURE_NATURAL, icon);
    m_pathCaption.createLabel(w, 10, 35, 160, 20, "谷歌(Chrome)浏览器路径："_gbk, captionLabel());
    m_pathBox.createEdit(w, 168, 35, 326, 20, std::string(), editBox(false, ui::EDIT_NORMAL));
    m_openButton.createButton(w, 498, 32, 78, 26, "打开浏览器"_gbk, button());
    m_openButton.setEventHandler(ui::EV_CLICK, [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        rememberSettings();
        m_launcher->openBrowser();
        return 0;
    });

    ui::ListViewOptions list;
    list.font = windowFace();
    // The number holds blue in its high byte and red in its low one: 0xFF, 0x88, 0x00 are blue
    // 255, green 136, red 0.
    list.selectionColour = ui::argb(0xFF8800, 50);  // RGB 0, 136, 255
    m_resultList.createListView(w, 12, 60, 430, 321, list);
    m_resultList.setEventHandler(ui::EV_DOUBLE_CLICK,
                                 [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
                                     openSelectedRow();
                                     return 0;
                                 });
    // The order in which the columns are added is their number from 1 on: ID, title, address,
    // keyword. openSelectedRow relies on the address being column 3, and resumeLastRun and
    // writeResults on the order of all four.
    m_resultList.insertColumn(0, "ID", 45, 1);
    m_resultList.insertColumn(0, "标题"_gbk, 150, 0);
    m_resultList.insertColumn(0, "网址"_gbk, 150, 0);
    m_resultList.insertColumn(0, "关键词"_gbk, 71, 1);

    m_keywordCaption.createListView(w, 447, 60, 130, 25, list);
    m_keywordCaption.insertColumn(1, std::string(), 0, 1);
    m_keywordCaption.insertColumn(2, "设置关键词(一行一个)"_gbk, 126, 0);

    m_keywordBox.createEdit(w, 447, 84, 130, 108, std::string(),
                            editBox(true, ui::EDIT_NORMAL, ui::EDIT_SCROLL_VERTICAL));
    m_keywordBox.setEventHandler(ui::EV_DOUBLE_CLICK,
                                 [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
                                     m_keywordBox.setText(std::string());
                                     return 0;
                                 });
    m_pageCountCaption.createLabel(w, 445, 197, 100, 22, "采集页数："_gbk, captionLabel());
    m_pageCountBox.createEdit(w, 510, 197, 67, 22, "10", editBox(false, ui::EDIT_INTEGER));
    // The unit sits inside the right end of the number box: the box runs from 510 to 577, and so
    // does the label's right edge, 555 + 22.
    m_pageUnit.createLabel(w, 555, 197, 22, 22, "页"_gbk, captionLabel());
    m_pageWaitCaption.createLabel(w, 445, 224, 100, 22, "翻页等待："_gbk, captionLabel());
    m_pageWaitBox.createEdit(w, 510, 224, 67, 22, "5", editBox(false, ui::EDIT_INTEGER));
    m_waitUnit.createLabel(w, 555, 224, 22, 22, "秒"_gbk, captionLabel());

    m_startButton.createButton(w, 447, 251, 130, 41, "开始采集"_gbk, button());
    m_startButton.setEventHandler(ui::EV_CLICK, [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        startCollection();
        return 0;
    });
    m_stopButton.createButton(w, 447, 296, 130, 41, "停止采集"_gbk, button());
    m_stopButton.setEventHandler(ui::EV_CLICK, [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        m_job->stopJob();
        return 0;
    });
    m_exportButton.createButton(w, 447, 340, 130, 41, "导出CSV表格"_gbk, button());
    m_exportButton.setEventHandler(ui::EV_CLICK, [this](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) {
        exportResults();
        return 0;
    });

    buildMenu();

    ui::LabelOptions frame;
    // Two pixels wider than the list on the left and right and two lower at the bottom, which
    // makes a border around it.
    m_resultFrame.createLabel(w, 10, 60, 434, 323, std::string(), frame);
    ui::ListViewOptions strip;
    // An empty list serves as the backing of the status line; the label with the text is created
    // after it, in the same place.
    m_statusStrip.createListView(w, 12, 386, 565, 20, strip);
    m_statusStrip.insertColumn(1, std::string(), 167, 1);
    ui::LabelOptions status;
    status.font = windowFace();
    m_status.createLabel(w, 16, 386, 560, 20, "运行状态："_gbk, status);

    m_cover.setVisible(false);

    // The boxes as they were left; a path never given is the Chromium the
    // command line would use.
    m_settingsPath = windowSettingsPath();
    // These values replace the "10" and "5" the boxes were created with. m_saved keeps an empty
    // path even when findBrowser fills the box, so the found path counts as a change and
    // rememberSettings stores it at the next start or browser launch.
    m_saved = loadWindowSettings(m_settingsPath);
    std::string path = m_saved.browserPath;
    if (path.empty()) path = findBrowser();
    if (!path.empty()) m_pathBox.setTextUtf8(path);
    m_pageCountBox.setText(m_saved.pages);
    m_pageWaitBox.setText(m_saved.wait);
}

void MainWindow::rememberSettings() {
    WindowSettings now;
    now.browserPath = m_pathBox.textUtf8();
    now.pages = m_pageCountBox.text();
    now.wait = m_pageWaitBox.text();
    if (now == m_saved) return;
    // m_saved follows only a successful write; after a failure the texts still differ, and the
    // next call tries again.
    if (saveWindowSettings(m_settingsPath, now)) m_saved = now;
}

void MainWindow::buildMenu() {
    // The menu is built anew each time the topmost state changes, since its first entry offers the
    // opposite of the present state.
    m_menu.clearItems();
    auto routine = [](std::function<void()> f) { return ui::MenuCommand(std::move(f)); };
    if (m_topmost)
        m_menu.addItem("取消置顶"_gbk, unpinIcon(), ui::MENU_NORMAL, ui::MENU_COMMAND, false,
                       routine([this] { setTopmost(false); }));
    else
        m_menu.addItem("窗口置顶"_gbk, pinIcon(), ui::MENU_NORMAL, ui::MENU_COMMAND, false,
                       routine([this] { setTopmost(true); }));
    // The lambda keeps the bare pointer, which is sound for the string literals passed below; a
    // temporary string's pointer would dangle by the time of the click. The address is worked out
    // at the click.
    auto open = [](const char* section) { return [section] { ui::backend().openUrl(helpAddress(section)); }; };
    m_menu.addItem(std::string(), {}, ui::MENU_NORMAL, ui::MENU_SEPARATOR);
    m_menu.addItem("继续上次采集"_gbk, resumeIcon(), ui::MENU_NORMAL, ui::MENU_COMMAND, false,
                   routine([this] { resumeLastRun(); }));
    m_menu.addItem(std::string(), {}, ui::MENU_NORMAL, ui::MENU_SEPARATOR);
    m_menu.addItem("排名跟踪"_gbk, rankIcon(), ui::MENU_NORMAL, ui::MENU_COMMAND, false,
                   routine([this] { openRankWindow(); }));
    m_menu.addItem(std::string(), {}, ui::MENU_NORMAL, ui::MENU_SEPARATOR);
    m_menu.addItem("联系QQ"_gbk, chatIcon(), ui::MENU_NORMAL, ui::MENU_COMMAND, false, routine(open("qq")));
    m_menu.addItem(std::string(), {}, ui::MENU_NORMAL, ui::MENU_SEPARATOR);
    m_menu.addItem("联系旺旺"_gbk, talkIcon(), ui::MENU_NORMAL, ui::MENU_COMMAND, false, routine(open("wangwang")));
    m_menu.addItem(std::string(), {}, ui::MENU_NORMAL, ui::MENU_SEPARATOR);
    m_menu.addItem("打开官网"_gbk, globeIcon(), ui::MENU_NORMAL, ui::MENU_COMMAND, false, routine(open("site")));
}

void MainWindow::stopCollection() {
    // The job is null until create() has made it, and main can call this from its close and signal
    // handlers, so both conditions are tested.
    if (m_job && m_job->threadsRunning()) m_job->stopJob();
}

void MainWindow::setTopmost(bool on) {
    // The state is set before buildMenu, which reads it to choose the entry.
    m_topmost = on;
    if (m_native) m_native->setTopmost(on);
    buildMenu();
}

store::RunStore* MainWindow::runStore() {
    // The store is opened on first need and one time only. After a failure, later calls return
    // null without another message, and collections run without being stored.
    if (m_store || m_storeTried) return m_store.get();
    m_storeTried = true;
    std::string error;
    const std::string location = store::defaultStorePath();
    if (location.empty())
        error = "没有可以存放采集记录的文件夹（未设置主目录）";
    else
        m_store = store::openStore(location, error);
    if (!m_store) {
        ui::MessageBoxOptions options;
        options.icon = ui::MB_ICON_WARNING;
        ui::showMessageBox(&m_skin,
                           support::utf8ToGbk(error) + "\r\n"_gbk + "采集结果不会被保存，也不能继续上次采集。"_gbk, "",
                           ui::MB_OK_ONLY, options);
    }
    return m_store.get();
}

void MainWindow::resumeLastRun() {
    auto say = [this](const std::string& text, int icon) {
        ui::MessageBoxOptions options;
        options.icon = icon;
        ui::showMessageBox(&m_skin, text, "", ui::MB_OK_ONLY, options);
    };
    // The disabled start button stands for a run in progress; the job switches it through
    // setStartEnabled.
    if (m_startButton.disabled()) {
        say("正在采集，请先停止采集再继续上次采集。"_gbk, ui::MB_ICON_INFORMATION);
        return;
    }
    store::RunStore* runs = runStore();
    if (!runs) return;
    const auto id = resumableRun(*runs);
    // No unfinished run and a run whose record cannot be found both leave info empty and get the
    // same message.
    const auto info = id ? runs->run(*id) : std::nullopt;
    if (!info) {
        say("没有未完成的采集可以继续。"_gbk, ui::MB_ICON_INFORMATION);
        return;
    }
    // The run's own settings and rows; the job goes on from there.
    std::string keywords;
    // Line breaks go between the keywords only, so the box does not end in an empty line: two
    // keywords give "a\r\nb".
    for (std::size_t i = 0; i < info->settings.keywords.size(); ++i) {
        if (i > 0) keywords += "\r\n";
        keywords += info->settings.keywords[i];
    }
    m_keywordBox.setTextUtf8(keywords);
    m_pageCountBox.setText(std::to_string(info->settings.pages));
    m_pageWaitBox.setText(std::to_string(info->settings.waitSeconds));
    m_resultList.clearRows();
    for (const auto& row : runs->rows(*id)) {
        // The cells count from 0 and the list's columns from 1, hence column - 1 below.
        const auto cells = tableRow(row);
        const int r = m_resultList.addRow();
        for (int column = 1; column <= 4; ++column)
            m_resultList.setCellUtf8(r, column, cells[static_cast<std::size_t>(column - 1)]);
    }
    if (const int rows = m_resultList.rowCount(); rows > 0) m_resultList.ensureVisible(rows);
    // The store has to reach the job before resumeJob, which gets nothing but the run's id.
    prepareJob(runs);
    m_job->resumeJob(*id);
}

void MainWindow::challengeSeen(int checks) {
    if (!m_notices || !m_notices->active()) return;
    m_notices->challengeSeen(
        checks, "主机 " + machineName() + " 上本程序打开的浏览器",
        [this] {
            notify::Event facts;
            // Reads m_store directly instead of calling runStore, so that a notice never opens the
            // store or raises a message box. Without a store or a run id the facts stay empty and
            // the notice can still go out.
            const std::int64_t id = m_job->currentRunId();
            if (const auto info = m_store && id > 0 ? m_store->run(id) : std::nullopt) addRunFacts(facts, *info);
            return facts;
        },
        m_job->challengeTimeoutSeconds, false);
}

void MainWindow::runEnded(RunOutcome outcome) {
    if (!m_notices || !m_notices->active()) return;
    const std::int64_t id = m_job->currentRunId();
    const auto info = m_store && id > 0 ? m_store->run(id) : std::nullopt;
    // The text tells the reader of the notice where to resume the run. For an outcome that yields
    // no event nothing is sent.
    auto event = runEndEvent(outcome, info, "程序窗口的设置菜单 →“继续上次采集”");
    if (!event) return;
    // Ranks need a stored run. A filled info also proves that m_store is not null, which the call
    // below depends on when it dereferences it. If the ranks cannot be worked out, ranksTracked is
    // false and the notice is sent without them.
    if (!m_track.empty() && info) {
        std::string why;
        event->ranksTracked = rankMoves(*m_store, info->id, m_track, m_trackThreshold, event->ranks, why);
        event->rankThreshold = m_trackThreshold;
    }
    m_notices->send(*event);
}

void MainWindow::openRankWindow() {
    // The rank window reads the store the runs are kept in, with its own
    // connection.
    if (!m_rankWindow) m_rankWindow = std::make_unique<RankWindow>(store::defaultStorePath());
    m_rankWindow->open(m_skin);
}

void MainWindow::prepareJob(store::RunStore* runs) {
    // Needed before every startJob and resumeJob. A null store is allowed: the job then gets an
    // empty folder name along with it.
    m_job->setStore(runs);
    m_job->unrecognisedFolder = runs ? unrecognisedFolderFor(runs->location()) : std::string();
}

void MainWindow::startCollection() {
    // The user's engine profile, when there is one, replaces the built-in
    // one; a profile with a fault starts nothing.
    rememberSettings();
    EngineProfile profile = builtInEngineProfile();
    const std::string user = userEngineProfilePath();
    std::error_code ec;
    // A failed lookup counts as no file, so the built-in profile is used. The file is read at each
    // start, and an edit takes effect without restarting the program.
    if (!user.empty() && std::filesystem::exists(user, ec)) {
        std::string error;
        ProfileFault fault;
        if (!loadEngineProfile(user, profile, error, &fault)) {
            ui::MessageBoxOptions options;
            options.icon = ui::MB_ICON_ERROR;
            ui::showMessageBox(&m_skin, support::utf8ToGbk(profileFaultText(fault, user) + "未开始采集。"), "",
                               ui::MB_OK_ONLY, options);
            return;
        }
    }
    // Profile and store are both set before startJob, so the run begins with the ones chosen here.
    m_job->setEngineProfile(profile);
    prepareJob(runStore());
    m_job->startJob();
}

std::string MainWindow::helpAddress(const std::string& section) {
    // The help page is one of the program's resources (see ProgramFolder.h).
    return "file://" + resourceDirectory() + "/help.html#" + section;
}

void MainWindow::openSelectedRow() {
    const int row = m_resultList.selectedRow();
    const std::string url = m_resultList.getCellUtf8(row, 3);
    // Only web addresses: a cell read from a result page must not open local
    // files or other programs' schemes.
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) ui::backend().openUrl(url);
}

std::intptr_t MainWindow::messageHook(int msg, std::intptr_t, std::intptr_t) {
    // Tested before m_modal, so the end of the window is handled even while a dialog is open. The
    // result -1 lets the message go on as usual, and 0 swallows it.
    if (msg == ui::WM_DESTROY_) {
        if (m_onClosed) m_onClosed();
        return -1;
    }
    // With the save dialog open, neither input nor a close request may reach this window, or the
    // user could start a run or close the window beneath the dialog.
    if (m_modal && (isUserInput(msg) || msg == ui::WM_CLOSE_)) return 0;
    return -1;
}

void MainWindow::exportResults() {
    // The flag must be cleared on every way out of the dialog; left on, it would keep this window
    // deaf to input and to closing. That is why the result is looked at only after the reset.
    m_modal = true;
    const std::optional<std::string> path = runSaveDialog(m_skin, defaultExportPath());
    m_modal = false;
    if (!path) return;
    // The dialog returns GBK, but the file system calls, the CSV writer and the status line take
    // UTF-8.
    const std::string file = support::gbkToUtf8(*path);
    std::error_code ec;
    // A folder of that name is not asked about, since there is no file to replace; the attempt to
    // write then supplies the reason for the error box.
    if (std::filesystem::exists(file, ec) && !std::filesystem::is_directory(file, ec)) {
        ui::MessageBoxOptions question;
        question.icon = ui::MB_ICON_QUESTION;
        // "否" is the default: Enter keeps the file.
        if (ui::showMessageBox(&m_skin, "文件已存在，是否覆盖？"_gbk, "", ui::MB_YES_NO, question) != ui::MB_RESULT_YES)
            return;
    }
    const std::string failure = writeResults(file);
    // An empty text means success; anything else is the reason, already in GBK for the box.
    if (!failure.empty()) {
        ui::MessageBoxOptions options;
        options.icon = ui::MB_ICON_ERROR;
        ui::showMessageBox(&m_skin, failure, "导出失败"_gbk, ui::MB_OK_ONLY, options);
        return;
    }
    setStatusText("运行状态：已导出" + std::to_string(m_resultList.rowCount()) + "行到 " + file);
}

std::string MainWindow::writeResults(const std::string& path) {
    std::vector<CsvRow> rows;
    const int count = m_resultList.rowCount();
    rows.reserve(static_cast<std::size_t>(count));
    // Rows count from 1, so the last one is the row count itself. An empty list skips the loop and
    // passes no rows to writeCsv.
    for (int r = 1; r <= count; ++r)
        rows.push_back({m_resultList.getCellUtf8(r, 1), m_resultList.getCellUtf8(r, 2), m_resultList.getCellUtf8(r, 3),
                        m_resultList.getCellUtf8(r, 4)});
    return support::utf8ToGbk(writeCsv(path, rows));  // path in UTF-8; the reason for a message box
}

// --- JobView ---

// The job speaks UTF-8; the boxes, the list and the status line keep every
// character of it (the message box takes GBK).
std::string MainWindow::keywordText() { return m_keywordBox.textUtf8(); }
std::string MainWindow::pageCountText() { return m_pageCountBox.text(); }
std::string MainWindow::pageWaitText() { return m_pageWaitBox.text(); }
void MainWindow::setStatusText(const std::string& text) { m_status.setTextUtf8(text); }
void MainWindow::clearRows() { m_resultList.clearRows(); }
int MainWindow::addRow() { return m_resultList.addRow(); }
void MainWindow::setCell(int row, int column, const std::string& text) { m_resultList.setCellUtf8(row, column, text); }
void MainWindow::ensureVisible(int row) { m_resultList.ensureVisible(row); }
int MainWindow::rowCount() { return m_resultList.rowCount(); }
std::string MainWindow::getCell(int row, int column) { return m_resultList.getCellUtf8(row, column); }

int MainWindow::messageBox(const std::string& text, const std::string& title, int kind) {
    ui::MessageBoxOptions options;
    // One number carries both choices: bits 4 to 7 are the icon and the low four bits the buttons.
    // For 0x24 that is icon 0x20 and buttons 0x04.
    options.icon = kind & 0xF0;
    return ui::showMessageBox(&m_skin, support::utf8ToGbk(text), support::utf8ToGbk(title), kind & 0x0F, options);
}

void MainWindow::setStartEnabled(bool enabled) { m_startButton.setDisabled(!enabled); }

// Posted tasks belong to the window thread, so a call from another thread does nothing here.
void MainWindow::pumpPendingCalls() {
    // Only the calls the job waits for: a click on "开始采集" while a stop
    // waits must not start a run inside the stop. Input waits its turn.
    if (ui::isWindowThread()) ui::runPostedTasks();
}

// --- LaunchView ---

std::string MainWindow::chromePathText() { return m_pathBox.text(); }
void MainWindow::setOpenEnabled(bool enabled) { m_openButton.setDisabled(!enabled); }

}  // namespace app
