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
// The scalar ending just before `pos`, moving `pos` back to its start; U+FFFD on malformed
// input.
char32_t decode_before(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);

// Full lower-case mapping in the root locale (final sigma included).
std::string to_lower(std::string_view text);

// Case folding over A-Z only, for protocol tokens (header names, media types, key names, date
// words) whose case-insensitivity is defined over ASCII and must not depend on Unicode tables.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::size_t count_scalars(std::string_view text);

// Byte offset of the first invalid sequence, or nullopt when the text is valid UTF-8.
std::optional<std::size_t> invalid_utf8_position(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !invalid_utf8_position(bytes); }

// Decodes with U+FFFD for each maximal ill-formed subpart.
std::string decode_lossy(std::string_view bytes);

// Outside text made safe to quote on one line of a message: "\n", "\r", "\t" and "\\" for
// those characters, "\u{1b}" for the other C0 and C1 controls, DEL, the line and paragraph
// separators and the direction embeddings, overrides and isolates (U+202A–U+202E,
// U+2066–U+2069), U+FFFD for ill-formed UTF-8; everything else as it is.
std::string escape_controls(std::string_view text);

// Byte-wise comparison as unsigned bytes (what std::string::compare does).
int compare_bytes(std::string_view a, std::string_view b);

// At most the first `max_bytes` of the text, cut at the start of a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Number of UTF-16 code units for the text.
std::size_t utf16_length(std::string_view text);

// Extended grapheme clusters (what a reader takes for one character: a letter with its marks,
// an emoji sequence, a flag, a conjunct of an Indic script). Every cluster start after 0, in
// order, ending with the text's length; empty for an empty text.
std::vector<std::size_t> grapheme_boundaries(std::string_view text);
// The end of the first `count` clusters (the text's length when it has no more); the clusters
// past them are not looked at.
std::size_t grapheme_prefix_end(std::string_view text, std::size_t count);
// The last cluster boundary at or before `pos` (0 and the text's length are boundaries); only
// the text near `pos` is looked at.
std::size_t grapheme_boundary_at_or_before(std::string_view text, std::size_t pos);

} // namespace base::unicode
