#pragma once

// The JSON core every JSON form of the program goes through: a value tree whose objects keep
// their members in insertion order, a parser for strict RFC 8259 text with positioned error
// texts, and compact and pretty writers. Numbers keep their kind: an integer written without
// fraction or exponent is held as an unsigned or a negative integer when it fits, every other
// number as a double ("-0" included).
//
// The streaming reader that record readers use without building a tree is json/reader.hpp.

#include "base/error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace json {

// Arrays and objects may nest this deep, the outermost counting as one.
inline constexpr int max_depth = 127;

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

class Value;
using Array = std::vector<Value>;
struct Member;

// Members in insertion order, one per key: setting a key that is already there replaces the
// value in the earlier member's place. Large objects keep a hash index so that building them
// stays linear. A parse that keeps repeated keys (the buffered copy of a record) appends with
// append_repeated() and may hold one key several times; find() then gives the first.
class Object {
public:
    Object();
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;
    ~Object();

    // Returns the member's value, new or replaced.
    Value& set(std::string key, Value value);
    // Appends without looking for an earlier member of the same key.
    Value& append_repeated(std::string key, Value value);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::span<const Member> members() const;
    const Member* begin() const;
    const Member* end() const;
    void reserve(std::size_t n);
    bool operator==(const Object& other) const;

private:
    struct Index;
    std::ptrdiff_t index_of(std::string_view key) const;
    void add_to_index(std::size_t i);

    std::vector<Member> members_;
    std::unique_ptr<Index> index_; // built once the object grows past a few members
};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
    Value(I i) {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) {
                v_ = static_cast<std::int64_t>(i);
                return;
            }
        }
        v_ = static_cast<std::uint64_t>(i);
    }
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const { return kind() == Kind::u64 || kind() == Kind::i64 || kind() == Kind::f64; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Typed access: null pointers or empty optionals when the value is of another kind.
    std::optional<bool> as_bool() const;
    // An unsigned integer, or a negative integer's absence: only Kind::u64 qualifies.
    std::optional<std::uint64_t> as_u64() const;
    // Any integer that fits in a signed 64-bit integer.
    std::optional<std::int64_t> as_i64() const;
    // Any number, integers converted to the nearest double.
    std::optional<double> as_f64() const;
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const Array* as_array() const { return std::get_if<Array>(&v_); }
    Array* as_array() { return std::get_if<Array>(&v_); }
    const Object* as_object() const { return std::get_if<Object>(&v_); }
    Object* as_object() { return std::get_if<Object>(&v_); }

    // Member lookup; nullptr when this is no object or the key is absent.
    const Value* find(std::string_view key) const;

    // The raw number of a number value of that kind (undefined for other kinds).
    std::uint64_t u64_unchecked() const { return std::get<std::uint64_t>(v_); }
    std::int64_t i64_unchecked() const { return std::get<std::int64_t>(v_); }
    double f64_unchecked() const { return std::get<double>(v_); }

    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

// Line and column of a text error, also carried as a typed cause of the error.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct ParseOptions {
    // Keep every member of an object as written, repeated keys included (the buffered copy).
    bool keep_repeated_keys = false;
};

// Parses one whole JSON text: white space, one value, white space, end. Errors read like
// "expected `,` or `]` at line 1 column 5" and carry a Position cause.
[[nodiscard]] Result<Value> parse(std::string_view text, ParseOptions options = {});

// Compact writing: no white space, members in insertion order, numbers in their kind's form.
void write(std::string& out, const Value& value);
std::string to_text(const Value& value);

// Indented writing: each member and element on a line of its own, two spaces per level,
// ": " after keys, "[]" and "{}" for empty containers, no line break at the end.
void write_pretty(std::string& out, const Value& value);
std::string to_pretty_text(const Value& value);

// The parts of the compact form, for writers that stream records without a tree.
void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t n);
void write_i64(std::string& out, std::int64_t n);
// Shortest round-trip digits in the JSON double form: "0.1", "2.0", "1e+16", "-0.0", "5e-324";
// NaN and infinities as null.
void write_f64(std::string& out, double d);
std::string format_f64(double d);

// How error texts describe a value that was found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);
std::string describe_u64(std::uint64_t n);
std::string describe_i64(std::int64_t n);
std::string describe_f64(double d);
std::string describe_string(std::string_view text);
std::string describe_bool(bool b);

} // namespace json
