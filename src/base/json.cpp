/*
 * Builds, searches, parses and writes JSON trees. parse() has a Reader take one value and then
 * check that nothing follows it. An object's member vector alone fixes the order of output and
 * comparison; past a threshold a hash index of positions speeds up lookups, and each append must
 * keep it current. Both writers recurse through arrays and objects and share the scalar and string
 * writers, so the compact and the indented form differ in white space only.
 */
#include "base/json.hpp"

#include "base/json_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

namespace json {

// ---- Object ------------------------------------------------------------------------------

namespace {
// Below this many members a linear search is faster than hashing.
constexpr std::size_t index_threshold = 12;
} // namespace

// Open addressing over member positions; slots hold position + 1, 0 is empty. Keys are read
// from the members themselves, so the index holds no copies.
struct Object::Index {
    std::vector<std::uint32_t> slots;
    std::size_t used = 0;
};

// Defined here because unique_ptr<Index> needs the complete Index to destroy it, and the header
// only declares that type.
Object::Object() = default;
Object::~Object() = default;
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(Object&& other) noexcept = default;

// Index holds positions and no pointers, so a plain copy of it fits the copied members.
Object::Object(const Object& other) : members_(other.members_) {
    if (other.index_) index_ = std::make_unique<Index>(*other.index_);
}

Object& Object::operator=(const Object& other) {
    if (this != &other) {
        members_ = other.members_;
        index_ = other.index_ ? std::make_unique<Index>(*other.index_) : nullptr;
    }
    return *this;
}

static std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Enters member i, which must already be in members_, with linear probing. The table length is a
// power of two, so `& mask` replaces a modulo, and at most half the slots are used, so a probe
// chain always meets an empty slot and ends.
void Object::add_to_index(std::size_t i) {
    Index& ix = *index_;
    // On the first call slots is empty, so this also creates the table: with i = 12 it takes 32
    // slots. If no key repeats, the 17th member makes it grow to 64, as 17 * 2 > 32.
    if ((ix.used + 1) * 2 > ix.slots.size()) {
        // Grow and re-insert every member's first occurrence (the one find() must give).
        std::size_t cap = ix.slots.empty() ? 32 : ix.slots.size() * 2;
        while (cap < (i + 1) * 2) cap *= 2;
        ix.slots.assign(cap, 0);
        ix.used = 0;
        // A new length changes the mask and with it each key's slot, so members 0 to i - 1 are
        // placed afresh; member i follows below the block.
        for (std::size_t j = 0; j < i; ++j) {
            std::size_t mask = cap - 1;
            std::size_t h = hash_key(members_[j].key) & mask;
            bool present = false;
            while (ix.slots[h] != 0) {
                if (members_[ix.slots[h] - 1].key == members_[j].key) {
                    present = true;
                    break;
                }
                h = (h + 1) & mask;
            }
            if (!present) {
                ix.slots[h] = static_cast<std::uint32_t>(j + 1);
                ++ix.used;
            }
        }
    }
    std::size_t mask = ix.slots.size() - 1;
    std::size_t h = hash_key(members_[i].key) & mask;
    while (ix.slots[h] != 0) {
        if (members_[ix.slots[h] - 1].key == members_[i].key) return; // an earlier occurrence stays
        h = (h + 1) & mask;
    }
    ix.slots[h] = static_cast<std::uint32_t>(i + 1);
    ++ix.used;
}

// Position of the first member with this key, or -1. The linear scan goes front to back and the
// index keeps the earliest occurrence, so both agree.
std::ptrdiff_t Object::index_of(std::string_view key) const {
    if (!index_) {
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i].key == key) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    const Index& ix = *index_;
    std::size_t mask = ix.slots.size() - 1;
    std::size_t h = hash_key(key) & mask;
    while (ix.slots[h] != 0) {
        // A used slot with another key is a collision and the search moves on; an empty slot
        // proves absence, since entries are not removed one by one.
        if (members_[ix.slots[h] - 1].key == key) return ix.slots[h] - 1;
        h = (h + 1) & mask;
    }
    return -1;
}

// The returned reference points into members_, so it lasts only until an append reallocates the
// vector.
Value& Object::set(std::string key, Value value) {
    if (auto i = index_of(key); i >= 0) {
        members_[static_cast<std::size_t>(i)].value = std::move(value);
        return members_[static_cast<std::size_t>(i)].value;
    }
    return append_repeated(std::move(key), std::move(value));
}

