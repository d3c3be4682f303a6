#pragma once

// Shared readers for records that read themselves straight from JSON text (the sync documents,
// the library registry, chapters and transcripts). Each skips white space, reads one value and
// leaves the reader after it; errors carry the reader's position.

#include "base/json_reader.hpp"

#include <optional>
#include <string>

namespace json_text {

// A JSON string with its escapes undone; any other value is "invalid type: {}, expected a string".
[[nodiscard]] Result<std::string> string(json::Reader& reader);

// null (no text) or a JSON string. A misspelt null is "expected ident".
[[nodiscard]] Result<std::optional<std::string>> option_string(json::Reader& reader);

// The next element of a record's array form read as an optional text, for records whose array
// form may end before its optional fields. `first` starts true after the "[" was taken.
struct OptionElement {
    bool present = false; // false: the array ended (its "]" is not taken)
    std::optional<std::string> value;
};
[[nodiscard]] Result<OptionElement> option_string_field(json::Reader& reader, bool& first);

} // namespace json_text
