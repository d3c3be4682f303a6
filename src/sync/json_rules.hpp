#pragma once

// The rules every JSON form of the sync data model follows, and the shared readers and writers
// the forms are built from. A record is written as an object with all its fields in declaration order; it is
// read from an object (members in any order, unknown members skipped, a required field missing
// or a field repeated refused) or from an array of its field values in declaration order.
//
// Records are read on three paths:
//   - JSON text (json::Reader), for the stored operation and state texts; errors carry the
//     position in the text;
//   - a JSON value tree (Path::value), for the server's replies; a tree holds one member per key,
//     so a repeated key is not seen;
//   - a buffered copy (Path::buffered), the members of an operation kind kept as parsed until its
//     "type" is known; it keeps repeated keys, and a too-long array form is worded differently.
// Field readers are written once for both tree paths and the text path: the templates below
// call overloaded primitives (text_of, u64_of, ...) on either a json::Reader or a Tree.

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "base/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sync_json {

enum class Path : std::uint8_t { value, buffered };

// A value of a tree and the path it is read on.
struct Tree {
    const json::Value& v;
    Path path;
};

// ---- Shared readers, also used outside the sync forms ----------------------------------------

[[nodiscard]] Result<std::uint64_t> u64_from_text(json::Reader& reader);
[[nodiscard]] Result<std::uint32_t> u32_from_text(json::Reader& reader);
[[nodiscard]] Result<bool> bool_from_text(json::Reader& reader);
[[nodiscard]] Result<double> f64_from_text(json::Reader& reader);

[[nodiscard]] Result<std::uint64_t> u64_from_value(const json::Value& value);
[[nodiscard]] Result<std::uint32_t> u32_from_value(const json::Value& value);
[[nodiscard]] Result<std::uint64_t> u64_from_buffered(const json::Value& value);
[[nodiscard]] Result<std::uint32_t> u32_from_buffered(const json::Value& value);
[[nodiscard]] Result<std::string> text_from_value(const json::Value& value);
[[nodiscard]] Result<std::string> text_from_buffered(const json::Value& value);

// ---- Shared text writers: one member of the object being written ----------------------------
// A comma comes first unless the object was just opened.

inline void member_key(std::string& out, std::string_view key) {
    if (out.back() != '{') out.push_back(',');
    json::write_string(out, key);
    out.push_back(':');
}
void write_u32_field(std::string& out, std::string_view key, std::uint32_t value);
void write_u64_field(std::string& out, std::string_view key, std::uint64_t value);
void write_bool_field(std::string& out, std::string_view key, bool value);
void write_opt_text(std::string& out, std::string_view key, const std::optional<std::string>& value);
void write_text_field(std::string& out, std::string_view key, std::string_view value);
void write_start_ms(std::string& out, std::int64_t start_ms);
// "speed" as a double in the floating-point form; null when not finite.
void write_speed_field(std::string& out, double speed);

// ---- Value-tree field writers: one member added to the object being built -------------------

inline void value_field_text(json::Object& o, std::string_view key, std::string_view text) { o.set(std::string(key), json::Value(text)); }
inline void value_field_text_b(json::Object& o, std::string_view show) { o.set("show", json::Value(show)); }
inline void value_field_str(json::Object& o, std::string_view device) { o.set("device", json::Value(device)); }
inline void value_field_str_b(json::Object& o, std::string_view type) { o.set("type", json::Value(type)); }
inline void value_field_setting_name(json::Object& o, std::string_view field) { o.set("field", json::Value(field)); }
inline void value_field_opt_text(json::Object& o, const std::optional<std::string>& value) {
    o.set("value", value ? json::Value(*value) : json::Value());
}
inline void value_field_opt_bool(json::Object& o, std::optional<bool> value) { o.set("value", value ? json::Value(*value) : json::Value()); }
inline void value_field_opt_u32(json::Object& o, std::optional<std::uint32_t> value) {
    o.set("value", value ? json::Value(*value) : json::Value());
}
inline void value_field_u32(json::Object& o, std::string_view key, std::uint32_t v) { o.set(std::string(key), json::Value(v)); }
inline void value_field_u64(json::Object& o, std::string_view key, std::uint64_t v) { o.set(std::string(key), json::Value(v)); }
inline void value_field_bool(json::Object& o, std::string_view key, bool v) { o.set(std::string(key), json::Value(v)); }
// A double, or null when not finite.
json::Value f64_value(double d);
inline void value_field_f64(json::Object& o, double speed) { o.set("speed", f64_value(speed)); }

// ---- Record framework -------------------------------------------------------------------------

namespace detail {

// One record's form: its expectation texts and its keys in declaration order.
struct RecordSpec {
    std::string_view expecting;       // "struct Op"
    std::string_view short_expecting; // "struct Op with 7 elements"
    std::span<const std::string_view> keys;
    std::uint32_t optional = 0;        // bit i: field i may be absent from the object form
    std::size_t array_min = SIZE_MAX;  // fields the array form must hold; the rest may be cut off

