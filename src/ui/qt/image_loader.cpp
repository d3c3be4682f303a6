/*
 * Decodes image files on one worker thread and keeps the result for each path on the UI thread.
 * The first request for a path queues it and returns a default state at once. The worker decodes
 * the file and posts the outcome through the app's executor; the posted step stores it and asks
 * for a refresh. The mutex guards just the queue and the stop flag, since the worker itself does
 * not touch the table of states.
 */
#include "ui/qt/image_loader.hpp"

#include <QImage>
#include <QImageReader>
#include <cstdio>

namespace ui::qt {

QtImageLoader::QtImageLoader(App& app, int max_side) : app_(app), max_side_(max_side), shared_(std::make_shared<Shared>()) {
    auto shared = shared_;
    Executor* executor = &app_.executor();
    // The loader outlives no App: results come back through the executor and are applied only
    // while this loader's states table is alive (the flag below).
    auto alive = std::make_shared<std::atomic<bool>>(true);
    alive_ = alive;
    worker_ = std::thread([this, shared, executor, alive, max_side] {
        try {
            for (;;) {
                std::string path;
                {
                    std::unique_lock lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
                    // Stop wins over a non-empty queue, so paths still waiting are dropped at
                    // shutdown.
                    if (shared->stop) return;
                    path = std::move(shared->queue.front());
                    shared->queue.pop_front();
                }
                State state;
                try {
                    QImageReader reader(QString::fromStdString(path));
                    reader.setAutoTransform(true);
                    QImage img = reader.read();
                    if (img.isNull()) {
                        state.status = Status::Failed;
                    } else {
                        // Keeps the proportions: with a limit of 1024, 4000 by 2000 becomes 1024
                        // by 512. Smaller images keep their size.
                        if (img.width() > max_side || img.height() > max_side)
                            img = img.scaled(max_side, max_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                        auto q = std::make_shared<QImage>(std::move(img));
                        auto data = std::make_shared<ImageData>();
                        data->width = q->width();
                        data->height = q->height();
                        data->native = q;
                        state = {Status::Ready, data};
                    }
                } catch (...) {
                    state.status = Status::Failed;
                }
                executor->post([this, alive, path, state] {
                    if (!alive->load()) return;
                    states_[path] = state;
                    app_.refresh();
                });
            }
        } catch (...) {
            std::fprintf(stderr, "image decoder stopped\n");
        }
    });
}

// Results already posted find the flag false and leave the states alone; the join waits for an
// image still being decoded.
QtImageLoader::~QtImageLoader() {
    alive_->store(false);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    if (worker_.joinable()) worker_.join();
}

ImageLoader::State QtImageLoader::get(const std::string& path) {
    // The entry is made before decoding starts, so repeated calls, even after a failure, queue a
    // path just once until the table is cleared.
    auto [it, inserted] = states_.try_emplace(path);
    if (inserted) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->queue.push_back(path);
        }
        shared_->wake.notify_one();
    }
    return it->second;
}

void QtImageLoader::clear() { states_.clear(); }

} // namespace ui::qt
