#pragma once

// A streaming reader over one JSON text held in memory. Record readers walk the text with it
// directly, without building a value tree, and get the same grammar, nesting limit and error
// texts as json::parse. Every error ends with " at line {} column {}": the column counts the
// bytes of that line read so far, so a fault of the grammar points at the offending byte and a
// value of the wrong kind at the last byte of that value.

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace json {

class Reader {
public:
    static constexpr int end_of_text = -1;

    explicit Reader(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t offset() const { return pos_; }

    // Skips white space (space, tab, line feed, carriage return) and gives the next byte
    // without taking it, or end_of_text.
    int peek() {
        skip_ws();
        return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : end_of_text;
    }
    // Takes the byte that peek() gave.
    void bump() { ++pos_; }
    // Takes n bytes that the caller has already checked.
    void skip(std::size_t n) { pos_ += n; }

    // An error at the byte that peek() gave (grammar faults), or at the end of the text.
    Error error_at_next(std::string message) const;
    // An error at the last byte taken (values of the wrong kind, faults found after a value).
    Error error_here(std::string message) const;
    // The line and column for an error that covers the text up to `end` bytes.
    Position position_at(std::size_t end) const;

    // After the top-level value: only white space may follow ("trailing characters").
    [[nodiscard]] Result<void> finish();

    // The next value as a tree, counting its nesting against the limit.
    [[nodiscard]] Result<Value> value(ParseOptions options = {});
    // Passes over the next value, checking only that it is well-formed. Not limited in depth and
    // not recursive.
    [[nodiscard]] Result<void> skip_value();

    // Next value must be a string (peek() gave '"'): its text with escapes undone. The view
    // points into the input when the string has no escape, into `scratch` otherwise.
    [[nodiscard]] Result<std::string_view> string_view(std::string& scratch);
    // Next value must be a number (peek() gave '-' or a digit).
    [[nodiscard]] Result<Value> number();
    // After the first letter was taken: the rest of a literal ("ull", "rue", "alse").
    [[nodiscard]] Result<void> literal_rest(std::string_view rest);

    // The error for a value of another kind than `expected`: reads that value (so the position
    // is its last byte; a bracket is not taken) and describes it as "invalid type: {}, expected
    // {}". A value that does not parse gives its grammar error instead.
    Error invalid_type(std::string_view expected);

    // Nesting: enter() before taking '[' or '{' that is read (not skipped), leave() after its
    // closing bracket.
    [[nodiscard]] Result<void> enter();
    void leave() { ++remaining_depth_; }

    // Walking a container whose opening bracket was taken. `first` starts true.
    // next_element: true when an element follows (not yet read), false at "]" (not taken).
    [[nodiscard]] Result<bool> next_element(bool& first);
    // next_key: true with the key read when a member follows, false at "}" (not taken).
    [[nodiscard]] Result<bool> next_key(bool& first, std::string& scratch, std::string_view& key);
    // The ":" after a key.
    [[nodiscard]] Result<void> colon();
    // Closing brackets after a record read a fixed number of elements or its members.
    [[nodiscard]] Result<void> end_array();
    [[nodiscard]] Result<void> end_object();

private:
    // Loops work on locals: the text is read through char pointers, which may alias pos_.
    void skip_ws() {
        const char* s = text_.data();
        std::size_t p = pos_, n = text_.size();
        while (p < n) {
            char c = s[p];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++p;
        }
        pos_ = p;
    }
    Result<void> scan_string(std::string* out, bool& escaped);
    Result<void> escape(std::string* out);
    Result<std::uint16_t> hex4();
    Result<void> scan_number(bool& integral);
    Result<Value> value_at_depth(const ParseOptions& options);

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = max_depth + 1;
};

} // namespace json
