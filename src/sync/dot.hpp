#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace sync_model {

// The identity of one operation: its author and its number among the author's operations.
struct Dot {
    std::string device;
    std::uint64_t seq = 0;

    friend bool operator==(const Dot&, const Dot&) = default;
    friend std::strong_ordering operator<=>(const Dot&, const Dot&) = default;
};

} // namespace sync_model
