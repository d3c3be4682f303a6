/*
 * Turns JSON scalars into C++ values, words the errors for refused input, and writes single
 * members of an object as text. Each scalar has a reader for text, which takes its characters from
 * a json::Reader, and one for an already parsed value. The record, map and pair templates in the
 * header reach these readers through overloads such as u32_of and bool_of, so one field callback
 * serves both inputs. Failures on text go through the reader, those on trees through tree_error,
 * with the wording shared by both. The text writers append to one output string and rely on its
 * last character to place commas.
 */
#include "sync/json_rules.hpp"

#include <cmath>

namespace sync_json {

namespace detail {

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string unknown_variant(std::string_view name, std::string_view expected) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected);
}
// Callers reach this only after every expected element has been read, so a bad element is reported
// before the excess length. For 3 elements in a 2-field record, Path::value gives "invalid length
// 3, expected fewer elements in array" and Path::buffered gives "invalid length 3, expected 2
// elements in sequence".
std::string too_long(std::size_t n, std::size_t fields, Path path) {
    if (path == Path::value) return invalid_length(n, "fewer elements in array");
    if (fields == 1) return invalid_length(n, "1 element in sequence");
    return invalid_length(n, fmt::format("{} elements in sequence", fields));
}

Result<bool> bool_of(const Tree& t) {
    if (auto b = t.v.as_bool()) return *b;
    return base::fail(tree_error(invalid_type(json::describe(t.v), "a boolean")));
}

Result<double> f64_of(const Tree& t) {
    if (auto d = t.v.as_f64()) return *d;
    return base::fail(tree_error(invalid_type(json::describe(t.v), "f64")));
}

} // namespace detail

using namespace detail;

// ---- Text readers ---------------------------------------------------------------------------

namespace {

// The number at the reader, or the invalid-type error when another kind of value comes.
Result<json::Value> number_or(json::Reader& r, std::string_view expected) {
    int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) return r.number();
    return base::fail(r.invalid_type(expected));
}

// The digit scan works on a local index and leaves the reader where it was, so whatever it
// declines can still be read from its first character by number_or.
template <class U>
Result<U> unsigned_from_text(json::Reader& r, std::string_view expected) {
    // Fast path for the common case, a plain integer that fits: the digits are taken here and
    // the reader stands after them exactly as after number().
    std::string_view text = r.text();
    if (r.peek() != json::Reader::end_of_text) {
        const std::size_t p = r.offset();
        std::size_t q = p;
        std::uint64_t value = 0;
        // A leading 0 or a minus sign declines at once, which leaves the number grammar to
        // number().
        bool fits = q < text.size() && text[q] >= '1' && text[q] <= '9';
        while (fits && q < text.size() && text[q] >= '0' && text[q] <= '9') {
            // Nineteen digits give at most 9999999999999999999, below the 64-bit limit of
            // 18446744073709551615, so value cannot wrap; a twentieth digit might.
            if (q - p >= 19) {
                fits = false; // could overflow: let number() decide
                break;
            }
            value = value * 10 + static_cast<unsigned>(text[q] - '0');
            ++q;
        }
        // In 12.5 or 1e3 the digits are only part of the number, and taking them alone would leave
        // the rest unread.
        bool ends = q >= text.size() || (text[q] != '.' && text[q] != 'e' && text[q] != 'E');
        // For U as uint32_t, 4294967296 stops here, goes through number() and ends as an invalid
        // value, not cut down to 0.
        if (fits && ends && value <= std::numeric_limits<U>::max()) {
            r.skip(q - p);
            return static_cast<U>(value);
        }
    }
    json::Value n = TRY(number_or(r, expected));
    switch (n.kind()) {
    case json::Kind::u64:
        if (n.u64_unchecked() > std::numeric_limits<U>::max())
            return base::fail(r.error_here(invalid_value(json::describe(n), expected)));
        return static_cast<U>(n.u64_unchecked());
    // An integer of the wrong sign or size is an invalid value; a number of another kind, such as
    // 1.5, is an invalid type.
    case json::Kind::i64: return base::fail(r.error_here(invalid_value(json::describe(n), expected)));
    default: return base::fail(r.error_here(invalid_type(json::describe(n), expected)));
    }
}

