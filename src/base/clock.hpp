#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace base {

// Wall-clock time in Unix milliseconds (0 for instants before 1970), behind an interface that
// tests replace.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_unix_ms() const = 0;
    // Monotonic time for deadlines and intervals.
    virtual std::chrono::steady_clock::time_point now_steady() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t now_unix_ms() const override;
    std::chrono::steady_clock::time_point now_steady() const override { return std::chrono::steady_clock::now(); }
    static const SystemClock& instance();
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t unix_ms = 0) : unix_ms_(unix_ms) {}
    std::int64_t now_unix_ms() const override { return unix_ms_.load(); }
    std::chrono::steady_clock::time_point now_steady() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms_.load()));
    }
    void advance_ms(std::int64_t ms) {
        unix_ms_ += ms;
        steady_ms_ += ms;
    }
    void set_unix_ms(std::int64_t ms) { unix_ms_ = ms; }

private:
    std::atomic<std::int64_t> unix_ms_;
    std::atomic<std::int64_t> steady_ms_{0};
};

std::int64_t now_unix_ms();

} // namespace base
