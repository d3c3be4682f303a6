#pragma once

// Number helpers. A float-to-integer cast out of range is undefined behaviour in C++, so every
// such conversion goes through the saturating helpers here.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

// Shortest text that reads back to the same double ("0.1", "1e+300", "-0").
std::string format_double(double value);

// Truncates toward zero, saturating at the integer range; NaN gives 0.
template <class I>
I saturating_cast(double value) {
    static_assert(std::is_integral_v<I>);
    if (std::isnan(value)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
    // 2^N as a double: the first value past the top of the range.
    constexpr double hi = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
    if (value <= lo) return std::numeric_limits<I>::min();
    if (value >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// Rounds half away from zero, then saturates.
template <class I>
I saturating_round(double value) {
    if (std::isnan(value)) return 0;
    return saturating_cast<I>(std::round(value));
}

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}
inline std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return r;
}

// Value of one hexadecimal digit (either case); -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A count with its noun, the noun in the singular for one: "1 episode", "0 episodes", "12 episodes".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

// Whole decimal integer, optional leading '-'; nullopt on anything else or overflow.
std::optional<std::int64_t> parse_int64(std::string_view text);

} // namespace base
