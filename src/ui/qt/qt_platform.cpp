/*
 * Serves the clipboard, file prompts and window activation. Both prompts hand their options,
 * callback and blocking portal function to ask_off_thread, which waits on a thread of its own and
 * posts the answer to the executor.
 */
#include "ui/qt/qt_platform.hpp"

#include "ui/qt/portal.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWindow>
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

namespace {

// The portal call blocks until the user answers, so it runs on its own thread and the answer
// comes back to the UI thread through the executor.
template <class Options, class Ask>
void ask_off_thread(Executor& executor, Options options, PathsCallback done, Ask ask) {
    // The thread is detached and keeps a bare pointer, so the executor must outlive every dialog
    // still waiting.
    Executor* ex = &executor;
    std::thread([ex, options = std::move(options), done = std::move(done), ask]() mutable {
        try {
            auto result = ask(options);
            ex->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
        } catch (...) {
            // An exception that left the thread function would end the process; here it is
            // printed, and done is not called.
            std::fprintf(stderr, "file dialog failed\n");
        }
    }).detach();
}

} // namespace

void QtPlatform::prompt_for_open(OpenDialogOptions options, PathsCallback done) {
    ask_off_thread(executor_, std::move(options), std::move(done), &portal_open_file);
}

void QtPlatform::prompt_for_save(SaveDialogOptions options, PathsCallback done) {
    ask_off_thread(executor_, std::move(options), std::move(done), &portal_save_file);
}

void QtPlatform::activate_windows() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        // Clearing just the minimized bit keeps the other states, so a window that was also
        // maximized comes back maximized.
        if (window->windowStates() & Qt::WindowMinimized) window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->raise();
        window->requestActivate();
    }
}

} // namespace ui::qt
