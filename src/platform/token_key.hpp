#pragma once

// A random per-user key for protecting device token files, kept in the desktop's Secret Service
// (through libsecret) so that a token file copied to another account or machine gives nothing.

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

using TokenKey = std::array<std::uint8_t, 32>;

// The stored key, made and stored when asked to and missing. None when the Secret Service
// answers that it holds no key (and none was to be made). An error when no Secret Service
// answers (a headless machine, a session bus that is gone for now) or it refuses; a caller that
// stores a token then falls back to a file readable by its owner only, and one that reads a
// sealed token must wait for the key store to come back.
Result<std::optional<TokenKey>> token_key(bool create_when_missing);

} // namespace platform