    int index_of(std::string_view key) const {
        if (key.empty()) return -1;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string_view k = keys[i];
            if (k.size() == key.size() && k[0] == key[0] && std::char_traits<char>::compare(k.data(), key.data(), k.size()) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }
    std::size_t array_required() const { return std::min(array_min, keys.size()); }
};

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::string_view expected);
// An array form longer than its record on a tree path.
std::string too_long(std::size_t n, std::size_t fields, Path path);

inline Error tree_error(std::string message) { return Error(std::move(message)); }

// ---- Primitives on both kinds of input ----

inline Result<std::string> text_of(json::Reader& r) { return json_text::string(r); }
inline Result<std::string> text_of(const Tree& t) { return text_from_value(t.v); }
inline Result<std::uint64_t> u64_of(json::Reader& r) { return u64_from_text(r); }
inline Result<std::uint64_t> u64_of(const Tree& t) { return u64_from_value(t.v); }
inline Result<std::uint32_t> u32_of(json::Reader& r) { return u32_from_text(r); }
inline Result<std::uint32_t> u32_of(const Tree& t) { return t.path == Path::value ? u32_from_value(t.v) : u32_from_buffered(t.v); }
inline Result<bool> bool_of(json::Reader& r) { return bool_from_text(r); }
Result<bool> bool_of(const Tree& t);
inline Result<double> f64_of(json::Reader& r) { return f64_from_text(r); }
Result<double> f64_of(const Tree& t);

// Takes a null when one comes next: true if it did.
inline Result<bool> null_of(json::Reader& r) {
    if (r.peek() != 'n') return false;
    r.bump();
    TRY(r.literal_rest("ull"));
    return true;
}
inline Result<bool> null_of(const Tree& t) { return t.v.is_null(); }

inline Result<std::optional<std::string>> opt_text_of(json::Reader& r) { return json_text::option_string(r); }
inline Result<std::optional<std::string>> opt_text_of(const Tree& t) {
    if (t.v.is_null()) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text_of(t)));
}

// ---- Records ----

// field(input, index) reads field `index` at the input's position.
template <class F>
Result<void> read_record(json::Reader& r, const RecordSpec& spec, F&& field) {
    int c = r.peek();
    if (c == '{') {
        TRY(r.enter());
        r.bump();
        std::uint32_t seen = 0;
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (TRY(r.next_key(first, scratch, key))) {
            int i = spec.index_of(key);
            if (i < 0) {
                TRY(r.colon());
                TRY(r.skip_value());
                continue;
            }
            if (seen & (1u << i)) return base::fail(r.error_here(duplicate_field(spec.keys[static_cast<std::size_t>(i)])));
            seen |= 1u << i;
            TRY(r.colon());
            TRY(field(r, i));
        }
        r.bump();
        r.leave();
        for (std::size_t i = 0; i < spec.keys.size(); ++i) {
            std::uint32_t bit = 1u << i;
            if (!(seen & bit) && !(spec.optional & bit)) return base::fail(r.error_here(missing_field(spec.keys[i])));
        }
        return {};
    }
    if (c == '[') {
        TRY(r.enter());
        r.bump();
        bool first = true;
        for (std::size_t i = 0; i < spec.keys.size(); ++i) {
            if (!TRY(r.next_element(first))) {
                r.bump();
                r.leave();
                if (i >= spec.array_required()) return {};
                return base::fail(r.error_here(invalid_length(i, spec.short_expecting)));
            }
            TRY(field(r, static_cast<int>(i)));
        }
        TRY(r.end_array());
        r.leave();
        return {};
    }
    return base::fail(r.invalid_type(spec.expecting));
}

template <class F>
Result<void> read_record_members(std::span<const json::Member> members, Path path, const RecordSpec& spec, F&& field) {
    std::uint32_t seen = 0;
    for (const json::Member& m : members) {
        int i = spec.index_of(m.key);
        if (i < 0) continue;
        if (seen & (1u << i)) return base::fail(tree_error(duplicate_field(m.key)));
        seen |= 1u << i;
        TRY(field(Tree{m.value, path}, i));
    }
    for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        std::uint32_t bit = 1u << i;
        if (!(seen & bit) && !(spec.optional & bit)) return base::fail(tree_error(missing_field(spec.keys[i])));
    }
    return {};
}

template <class F>
Result<void> read_record_elements(std::span<const json::Value> elements, Path path, const RecordSpec& spec, F&& field) {
    for (std::size_t i = 0; i < spec.keys.size(); ++i) {
        if (i >= elements.size()) {
            if (i >= spec.array_required()) return {};
            return base::fail(tree_error(invalid_length(i, spec.short_expecting)));
        }
        TRY(field(Tree{elements[i], path}, static_cast<int>(i)));
    }
    if (elements.size() > spec.keys.size()) return base::fail(tree_error(too_long(elements.size(), spec.keys.size(), path)));
    return {};
}

template <class F>
Result<void> read_record(const Tree& t, const RecordSpec& spec, F&& field) {
    if (const json::Object* o = t.v.as_object()) return read_record_members(o->members(), t.path, spec, field);
    if (const json::Array* a = t.v.as_array()) return read_record_elements(*a, t.path, spec, field);
    return base::fail(tree_error(invalid_type(json::describe(t.v), spec.expecting)));
}

