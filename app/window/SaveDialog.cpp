/*
 * Asks for a file path in a small window and blocks its caller in a nested event loop until the
 * user answers. The buttons, the keys and the close message all end in one closure, which records
 * the answer and sets the flag the loop polls; the window itself is destroyed only after the loop
 * has returned. The suggested path is built separately and passed in by the caller. Texts for the
 * controls are converted to GBK, while the native window's title stays UTF-8.
 */
#include "app/window/SaveDialog.h"

#include "support/Encoding.h"
#include "ui/Button.h"
#include "ui/EditBox.h"
#include "ui/Label.h"
#include "ui/Toolkit.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace app {

using namespace support::literals;

namespace {

// Set just around the event loop, because the dialog it points to is a local of runSaveDialog.
ui::SkinWindow* g_open = nullptr;

constexpr int kWidth = 400, kHeight = 150;

}  // namespace

std::string defaultExportPath(const std::string& stem) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const char* home = std::getenv("HOME");
    // An unset or empty HOME gives ".", so the path is then relative to the working directory.
    const std::string folder = home && *home ? home : ".";
    // Folder, stem and time are joined as UTF-8 first, so one conversion covers the whole path.
    return support::utf8ToGbk(folder + "/" + stem + "-" + stamp + ".csv");
}

ui::SkinWindow* openSaveDialog() { return g_open; }

std::optional<std::string> runSaveDialog(ui::SkinWindow& owner, const std::string& initialPath) {
    const ui::RectI of = owner.hwnd()->frame();
    ui::WindowParams params;
    params.title = "导出CSV表格";
    // Centres the dialog on its owner: an owner at x 100 that is 700 wide gives 100 + (700 - 400)
    // / 2 = 250.
    params.x = of.x + (of.w - kWidth) / 2;
    params.y = of.y + (of.h - kHeight) / 2;
    params.width = kWidth;
    params.height = kHeight;
    params.owner = owner.hwnd();
    params.toolWindow = true;
    auto native = ui::backend().createWindow(params);
    // The caller gets the same empty result as for a cancel when no window can be made.
    if (!native) return std::nullopt;

    ui::SkinWindow dialog;
    dialog.setSkinSource(&owner);
    ui::AttachOptions skin;
    skin.frameFlags = ui::FRAME_CLOSE;
    dialog.attach(native.get(), skin);

    ui::Font face = ui::toolkit().defaultFont;
    face.family = "微软雅黑";
    ui::LabelOptions lo;
    lo.font = face;
    lo.effect = ui::EFFECT_GLOW;
    ui::Label title, caption;
    title.createLabel(&dialog, 14, 9, 200, 20, "导出CSV表格"_gbk, lo);
    caption.createLabel(&dialog, 20, 40, 360, 20, "保存到文件："_gbk, lo);
    ui::EditOptions eo;
    eo.font = face;
    ui::EditBox path;
    path.createEdit(&dialog, 20, 62, 360, 24, initialPath, eo);
    ui::ButtonOptions bo;
    bo.font = face;
    ui::Button save, cancel;
    save.createButton(&dialog, 200, 100, 84, 30, "保存"_gbk, bo);
    cancel.createButton(&dialog, 296, 100, 84, 30, "取消"_gbk, bo);

    bool done = false;
    std::optional<std::string> result;
    // The first answer wins, and later clicks or keys change nothing. The text is copied here,
    // while the edit box still exists.
    auto finish = [&](bool accept) {
        if (done) return;
        done = true;
        if (accept) result = path.text();
    };
    save.setEventHandler(
        ui::EV_CLICK, [&](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) { return finish(true), 0; });
    cancel.setEventHandler(
        ui::EV_CLICK, [&](ui::Control*, ui::Control*, int, std::intptr_t, std::intptr_t) { return finish(false), 0; });
    dialog.setMessageHook([&](ui::SkinWindow*, int msg, std::intptr_t wparam, std::intptr_t) -> std::intptr_t {
        if (msg == ui::WM_KEYDOWN_ && wparam == ui::VK_RETURN_) return finish(true), 0;
        if (msg == ui::WM_KEYDOWN_ && wparam == ui::VK_ESCAPE_) return finish(false), 0;
        if (msg == ui::WM_CLOSE_) return finish(false), 0;
        return -1;
    });

    dialog.showWithEffect(0);
    native->activate();
    dialog.setFocus(&path, true);
    path.runCommand(ui::EditBox::CMD_SELECT_ALL);
    g_open = &dialog;
    // The second condition ends the loop when the window goes away without an answer; the result
    // is then empty, as for a cancel.
    ui::runLoopUntil([&] { return done || native->destroyed(); });
    g_open = nullptr;
    // The hook refers to locals of this function, so it is removed before the window is destroyed
    // and can send more messages.
    dialog.setMessageHook(nullptr);
    if (!native->destroyed()) native->destroy();
    owner.hwnd()->activate();
    // Saving with an empty box counts as a cancel, so a returned path has at least one character.
    if (result && result->empty()) return std::nullopt;
    return result;
}

}  // namespace app
