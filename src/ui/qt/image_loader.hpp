#pragma once

// Image files decoded with QImage on a decoder thread; the UI thread keeps the decoded images
// (Qt's GL paint engine keeps their textures) and redraws when one arrives.

#include "ui/app.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace ui::qt {

class QtImageLoader final : public ImageLoader {
public:
    // Decoded images larger than max_side on either side are scaled down to it.
    explicit QtImageLoader(App& app, int max_side = 1024);
    ~QtImageLoader() override;
    State get(const std::string& path) override;
    // Forgets every image (files that changed are loaded again on next use).
    void clear();

private:
    App& app_;
    int max_side_;
    std::unordered_map<std::string, State> states_; // UI thread
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> queue;
        bool stop = false;
    };
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::thread worker_;
};

} // namespace ui::qt
