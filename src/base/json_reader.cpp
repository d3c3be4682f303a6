/*
 * Reads strict JSON from a text in memory, moving one position, pos_, forward through it. value()
 * builds a whole tree by recursion; a caller can also walk a container itself with next_element(),
 * or next_key() and colon(), reading each value in between. skip_value() checks a value's syntax
 * and builds nothing. Errors take their line and column from pos_, so where it stands when a check
 * fails decides which place is reported.
 */
#include "base/json_reader.hpp"

#include "base/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace json {

namespace {

// Bytes that end a run of plain string content: the quote, the backslash, controls and
// everything beyond ASCII (checked as UTF-8).
constexpr bool stops_string(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

struct StopTable {
    bool t[256];
    constexpr StopTable() : t{} {
        for (int i = 0; i < 256; ++i) t[i] = stops_string(static_cast<unsigned char>(i));
    }
};
constexpr StopTable stop_table;

// Writes c as one to four UTF-8 bytes, six bits in each byte after the first: 0xE9 gives C3 A9,
// 0x20AC gives E2 82 AC. Surrogates must not come here; escape() joins or refuses them first.
void append_code_point(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at s (at most n bytes), or 0.
std::size_t utf8_sequence(const unsigned char* s, std::size_t n) {
    // Reads s[0] at once, so n must be at least 1. ASCII also gives 0; scan_string deals with it
    // before calling.
    unsigned char c = s[0];
    auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    // C0 and C1 are left out, since they could only spell code points below 0x80 in two bytes.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && s[1] < 0xA0) return 0; // overlong
        if (c == 0xED && s[1] >= 0xA0) return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // Below F0 90 the code point would fit in three bytes, and from F4 90 on it would pass
        // 0x10FFFF.
        if (c == 0xF0 && s[1] < 0x90) return 0;
        if (c == 0xF4 && s[1] >= 0x90) return 0;
        return 4;
    }
    return 0;
}

} // namespace

Position Reader::position_at(std::size_t end) const {
    end = std::min(end, text_.size());
    std::string_view before = text_.substr(0, end);
    Position p;
    p.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t nl = before.rfind('\n');
    p.column = nl == std::string_view::npos ? end : end - nl - 1;
    return p;
}

// For a bad byte already consumed, or the end of the text: the column is that of the last byte
// read.
Error Reader::error_here(std::string message) const {
    Position p = position_at(pos_);
    return Error::with_cause(p, fmt::format("{} at line {} column {}", message, p.line, p.column));
}

// For a byte only peeked at: one is added so that the column names it. In `[1 2]` pos_ is 3 at the
// `2` and the error says column 4.
Error Reader::error_at_next(std::string message) const {
    Position p = position_at(pos_ < text_.size() ? pos_ + 1 : pos_);
    return Error::with_cause(p, fmt::format("{} at line {} column {}", message, p.line, p.column));
}

Result<void> Reader::finish() {
    if (peek() != end_of_text) return base::fail(error_at_next("trailing characters"));
    return {};
}

Result<void> Reader::enter() {
    // Counts down before the test, so with 1 left the next container is refused. The failed level
    // is given back, as no leave() will follow for it.
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return base::fail(error_at_next("recursion limit exceeded"));
    }
    return {};
}

// The first letter is already consumed. Each byte is taken before it is compared, so `nulx` fails
// at column 4.
Result<void> Reader::literal_rest(std::string_view rest) {
    for (char want : rest) {
        if (pos_ >= text_.size()) return base::fail(error_here("EOF while parsing a value"));
        char got = text_[pos_++];
        if (got != want) return base::fail(error_here("expected ident"));
    }
    return {};
}

Result<std::uint16_t> Reader::hex4() {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return base::fail(error_here("EOF while parsing a string"));
    }
    std::uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
        int v = base::hex_digit_value(text_[pos_++]);
        if (v < 0) return base::fail(error_here("invalid escape"));
        n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
}

// After the backslash. With out == nullptr the escape is only checked for its syntax, as a
// skipped string needs; surrogate pairing matters only to a string that is kept.
Result<void> Reader::escape(std::string* out) {
    if (pos_ >= text_.size()) return base::fail(error_here("EOF while parsing a string"));
    char c = text_[pos_++];
    char plain;
    switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
        std::uint16_t n1 = TRY(hex4());
        // A skipped string needs one unit only; the second half of a pair is then read by
        // scan_string as an escape of its own.
        if (!out) return {};
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return base::fail(error_here("lone leading surrogate in hex escape"));
        if (n1 < 0xD800 || n1 > 0xDBFF) {
            append_code_point(*out, n1);
            return {};
        }
        // A leading surrogate must be followed by the escape of a trailing one.
        if (pos_ >= text_.size()) return base::fail(error_here("EOF while parsing a string"));
        if (text_[pos_++] != '\\') return base::fail(error_here("unexpected end of hex escape"));
        if (pos_ >= text_.size()) return base::fail(error_here("EOF while parsing a string"));
        if (text_[pos_++] != 'u') return base::fail(error_here("unexpected end of hex escape"));
        std::uint16_t n2 = TRY(hex4());
        if (n2 < 0xDC00 || n2 > 0xDFFF) return base::fail(error_here("lone leading surrogate in hex escape"));
        append_code_point(*out, 0x10000 + ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)));
        return {};
    }
    default:
        return base::fail(error_here("invalid escape"));
    }
    if (out) out->push_back(plain);
    return {};
}

