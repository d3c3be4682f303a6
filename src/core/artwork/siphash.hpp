#pragma once

#include <cstdint>
#include <string_view>

namespace artwork {

// SipHash-1-3 (one compression round, three finalisation rounds) of `data` under the 128-bit
// key (k0, k1).
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

} // namespace artwork
