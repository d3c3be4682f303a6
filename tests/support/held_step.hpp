#pragma once

// A step of the program's a test holds: whatever calls wait_here() (a key store, an SQL hook)
// waits there until the test lets it go, and the test knows when one is waiting.
//
//     test_support::HeldStep held;
//     sync_client::FileTokenStore tokens([&](bool) { held.wait_here(); return no_key; });
//     ... start the worker; held.wait_held(1, 60s); act; held.release();
//
// Dropping the object releases what it holds; callbacks capture it by reference.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace test_support {

class HeldStep {
public:
    HeldStep() = default;
    ~HeldStep() { release(); }
    HeldStep(const HeldStep&) = delete;
    HeldStep& operator=(const HeldStep&) = delete;

    // Counts the caller and waits until release().
    void wait_here() {
        std::unique_lock lock(state_->mutex);
        ++state_->held;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return state_->released; });
    }

    // Whether `count` callers have waited so far, waiting at most `limit` for them.
    bool wait_held(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->held >= count; });
    }

    // How many callers have waited so far.
    std::size_t held() const {
        std::lock_guard lock(state_->mutex);
        return state_->held;
    }

    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t held = 0;
        bool released = false;
    };
    std::unique_ptr<State> state_ = std::make_unique<State>();
};

} // namespace test_support
