#pragma once

#include <cstdint>
#include <span>

namespace base {

// Fills `out` from the system random source (getrandom), retrying interrupted calls; aborts when
// the system gives no randomness, since nothing that asks for it can go on safely without it.
void fill_random(std::span<std::uint8_t> out);

} // namespace base
