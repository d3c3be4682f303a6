/*
 * Decides whether a start of playback waits for synced state. A waiter blocks on one mutex and
 * condition variable until an arming changes the generation, the gate is switched off or released,
 * or its time runs out. A waiter that finds no pass pending raises a flag, which take_fired()
 * hands over once.
 */
#include "player/sync_gate.hpp"

namespace player {

SyncGate::SyncGate(bool enabled, Duration hold_limit, Duration max_wait)
    : hold_limit_(hold_limit), max_wait_(max_wait), enabled_(enabled) {}

// The caller must hold mutex_. An immediate arming keeps the gate open for hold_limit_: with a
// limit of 10 s, one made 4 s ago lets playback through and one made 11 s ago holds it.
bool SyncGate::holding_locked(Clock::time_point now) const {
    if (!enabled_ || released_) return false;
    if (deadline_ && now < *deadline_) return false;
    if (armed_at_) {
        // An arming "in the future" counts as no time passed.
        auto passed = now > *armed_at_ ? now - *armed_at_ : Duration::zero();
        if (passed <= hold_limit_) return false;
    }
    return true;
}

void SyncGate::set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    released_ = false;
    armed_at_.reset();
    deadline_.reset();
    fired_ = false;
    if (!enabled) {
        pending_ = false;
        changed_.notify_all();
    }
}

void SyncGate::mark_pending() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    fired_ = false;
}

void SyncGate::arm(bool immediate, bool released, std::optional<Duration> timeout) {
    std::lock_guard lock(mutex_);
    pending_ = false;
    ++generation_;
    released_ = released;
    auto now = Clock::now();
    if (immediate) {
        // Only this branch moves armed_at_; a delayed arming leaves it alone, which is how wait()
        // tells fresh state (Synced) from a retry delay (Unsynced).
        armed_at_ = now;
        deadline_.reset();
    } else {
        Duration t = timeout.value_or(std::chrono::seconds(30));
        // A retry delay too large to add saturates at the far future.
        if (t > Clock::time_point::max() - now)
            deadline_ = Clock::time_point::max();
        else
            deadline_ = now + t;
    }
    changed_.notify_all();
}

bool SyncGate::is_holding() const {
    std::lock_guard lock(mutex_);
    return holding_locked(Clock::now());
}

bool SyncGate::take_fired() {
    std::lock_guard lock(mutex_);
    bool was = fired_;
    fired_ = false;
    return was;
}

std::uint64_t SyncGate::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

GateWait SyncGate::wait() { return wait(nullptr); }

// Set the abort flag before calling this. Taking the mutex first means a waiter is either before
// its abort check or already asleep, so the notification cannot fall between the two.
void SyncGate::interrupt() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

GateWait SyncGate::wait(const std::atomic<bool>* abort) {
    std::unique_lock lock(mutex_);
    auto now = Clock::now();
    auto end = now + max_wait_;
    if (!enabled_ || released_) return GateWait::Open;
    if (deadline_ && now < *deadline_) return GateWait::Unsynced;
    if (armed_at_) {
        auto passed = now > *armed_at_ ? now - *armed_at_ : Duration::zero();
        if (passed <= hold_limit_) return GateWait::Open;
    }
    const std::uint64_t seen_generation = generation_;
    const auto seen_armed_at = armed_at_;
    if (!pending_) fired_ = true;
    for (;;) {
        if (abort && abort->load()) return GateWait::Unsynced;
        if (!enabled_ || released_) return GateWait::Unsynced;
        if (generation_ != seen_generation) {
            bool fresh = armed_at_ && (!seen_armed_at || *armed_at_ != *seen_armed_at);
            return fresh ? GateWait::Synced : GateWait::Unsynced;
        }
        if (Clock::now() >= end) return GateWait::Unsynced;
        // If an arming arrives together with the timeout, the loop runs once more so that the new
        // generation decides the result.
        if (changed_.wait_until(lock, end) == std::cv_status::timeout && generation_ == seen_generation)
            return GateWait::Unsynced;
        // An interruption wakes the waiter without an arming; it re-checks and sleeps on.
    }
}

} // namespace player