Value& Object::append_repeated(std::string key, Value value) {
    members_.push_back(Member{std::move(key), std::move(value)});
    if (index_) {
        add_to_index(members_.size() - 1);
    } else if (members_.size() > index_threshold) {
        index_ = std::make_unique<Index>();
        add_to_index(members_.size() - 1);
    }
    return members_.back().value;
}

const Value* Object::find(std::string_view key) const {
    auto i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].value;
}
Value* Object::find(std::string_view key) {
    auto i = index_of(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].value;
}

std::size_t Object::size() const { return members_.size(); }
std::span<const Member> Object::members() const { return members_; }
const Member* Object::begin() const { return members_.data(); }
const Member* Object::end() const { return members_.data() + members_.size(); }
void Object::reserve(std::size_t n) { members_.reserve(n); }
// Order counts: {"a":1,"b":2} and {"b":2,"a":1} are unequal. The index follows from the members
// and is left out.
bool Object::operator==(const Object& other) const { return members_ == other.members_; }

// ---- Value -------------------------------------------------------------------------------

std::optional<bool> Value::as_bool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}
std::optional<std::uint64_t> Value::as_u64() const {
    if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
    return std::nullopt;
}
std::optional<std::int64_t> Value::as_i64() const {
    // Value's integer constructor stores non-negative integers as unsigned, so this branch serves
    // 5 as well as 9223372036854775808, which is one too large and gives nothing.
    if (auto* u = std::get_if<std::uint64_t>(&v_)) {
        if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
        return std::nullopt;
    }
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
}
std::optional<double> Value::as_f64() const {
    switch (kind()) {
    case Kind::u64: return static_cast<double>(u64_unchecked());
    case Kind::i64: return static_cast<double>(i64_unchecked());
    case Kind::f64: return f64_unchecked();
    default: return std::nullopt;
    }
}
const Value* Value::find(std::string_view key) const {
    const Object* o = as_object();
    return o ? o->find(key) : nullptr;
}
// The kind takes part in the comparison, so the integer 1 and the double 1.0 are unequal.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

// ---- Parsing -----------------------------------------------------------------------------

Result<Value> parse(std::string_view text, ParseOptions options) {
    Reader reader(text);
    Value v = TRY(reader.value(options));
    // Must come after the value: it is what turns `1 2` into an error instead of the value 1.
    TRY(reader.finish());
    return v;
}

// ---- Writing -----------------------------------------------------------------------------

namespace {

struct EscapeTable {
    // 0: copied as is; otherwise the letter after the backslash, or 'u' for \u00XX.
    char t[256];
    constexpr EscapeTable() : t{} {
        for (int i = 0; i < 0x20; ++i) t[i] = 'u';
        t[0x08] = 'b';
        t[0x09] = 't';
        t[0x0A] = 'n';
        t[0x0C] = 'f';
        t[0x0D] = 'r';
        t[0x22] = '"';
        t[0x5C] = '\\';
    }
};
constexpr EscapeTable escape_table;

} // namespace

// Copies unescaped stretches in one append each, run marking the first byte not yet written. Bytes
// from 0x80 up pass unchanged, so the output is valid UTF-8 only if the text is.
void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (; p != end; ++p) {
        char e = escape_table.t[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        out.append(run, static_cast<std::size_t>(p - run));
        if (e == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            unsigned char c = static_cast<unsigned char>(*p);
            char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(buf, 6);
        } else {
            char buf[2] = {'\\', e};
            out.append(buf, 2);
        }
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// Takes the shortest digits and the exponent from to_chars, then lays them out itself: positional
// for exponents -5 to 15, scientific outside. Either way a finite number keeps a point or an
// exponent, so it reads back as a double and not as an integer.
void write_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    char* o = buf;
    // signbit also sees the sign of -0.0, which `d < 0` would miss.
    if (std::signbit(d)) {
        *o++ = '-';
        d = -d;
    }
    if (d == 0) {
        std::memcpy(o, "0.0", 3);
        out.append(buf, o + 3);
        return;
    }
    // Shortest digits that read back the same, as d[.ddd]e±XX.
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    char digits[20];
    int nd = 0;
    const char* p = sci;
    // Splits 1.2345e+03 into the digits 12345 and the exponent 3, the point dropped. A double
    // needs at most 17 digits, so the buffer has room.
    for (; p != r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    int exp = 0;
    // from_chars takes no leading plus sign, so it is stepped over.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp);
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            *o++ = '0';
            *o++ = '.';
            // For 0.00012 the digits are 12 and exp is -4: after `0.` come three zeros, then 12.
            for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
            std::memcpy(o, digits, static_cast<std::size_t>(nd));
            o += nd;
        } else {
            // The count of digits before the point. 1234.5 has exp 3 and so 4 of its 5 digits
            // there; 100 has the single digit 1, is filled up with zeros and ends as `100.0`.
            int whole = exp + 1;
            for (int i = 0; i < whole; ++i) *o++ = i < nd ? digits[i] : '0';
            *o++ = '.';
            if (nd > whole) {
                std::memcpy(o, digits + whole, static_cast<std::size_t>(nd - whole));
                o += nd - whole;
            } else {
                *o++ = '0';
            }
        }
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<std::size_t>(nd - 1));
            o += nd - 1;
        }
        *o++ = 'e';
        *o++ = exp < 0 ? '-' : '+';
        // The exponent is not padded to two digits as to_chars pads it: 1e-6, not 1e-06.
        auto er = std::to_chars(o, buf + sizeof buf, exp < 0 ? -exp : exp);
        o = er.ptr;
    }
    out.append(buf, o);
}

