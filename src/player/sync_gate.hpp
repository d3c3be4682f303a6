#pragma once

// The gate with which the desktop holds the start of playback until a sync pass has delivered
// synced state. It never refuses playback: it only delays it, by at most max_wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace player {

enum class GateWait { Open = 0, Synced = 1, Unsynced = 2 };

class SyncGate {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    explicit SyncGate(bool enabled, Duration hold_limit = std::chrono::seconds(10),
                      Duration max_wait = std::chrono::seconds(2));

    void set_enabled(bool enabled);
    void mark_pending();
    void arm(bool immediate, bool released, std::optional<Duration> timeout = std::nullopt);
    bool is_holding() const;
    bool take_fired();
    GateWait wait();
    // The same wait, given up (as Unsynced) once `abort` is set and interrupt() is called.
    GateWait wait(const std::atomic<bool>* abort);
    // Wakes every waiter so it re-checks its abort flag.
    void interrupt();

    std::uint64_t generation() const;

private:
    bool holding_locked(Clock::time_point now) const;

    const Duration hold_limit_;
    const Duration max_wait_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> armed_at_;
    std::optional<Clock::time_point> deadline_;
    std::uint64_t generation_ = 0;
    bool enabled_;
    bool released_ = false;
    bool pending_ = false;
    bool fired_ = false;
};

namespace sync_gate {
inline std::shared_ptr<SyncGate> make(bool enabled) { return std::make_shared<SyncGate>(enabled); }
} // namespace sync_gate

} // namespace player
