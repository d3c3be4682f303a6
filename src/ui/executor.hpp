#pragma once

// The UI thread's task queue with timers. Other threads post closures; the event loop runs what
// is due and sleeps until the next deadline or post.

#include "base/clock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace ui {

using TimerId = std::uint64_t;

class Executor {
public:
    using Task = std::function<void()>;
    explicit Executor(const base::Clock& clock = base::SystemClock::instance()) : clock_(&clock) {}

    // Any thread.
    void post(Task task);
    // UI thread. A repeating timer runs again `interval` after each run starts.
    TimerId after(std::chrono::milliseconds delay, Task task);
    TimerId every(std::chrono::milliseconds interval, Task task);
    void cancel(TimerId id);

    // Runs posted tasks, then due timers. Returns the number of tasks run.
    std::size_t run_ready();
    std::optional<std::chrono::steady_clock::time_point> next_deadline() const;
    bool has_posted() const;
    // Called (from any thread) whenever a post or a new timer may need the loop to wake.
    void set_waker(std::function<void()> waker);
    const base::Clock& clock() const { return *clock_; }

private:
    struct Timer {
        Task task;
        std::chrono::milliseconds interval{0};
        bool repeat = false;
    };
    const base::Clock* clock_;
    mutable std::mutex mutex_;
    std::vector<Task> posted_;
    std::function<void()> waker_;
    // UI thread only.
    std::multimap<std::chrono::steady_clock::time_point, TimerId> deadlines_;
    std::map<TimerId, Timer> timers_;
    TimerId next_id_ = 1;
    void wake();
};

} // namespace ui
