/*
 * Each reader looks at the next byte to choose how to read, takes one value, and lets an error
 * from the reader below pass up through TRY.
 */
#include "base/json_text.hpp"

namespace json_text {

Result<std::string> string(json::Reader& reader) {
    if (reader.peek() != '"') return base::fail(reader.invalid_type("a string"));
    std::string scratch;
    std::string_view s = TRY(reader.string_view(scratch));
    // An unescaped string is a view into the input and must be copied.
    if (s.data() == scratch.data()) return scratch;
    return std::string(s);
}

Result<std::optional<std::string>> option_string(json::Reader& reader) {
    if (reader.peek() == 'n') {
        reader.bump();
        TRY(reader.literal_rest("ull"));
        return std::optional<std::string>();
    }
    return std::optional<std::string>(TRY(string(reader)));
}

Result<OptionElement> option_string_field(json::Reader& reader, bool& first) {
    if (!TRY(reader.next_element(first))) return OptionElement{};
    return OptionElement{true, TRY(option_string(reader))};
}

} // namespace json_text