std::string format_f64(double d) {
    std::string s;
    write_f64(s, d);
    return s;
}

namespace {

void write_scalar(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::null: out += "null"; break;
    case Kind::boolean: out += *v.as_bool() ? "true" : "false"; break;
    case Kind::u64: write_u64(out, v.u64_unchecked()); break;
    case Kind::i64: write_i64(out, v.i64_unchecked()); break;
    case Kind::f64: write_f64(out, v.f64_unchecked()); break;
    case Kind::string: write_string(out, *v.as_string()); break;
    default: break;
    }
}

// Trees reach us built by our own code or parsed within the nesting limit, so recursion is
// bounded in practice; a hand-built tree nested deeper still writes correctly.
void write_compact(std::string& out, const Value& v) {
    if (const Array* a = v.as_array()) {
        out.push_back('[');
        bool first = true;
        for (const Value& e : *a) {
            if (!first) out.push_back(',');
            first = false;
            write_compact(out, e);
        }
        out.push_back(']');
    } else if (const Object* o = v.as_object()) {
        out.push_back('{');
        bool first = true;
        for (const Member& m : *o) {
            if (!first) out.push_back(',');
            first = false;
            write_string(out, m.key);
            out.push_back(':');
            write_compact(out, m.value);
        }
        out.push_back('}');
    } else {
        write_scalar(out, v);
    }
}

void newline(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// The caller has already placed the value, on a fresh line or after `: `, so its first line gets
// no indent here; level is that of the line it starts on and also indents the closing bracket.
void write_indented(std::string& out, const Value& v, int level) {
    if (const Array* a = v.as_array()) {
        if (a->empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const Value& e : *a) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, level + 1);
            write_indented(out, e, level + 1);
        }
        newline(out, level);
        out.push_back(']');
    } else if (const Object* o = v.as_object()) {
        if (o->empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const Member& m : *o) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, level + 1);
            write_string(out, m.key);
            out += ": ";
            write_indented(out, m.value, level + 1);
        }
        newline(out, level);
        out.push_back('}');
    } else {
        write_scalar(out, v);
    }
}

} // namespace

void write(std::string& out, const Value& value) { write_compact(out, value); }

std::string to_text(const Value& value) {
    std::string s;
    write_compact(s, value);
    return s;
}

void write_pretty(std::string& out, const Value& value) { write_indented(out, value, 0); }

std::string to_pretty_text(const Value& value) {
    std::string s;
    write_indented(s, value, 0);
    return s;
}

// ---- Descriptions for error texts --------------------------------------------------------

std::string describe_u64(std::uint64_t n) { return fmt::format("integer `{}`", n); }
std::string describe_i64(std::int64_t n) { return fmt::format("integer `{}`", n); }
std::string describe_f64(double d) { return fmt::format("floating point `{}`", format_f64(d)); }
std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string describe_string(std::string_view text) {
    std::string s = "string \"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        case '\0': s += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                s += fmt::format("\\u{{{:x}}}", c);
            else
                s.push_back(static_cast<char>(c));
        }
    }
    s.push_back('"');
    return s;
}

std::string describe(const Value& value) {
    switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return describe_bool(*value.as_bool());
    case Kind::u64: return describe_u64(value.u64_unchecked());
    case Kind::i64: return describe_i64(value.i64_unchecked());
    case Kind::f64: return describe_f64(value.f64_unchecked());
    case Kind::string: return describe_string(*value.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
    }
    return "value";
}

} // namespace json
