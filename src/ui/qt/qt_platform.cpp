#include "ui/qt/qt_platform.hpp"

#include "ui/qt/portal.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>
#include <thread>

namespace ui::qt {

std::optional<std::string> QtPlatform::read_clipboard_text() {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    const QMimeData* data = clipboard->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtPlatform::write_clipboard_text(std::string text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

void QtPlatform::prompt_for_open(OpenDialogOptions options, PathsCallback done) {
    Executor* ex = &executor_;
    std::thread([ex, options = std::move(options), done = std::move(done)]() mutable {
        try {
            auto result = portal_open_file(options);
            ex->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
        } catch (...) {
            std::fprintf(stderr, "file dialog failed\n");
        }
    }).detach();
}

void QtPlatform::prompt_for_save(SaveDialogOptions options, PathsCallback done) {
    Executor* ex = &executor_;
    std::thread([ex, options = std::move(options), done = std::move(done)]() mutable {
        try {
            auto result = portal_save_file(options);
            ex->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
        } catch (...) {
            std::fprintf(stderr, "file dialog failed\n");
        }
    }).detach();
}

} // namespace ui::qt