// After the opening quote; leaves the reader after the closing quote. Appends the decoded text
// to *out when out is given and the string has an escape (escaped tells which); a string
// without escapes is the input bytes themselves.
Result<void> Reader::scan_string(std::string* out, bool& escaped) {
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    std::size_t run = pos_;
    escaped = false;
    for (;;) {
        std::size_t p = pos_;
        // Eight bytes at a time while none of them ends the plain run.
        while (p + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + p, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            // Marks bytes by their top bit. Xor makes a wanted byte zero, and (x - 1) & ~x sets
            // the top bit of a zero byte; subtracting 0x20 underflows for controls, 0x1F giving
            // 0xFF; w itself shows bytes from 0x80. A borrow can mark a byte falsely only above a
            // real hit, and the table loop below finds the exact place.
            std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
            std::uint64_t stop = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20) | w;
            if (stop & highs) break;
            p += 8;
        }
        while (p < n && !stop_table.t[s[p]]) ++p;
        pos_ = p;
        if (pos_ >= n) return base::fail(error_here("EOF while parsing a string"));
        unsigned char c = s[pos_];
        if (c == '"') {
            // Without an escape out stays untouched, and the caller takes the text between the
            // quotes instead.
            if (escaped && out) out->append(text_.data() + run, pos_ - run);
            ++pos_;
            return {};
        }
        if (c == '\\') {
            // The first escape starts the copy, so what an earlier string left in a reused buffer
            // is dropped here and not sooner.
            if (!escaped && out) out->clear();
            if (out) out->append(text_.data() + run, pos_ - run);
            escaped = true;
            ++pos_;
            TRY(escape(out));
            run = pos_;
            continue;
        }
        if (c < 0x20) {
            ++pos_;
            return base::fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        std::size_t len = utf8_sequence(s + pos_, n - pos_);
        if (len == 0) {
            ++pos_;
            return base::fail(error_here("invalid unicode code point"));
        }
        pos_ += len;
    }
}

// The caller must have seen that a quote comes next, since it is skipped without a look. The view
// points into scratch or into the text, so it holds only while both stay unchanged.
Result<std::string_view> Reader::string_view(std::string& scratch) {
    skip_ws();
    ++pos_; // the opening quote
    std::size_t start = pos_;
    bool escaped = false;
    TRY(scan_string(&scratch, escaped));
    if (escaped) return std::string_view(scratch);
    return text_.substr(start, pos_ - 1 - start);
}

// Checks the grammar of a number at pos_ and leaves the reader after it.
Result<void> Reader::scan_number(bool& integral) {
    // Stops at the first byte that cannot continue the number: `12x` ends after 12, and the x is
    // left to the next read. Any point or exponent makes integral false, even in 1.0 or 1e2.
    const std::size_t n = text_.size();
    integral = true;
    const char* s = text_.data();
    if (pos_ < n && s[pos_] == '-') ++pos_;
    if (pos_ >= n) return base::fail(error_here("EOF while parsing a value"));
    char c = s[pos_++];
    if (c == '0') {
        // There can be only one leading zero.
        if (pos_ < n && s[pos_] >= '0' && s[pos_] <= '9') return base::fail(error_at_next("invalid number"));
    } else if (c >= '1' && c <= '9') {
        std::size_t p = pos_;
        while (p < n && s[p] >= '0' && s[p] <= '9') ++p;
        pos_ = p;
    } else {
        return base::fail(error_here("invalid number"));
    }
    if (pos_ < n && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        std::size_t digits = pos_;
        while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        if (pos_ == digits) {
            // At least one digit must follow the point: `1.x` fails at the x, `1.` at the end of
            // the text.
            return base::fail(pos_ < n ? error_at_next("invalid number") : error_here("EOF while parsing a value"));
        }
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= n) return base::fail(error_here("EOF while parsing a value"));
        char d = text_[pos_++];
        if (d < '0' || d > '9') return base::fail(error_here("invalid number"));
        while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    return {};
}