// ---- Maps with text keys, sequences, pairs ----

// For each member in document order: check(key) before its value (a key that is refused is
// refused at the key), then member(key, input), which reads the value.
template <class C, class F>
Result<void> read_map_checked(json::Reader& r, C&& check, F&& member) {
    if (r.peek() != '{') return base::fail(r.invalid_type("a map"));
    TRY(r.enter());
    r.bump();
    bool first = true;
    std::string scratch;
    std::string_view key;
    while (TRY(r.next_key(first, scratch, key))) {
        if (auto ok = check(key); !ok) return base::fail(r.error_here(ok.error().message()));
        TRY(r.colon());
        TRY(member(key, r));
    }
    r.bump();
    r.leave();
    return {};
}

template <class C, class F>
Result<void> read_map_checked(const Tree& t, C&& check, F&& member) {
    const json::Object* o = t.v.as_object();
    if (!o) return base::fail(tree_error(invalid_type(json::describe(t.v), "a map")));
    for (const json::Member& m : *o) {
        TRY(check(std::string_view(m.key)));
        Tree in{m.value, t.path};
        TRY(member(std::string_view(m.key), in));
    }
    return {};
}

inline Result<void> any_key(std::string_view) { return {}; }

template <class In, class F>
Result<void> read_map(In&& in, F&& member) {
    return read_map_checked(in, any_key, member);
}

template <class F>
Result<void> read_seq(json::Reader& r, F&& element) {
    if (r.peek() != '[') return base::fail(r.invalid_type("a sequence"));
    TRY(r.enter());
    r.bump();
    bool first = true;
    while (TRY(r.next_element(first))) TRY(element(r));
    r.bump();
    r.leave();
    return {};
}

template <class F>
Result<void> read_seq(const Tree& t, F&& element) {
    const json::Array* a = t.v.as_array();
    if (!a) return base::fail(tree_error(invalid_type(json::describe(t.v), "a sequence")));
    for (const json::Value& e : *a) {
        Tree in{e, t.path};
        TRY(element(in));
    }
    return {};
}

// A [key, value] pair of a map whose keys are records.
template <class K, class V>
Result<void> read_pair(json::Reader& r, K&& key, V&& value) {
    if (r.peek() != '[') return base::fail(r.invalid_type("a tuple of size 2"));
    TRY(r.enter());
    r.bump();
    bool first = true;
    for (int i = 0; i < 2; ++i) {
        if (!TRY(r.next_element(first))) {
            r.bump();
            r.leave();
            return base::fail(r.error_here(invalid_length(static_cast<std::size_t>(i), "a tuple of size 2")));
        }
        if (i == 0)
            TRY(key(r));
        else
            TRY(value(r));
    }
    TRY(r.end_array());
    r.leave();
    return {};
}

template <class K, class V>
Result<void> read_pair(const Tree& t, K&& key, V&& value) {
    const json::Array* a = t.v.as_array();
    if (!a) return base::fail(tree_error(invalid_type(json::describe(t.v), "a tuple of size 2")));
    if (a->empty()) return base::fail(tree_error(invalid_length(0, "a tuple of size 2")));
    Tree k{(*a)[0], t.path};
    TRY(key(k));
    if (a->size() < 2) return base::fail(tree_error(invalid_length(1, "a tuple of size 2")));
    Tree v{(*a)[1], t.path};
    TRY(value(v));
    if (a->size() > 2) return base::fail(tree_error(too_long(a->size(), 2, t.path)));
    return {};
}

// A list of [key, value] pairs into an ordered map. Pairs may come in any order; of equal keys
// the last in document order stands. Values are read straight into their map node when the keys
// ascend, as written lists do; any other pair costs one tree search, so no order is quadratic.
template <class Map, class In, class K, class V>
Result<Map> read_pairs(In&& in, K&& key_of, V&& value_into) {
    using Key = typename Map::key_type;
    using Mapped = typename Map::mapped_type;
    Map map;
    TRY(read_seq(in, [&](auto&& e) -> Result<void> {
        Key key;
        Mapped* slot = nullptr;
        return read_pair(
            e,
            [&](auto&& k) -> Result<void> {
                key = TRY(key_of(k));
                if (map.empty() || std::prev(map.end())->first < key) slot = &map.emplace_hint(map.end(), std::move(key), Mapped{})->second;
                return {};
            },
            [&](auto&& v) -> Result<void> {
                if (slot) return value_into(v, *slot);
                Mapped value{};
                TRY(value_into(v, value));
                map.insert_or_assign(std::move(key), std::move(value));
                return {};
            });
    }));
    return map;
}

// Insert-or-replace for maps read from objects, cheap when keys come in ascending order.
template <class Map, class V>
void put_last(Map& map, std::string_view key, V&& value) {
    if (map.empty() || std::prev(map.end())->first < key) {
        map.emplace_hint(map.end(), std::string(key), std::forward<V>(value));
        return;
    }
    auto it = map.find(key);
    if (it != map.end())
        it->second = std::forward<V>(value);
    else
        map.emplace(std::string(key), std::forward<V>(value));
}

} // namespace detail
} // namespace sync_json
