#pragma once

// Unicode helpers over ICU. White space means the Unicode White_Space property, never isspace;
// text is UTF-8 and compares byte-wise as unsigned bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::unicode {

bool is_white_space(char32_t c);

// Decodes one scalar at text[pos]; on malformed input returns U+FFFD and advances by the
// maximal subpart (at least one byte).
char32_t decode_at(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);

// Full lower-case mapping in the root locale (final sigma included).
std::string to_lower(std::string_view text);

std::size_t count_scalars(std::string_view text);

// Byte offset of the first invalid sequence, or nullopt when the text is valid UTF-8.
std::optional<std::size_t> invalid_utf8_position(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !invalid_utf8_position(bytes); }

// Decodes with U+FFFD for each maximal ill-formed subpart.
std::string decode_lossy(std::string_view bytes);

// Byte-wise comparison as unsigned bytes (what std::string::compare does).
int compare_bytes(std::string_view a, std::string_view b);

// Number of UTF-16 code units for the text.
std::size_t utf16_length(std::string_view text);

} // namespace base::unicode
