/*
 * Reads the system's wall clock in milliseconds; the free function goes through one shared
 * instance, built on first use and kept until exit.
 */
#include "base/clock.hpp"

namespace base {

std::int64_t SystemClock::now_unix_ms() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

const SystemClock& SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

std::int64_t now_unix_ms() { return SystemClock::instance().now_unix_ms(); }

} // namespace base
