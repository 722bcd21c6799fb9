/*
 * Builds a native window, a skin attached to it and a list inside the skin, in that order because
 * each step needs the one before. Destruction is explicit and starts with the list, so no part
 * outlives what it was built on while still in use.
 */
#pragma once
// The window the list benchmarks measure: a headless skinned window holding
// a list view with the result list's place, colours and columns.

#include "ui/HeadlessBackend.h"
#include "ui/ListView.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <memory>

namespace bench_support {

struct ResultListWindow {
    std::unique_ptr<ui::NativeWindow> native;
    // Held by pointer so that the destructor can end the skin before the list member's own
    // destructor runs.
    std::unique_ptr<ui::SkinWindow> skin = std::make_unique<ui::SkinWindow>();
    ui::ListView list;

    ResultListWindow() {
        using namespace support::literals;
        ui::WindowParams params;
        params.width = 640;
        params.height = 470;
        native = ui::backend().createWindow(params);
        ui::AttachOptions attach;
        attach.backgroundColour = 0xF0E0D0;
        attach.frameFlags = ui::FRAME_CLOSE | ui::FRAME_MINIMISE | ui::FRAME_SETTINGS;
        skin->attach(native.get(), attach);
        native->show(true);
        ui::ListViewOptions options;
        options.selectionColour = ui::argb(0xFF8800, 50);
        options.font.family = "微软雅黑";
        list.createListView(skin.get(), 12, 60, 430, 321, options);
        // The four columns take 45 + 150 + 150 + 71 = 416 of the list's 430 pixels.
        list.insertColumn(0, "ID", 45, 1);
        list.insertColumn(0, "标题"_gbk, 150, 0);
        list.insertColumn(0, "网址"_gbk, 150, 0);
        list.insertColumn(0, "关键词"_gbk, 71, 1);
    }
    ~ResultListWindow() {
        list.destroy();
        native->destroy();
        skin.reset();
    }
    // The cast is unchecked, so the headless backend must be the active one when this struct is
    // constructed.
    ui::HeadlessWindow& window() { return static_cast<ui::HeadlessWindow&>(*native); }
};

}  // namespace bench_support
