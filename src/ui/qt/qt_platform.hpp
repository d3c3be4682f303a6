#pragma once

// Platform services on Qt: the clipboard through QClipboard, and file dialogs through the
// desktop portal's file chooser (QFileDialog would pull in Qt Widgets, which this program does
// not use). Dialog answers come back on the UI thread.

#include "ui/app.hpp"

namespace ui::qt {

class QtPlatform final : public Platform {
public:
    explicit QtPlatform(Executor& executor) : executor_(executor) {}
    std::optional<std::string> read_clipboard_text() override;
    void write_clipboard_text(std::string text) override;
    void prompt_for_open(OpenDialogOptions options, PathsCallback done) override;
    void prompt_for_save(SaveDialogOptions options, PathsCallback done) override;
    void activate_windows() override;

private:
    Executor& executor_;
};

} // namespace ui::qt
