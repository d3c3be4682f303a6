#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// Random version 4 from getrandom; aborts when the system gives no randomness.
std::string v4();
// Name-based version 5 (SHA-1) under a namespace UUID given in hyphenated form.
std::string v5(std::string_view namespace_uuid, std::string_view name);

// Lower-case hyphenated text of 16 bytes.
std::string format(const Bytes& bytes);
// Parses hyphenated text (either case); nullopt when it is not UUID-shaped.
std::optional<Bytes> parse(std::string_view text);
// True for 8-4-4-4-12 hexadecimal text: the only shape safe to use as a path component.
bool is_uuid_shaped(std::string_view text);

inline constexpr std::string_view namespace_url = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

} // namespace base::uuid