template <class U>
Result<U> unsigned_from_tree(const json::Value& v, std::string_view expected) {
    // Strings, nulls and containers can arrive here too, unlike on the text path, and fall to the
    // default case as invalid types.
    switch (v.kind()) {
    case json::Kind::u64:
        if (v.u64_unchecked() > std::numeric_limits<U>::max()) return base::fail(tree_error(invalid_value(json::describe(v), expected)));
        return static_cast<U>(v.u64_unchecked());
    case json::Kind::i64: return base::fail(tree_error(invalid_value(json::describe(v), expected)));
    default: return base::fail(tree_error(invalid_type(json::describe(v), expected)));
    }
}

} // namespace

Result<std::uint64_t> u64_from_text(json::Reader& reader) { return unsigned_from_text<std::uint64_t>(reader, "u64"); }
Result<std::uint32_t> u32_from_text(json::Reader& reader) { return unsigned_from_text<std::uint32_t>(reader, "u32"); }

Result<bool> bool_from_text(json::Reader& reader) {
    int c = reader.peek();
    if (c == 't') {
        // The first letter is consumed before literal_rest checks the others, so the literal
        // passed leaves it out.
        reader.bump();
        TRY(reader.literal_rest("rue"));
        return true;
    }
    if (c == 'f') {
        reader.bump();
        TRY(reader.literal_rest("alse"));
        return false;
    }
    return base::fail(reader.invalid_type("a boolean"));
}

Result<double> f64_from_text(json::Reader& reader) {
    json::Value n = TRY(number_or(reader, "f64"));
    // The dereference depends on number_or having turned away everything that is not a number.
    return *n.as_f64();
}

Result<std::uint64_t> u64_from_value(const json::Value& value) { return unsigned_from_tree<std::uint64_t>(value, "u64"); }
Result<std::uint32_t> u32_from_value(const json::Value& value) { return unsigned_from_tree<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> u64_from_buffered(const json::Value& value) { return unsigned_from_tree<std::uint64_t>(value, "u64"); }
Result<std::uint32_t> u32_from_buffered(const json::Value& value) { return unsigned_from_tree<std::uint32_t>(value, "u32"); }

Result<std::string> text_from_value(const json::Value& value) {
    // Null is refused like any other non-string; opt_text_of tests for null before it gets here.
    if (const std::string* s = value.as_string()) return *s;
    return base::fail(tree_error(invalid_type(json::describe(value), "a string")));
}
Result<std::string> text_from_buffered(const json::Value& value) { return text_from_value(value); }

// ---- Writers --------------------------------------------------------------------------------

void write_u32_field(std::string& out, std::string_view key, std::uint32_t value) {
    // member_key looks at the last character of out, so the opening brace must already be there:
    // "{" becomes {"a":1 and the next call appends ,"b":2. The value must follow its key directly.
    member_key(out, key);
    json::write_u64(out, value);
}
void write_u64_field(std::string& out, std::string_view key, std::uint64_t value) {
    member_key(out, key);
    json::write_u64(out, value);
}
void write_bool_field(std::string& out, std::string_view key, bool value) {
    member_key(out, key);
    out += value ? "true" : "false";
}
void write_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    // The key is written even without a value, so the member is present as null, not left out.
    member_key(out, key);
    if (value)
        json::write_string(out, *value);
    else
        out += "null";
}
void write_text_field(std::string& out, std::string_view key, std::string_view value) {
    member_key(out, key);
    json::write_string(out, value);
}
void write_start_ms(std::string& out, std::int64_t start_ms) {
    member_key(out, "start_ms");
    json::write_i64(out, start_ms);
}
void write_speed_field(std::string& out, double speed) {
    member_key(out, "speed");
    json::write_f64(out, speed);
}

// JSON has no number form for NaN or the infinities.
json::Value f64_value(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

} // namespace sync_json