Result<Value> Reader::number() {
    skip_ws();
    std::size_t start = pos_;
    bool integral = false;
    TRY(scan_number(integral));
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
        bool negative = *first == '-';
        const char* d = negative ? first + 1 : first;
        std::uint64_t mag = 0;
        bool overflow = false;
        for (; d != last; ++d) {
            // 18446744073709551615 still fits; one more overflows in the addition and goes to the
            // double below.
            if (__builtin_mul_overflow(mag, 10u, &mag) || __builtin_add_overflow(mag, static_cast<unsigned>(*d - '0'), &mag)) {
                overflow = true;
                break;
            }
        }
        if (!overflow) {
            if (!negative) return Value(mag);
            // Integers have no negative zero, so `-0` is kept as a double.
            if (mag == 0) return Value(-0.0);
            // 0 - mag wraps to the two's complement pattern: 5 becomes -5, and 2^63, the largest
            // allowed, becomes INT64_MIN without negating a signed number.
            if (mag <= (std::uint64_t{1} << 63)) return Value(static_cast<std::int64_t>(0 - mag));
        }
        // Outside both integer ranges: the nearest double.
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: strtod tells which (infinity or a zero).
        std::string copy(first, last);
        // strtod needs a terminated string, hence the copy. 1e-400 gives a zero and passes; 1e400
        // gives infinity and is refused below.
        v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || ptr != last) {
        return base::fail(error_here("invalid number"));
    }
    if (std::isinf(v)) return base::fail(error_here("number out of range"));
    return Value(v);
}

