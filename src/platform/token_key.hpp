#pragma once

// A random per-user key for protecting device token files, kept in the desktop's Secret Service
// (through libsecret) so that a token file copied to another account or machine gives nothing.

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

using TokenKey = std::array<std::uint8_t, 32>;

// The stored key, made and stored on first use. None when no Secret Service answers (a headless
// machine) or it refuses; callers then fall back to a file readable by its owner only.
std::optional<TokenKey> token_key(bool create_when_missing);

} // namespace platform
