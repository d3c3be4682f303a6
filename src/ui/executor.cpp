/*
 * Runs closures posted from any thread, then the timers that are due, on the thread that calls
 * run_ready. The mutex covers only the posted list and the waker; the timer maps are used without
 * it. A timer has its task in one map and its deadline in another, and a cancelled one leaves
 * behind a deadline that is skipped.
 */
#include "ui/executor.hpp"

#include <cstdio>
#include <exception>

namespace ui {

namespace {
// A task that throws is logged and dropped, so the rest of the round still runs.
void run_guarded(const Executor::Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ui task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ui task failed\n");
    }
}
} // namespace

void Executor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake();
}

void Executor::wake() {
    // Copied out so that the waker runs unlocked and may itself call post or has_posted.
    std::function<void()> w;
    {
        std::lock_guard lock(mutex_);
        w = waker_;
    }
    if (w) w();
}

void Executor::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

TimerId Executor::after(std::chrono::milliseconds delay, Task task) {
    TimerId id = next_id_++;
    timers_.emplace(id, Timer{std::move(task), delay, false});
    deadlines_.emplace(clock_->now_steady() + delay, id);
    wake();
    return id;
}

TimerId Executor::every(std::chrono::milliseconds interval, Task task) {
    TimerId id = next_id_++;
    timers_.emplace(id, Timer{std::move(task), interval, true});
    deadlines_.emplace(clock_->now_steady() + interval, id);
    wake();
    return id;
}

void Executor::cancel(TimerId id) { timers_.erase(id); }

bool Executor::has_posted() const {
    std::lock_guard lock(mutex_);
    return !posted_.empty();
}

std::optional<std::chrono::steady_clock::time_point> Executor::next_deadline() const {
    for (const auto& [when, id] : deadlines_) {
        if (timers_.contains(id)) return when;
    }
    return std::nullopt;
}

std::size_t Executor::run_ready() {
    std::size_t ran = 0;
    std::vector<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
    }
    for (auto& t : tasks) {
        run_guarded(t);
        ++ran;
    }
    auto now = clock_->now_steady();
    // Timers due now; ones added while running wait for the next round.
    std::vector<std::pair<std::chrono::steady_clock::time_point, TimerId>> due;
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        due.emplace_back(*deadlines_.begin());
        deadlines_.erase(deadlines_.begin());
    }
    for (auto [when, id] : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;
        // A copy, since the task may cancel its own timer while it runs.
        Task task = it->second.task;
        if (it->second.repeat) {
            // Counted from now, not from `when`: with an interval of 100 ms, a run due at 1000 but
            // made at 1250 is next due at 1350.
            deadlines_.emplace(now + it->second.interval, id);
        } else {
            timers_.erase(it);
        }
        run_guarded(task);
        ++ran;
    }
    return ran;
}

} // namespace ui
