#pragma once

// The thread that measures a held file's content (core/store/damaged_files.hpp), held at a known
// point: once the file at the path is held damaged, its measuring waits after the first part it
// read until the test lets it go, and the test knows when it has ended (its record written).
//
//     test_support::HeldMeasuring measuring(path);
//     ... meet the damage; measuring.wait_held(60s); act; measuring.release(); measuring.wait_done(60s);
//
// Measurings of other files go on unheld. Header-only: it needs the store, which the support
// library does not link.

#include "core/store/change_log.hpp"
#include "core/store/damaged_files.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace test_support {

class HeldMeasuring {
public:
    explicit HeldMeasuring(const std::filesystem::path& path) {
        state_->key = db::file_key(path.string()).value_or("");
        db::set_measuring_hook([state = state_](const std::string& key, db::MeasuringStep step) {
            if (key != state->key) return;
            std::unique_lock lock(state->mutex);
            if (step == db::MeasuringStep::done) {
                ++state->done;
            } else if (state->held++ == 0) {
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            }
            state->changed.notify_all();
        });
    }
    ~HeldMeasuring() {
        release();
        db::set_measuring_hook({});
    }
    HeldMeasuring(const HeldMeasuring&) = delete;
    HeldMeasuring& operator=(const HeldMeasuring&) = delete;

    // Whether the measuring has reached its first part, waiting at most `limit` for it.
    bool wait_held(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->held > 0; });
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }
    // Whether a measuring of the file has ended, waiting at most `limit` for it.
    bool wait_done(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->done > 0; });
    }

private:
    struct State {
        std::string key;
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t held = 0;
        std::size_t done = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace test_support
