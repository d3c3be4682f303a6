/*
 * Computes SHA-1 and SHA-256 digests of bytes held in memory, raw or as text; to_hex turns raw
 * bytes into that text.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::hash {

std::array<std::uint8_t, 20> sha1_bytes(std::string_view data);
std::array<std::uint8_t, 32> sha256_bytes(std::string_view data);
// Lower-case hexadecimal digests.
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string to_hex(const std::uint8_t* data, std::size_t n);

} // namespace base::hash