// Reads a scalar whole to name it in the error, as in "invalid type: integer `5`, expected ...".
// If the value is itself malformed, its syntax error is returned instead. Arrays and objects are
// named by their opening bracket, which stays unread.
Error Reader::invalid_type(std::string_view expected) {
    int c = peek();
    std::string found;
    switch (c) {
    case 'n':
        bump();
        if (auto r = literal_rest("ull"); !r) return std::move(r).error();
        found = "null";
        break;
    case 't':
        bump();
        if (auto r = literal_rest("rue"); !r) return std::move(r).error();
        found = describe_bool(true);
        break;
    case 'f':
        bump();
        if (auto r = literal_rest("alse"); !r) return std::move(r).error();
        found = describe_bool(false);
        break;
    case '"': {
        std::string scratch;
        auto s = string_view(scratch);
        if (!s) return std::move(s).error();
        found = describe_string(*s);
        break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    case end_of_text: return error_at_next("EOF while parsing a value");
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto v = number();
            if (!v) return std::move(v).error();
            found = describe(*v);
            break;
        }
        return error_at_next("expected value");
    }
    return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Tells if an element follows, moving past the comma before it; first must start as true for each
// array. The closing bracket is left for the caller to consume. `[1,]` fails here, while `[,1]`
// returns true and fails when the value is read.
Result<bool> Reader::next_element(bool& first) {
    int c = peek();
    if (c == ']') return false;
    if (c == ',' && !first) {
        bump();
        c = peek();
    } else if (c == end_of_text) {
        return base::fail(error_at_next("EOF while parsing a list"));
    } else if (first) {
        first = false;
    } else {
        return base::fail(error_at_next("expected `,` or `]`"));
    }
    if (c == ']') return base::fail(error_at_next("trailing comma"));
    if (c == end_of_text) return base::fail(error_at_next("EOF while parsing a value"));
    return true;
}

// Works as next_element() does, and on true has read the key as well, so colon() must come next.
// key may point into scratch and then lasts until the next call overwrites it.
Result<bool> Reader::next_key(bool& first, std::string& scratch, std::string_view& key) {
    int c = peek();
    if (c == '}') return false;
    if (c == ',' && !first) {
        bump();
        c = peek();
    } else if (c == end_of_text) {
        return base::fail(error_at_next("EOF while parsing an object"));
    } else if (first) {
        first = false;
    } else {
        return base::fail(error_at_next("expected `,` or `}`"));
    }
    if (c == '"') {
        key = TRY(string_view(scratch));
        return true;
    }
    if (c == '}') return base::fail(error_at_next("trailing comma"));
    if (c == end_of_text) return base::fail(error_at_next("EOF while parsing a value"));
    return base::fail(error_at_next("key must be a string"));
}

Result<void> Reader::colon() {
    int c = peek();
    if (c == ':') {
        bump();
        return {};
    }
    if (c == end_of_text) return base::fail(error_at_next("EOF while parsing an object"));
    return base::fail(error_at_next("expected `:`"));
}

// Closes an array from which the caller wants no more elements. A comma is consumed to see what it
// leads to: in `[1,2]` after the 1, the error falls on the 2, column 4.
Result<void> Reader::end_array() {
    int c = peek();
    if (c == ']') {
        bump();
        return {};
    }
    if (c == ',') {
        bump();
        if (peek() == ']') return base::fail(error_at_next("trailing comma"));
        return base::fail(error_at_next("trailing characters"));
    }
    if (c == end_of_text) return base::fail(error_at_next("EOF while parsing a list"));
    return base::fail(error_at_next("trailing characters"));
}

Result<void> Reader::end_object() {
    int c = peek();
    if (c == '}') {
        bump();
        return {};
    }
    // A comma is reported as trailing without a look at what follows it.
    if (c == ',') return base::fail(error_at_next("trailing comma"));
    if (c == end_of_text) return base::fail(error_at_next("EOF while parsing an object"));
    return base::fail(error_at_next("trailing characters"));
}

Result<Value> Reader::value(ParseOptions options) { return value_at_depth(options); }

// Each nested container is one recursive call, which enter() bounds. The bracket is consumed only
// after enter(), so a depth error names the bracket's own column.
Result<Value> Reader::value_at_depth(const ParseOptions& options) {
    int c = peek();
    switch (c) {
    case end_of_text: return base::fail(error_at_next("EOF while parsing a value"));
    case 'n': bump(); TRY(literal_rest("ull")); return Value();
    case 't': bump(); TRY(literal_rest("rue")); return Value(true);
    case 'f': bump(); TRY(literal_rest("alse")); return Value(false);
    case '"': {
        std::string scratch;
        // Taken before bump(), while pos_ is at the quote: for `"ab"` at 0, start is 1 and pos_
        // ends at 4, so 2 bytes are copied.
        std::size_t start = pos_ + 1;
        bump();
        bool escaped = false;
        TRY(scan_string(&scratch, escaped));
        if (escaped) return Value(std::move(scratch));
        return Value(std::string(text_.substr(start, pos_ - 1 - start)));
    }
    case '[': {
        TRY(enter());
        bump();
        Array items;
        bool first = true;
        while (TRY(next_element(first))) items.push_back(TRY(value_at_depth(options)));
        bump(); // "]"
        leave();
        return Value(std::move(items));
    }
    case '{': {
        TRY(enter());
        bump();
        Object members;
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (TRY(next_key(first, scratch, key))) {
            std::string owned(key);
            TRY(colon());
            Value v = TRY(value_at_depth(options));
            // For {"a":1,"a":2} the first way keeps both members and the second leaves one, with
            // the value 2.
            if (options.keep_repeated_keys)
                members.append_repeated(std::move(owned), std::move(v));
            else
                members.set(std::move(owned), std::move(v));
        }
        bump(); // "}"
        leave();
        return Value(std::move(members));
    }
    default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return base::fail(error_at_next("expected value"));
    }
}

// Checks syntax but keeps nothing: no escape is decoded and no number converted, so 1e400 passes
// here though number() refuses it. enter() is not called; depth costs one byte per open container.
Result<void> Reader::skip_value() {
    // The open containers, innermost last; a value inside them needs no stack frame.
    std::vector<char> open;
    for (;;) {
        int c = peek();
        bool scalar = true;
        switch (c) {
        case end_of_text: return base::fail(error_at_next("EOF while parsing a value"));
        case 'n': bump(); TRY(literal_rest("ull")); break;
        case 't': bump(); TRY(literal_rest("rue")); break;
        case 'f': bump(); TRY(literal_rest("alse")); break;
        case '"': {
            bump();
            bool escaped = false;
            TRY(scan_string(nullptr, escaped));
            break;
        }
        case '[':
        case '{':
            bump();
            open.push_back(static_cast<char>(c));
            scalar = false;
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                bool integral = false;
                TRY(scan_number(integral));
                break;
            }
            return base::fail(error_at_next("expected value"));
        }
        // After a value (or an opening bracket): close what ends here, then find where the next
        // value starts.
        bool after_value = scalar;
        // Each full turn closes one container. In `{"a":[1]}` the 1 is followed by `]` and `}`,
        // which pop both frames, and the empty stack ends the skip without reading further.
        for (;;) {
            if (open.empty()) return {};
            char frame = open.back();
            int d = peek();
            if (d == (frame == '[' ? ']' : '}')) {
                bump();
                open.pop_back();
                after_value = true;
                continue;
            }
            if (d == end_of_text) {
                return base::fail(error_at_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
            }
            // After a finished value a comma is required. Straight after an opening bracket it is
            // not consumed, so `[,` fails at the top of the outer loop with "expected value".
            if (after_value) {
                if (d != ',') return base::fail(error_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
                bump();
            }
            break;
        }
        // In an object the key and its colon are read here, before the outer loop reads the value.
        // `{"a":1,}` fails at the brace, since the comma is already consumed and a quote is due.
        if (open.back() == '{') {
            int k = peek();
            if (k == end_of_text) return base::fail(error_at_next("EOF while parsing an object"));
            if (k != '"') return base::fail(error_at_next("key must be a string"));
            bump();
            bool escaped = false;
            TRY(scan_string(nullptr, escaped));
            TRY(colon());
        }
    }
}

} // namespace json
