/*
 * Turns JSON records into model values field by field, and declares the matching writers. A reader
 * hands its input and a key table to read_record, which calls back with a field and that field's
 * index; the callback converts the field and stores it. A failed conversion leaves through TRY, so
 * a half-filled value is not returned. Larger forms are composed from smaller ones, as a position
 * is from components.
 */
#pragma once

// Readers shared by the operation and state forms, written once for every path (the input is a
// json::Reader or a Tree; see json_rules.hpp).

#include "sync/json_rules.hpp"
#include "sync/model.hpp"
#include "sync/sync_json.hpp"

namespace sync_json::detail {

// The order of the keys is part of the contract: the callbacks below know a field just by its
// index here, so index 0 is device and 1 is seq. Reordering a table means changing its reader too.
inline constexpr std::string_view dot_keys[] = {"device", "seq"};
inline constexpr RecordSpec dot_spec{"struct Dot", "struct Dot with 2 elements", dot_keys};
inline constexpr std::string_view episode_key_keys[] = {"show", "publisher_id"};
inline constexpr RecordSpec episode_key_spec{"struct EpisodeKey", "struct EpisodeKey with 2 elements", episode_key_keys};
inline constexpr std::string_view component_keys[] = {"digit", "device"};
inline constexpr RecordSpec component_spec{"struct Component", "struct Component with 2 elements", component_keys};
inline constexpr std::string_view stamp_keys[] = {"rank", "device", "seq"};
inline constexpr RecordSpec stamp_spec{"struct Stamp", "struct Stamp with 3 elements", stamp_keys};

template <class In>
Result<Dot> read_dot(In&& in) {
    Dot d;
    TRY(read_record(in, dot_spec, [&](auto&& f, int i) -> Result<void> {
        if (i == 0)
            d.device = TRY(text_of(f));
        else
            d.seq = TRY(u64_of(f));
        return {};
    }));
    return d;
}

template <class In>
Result<EpisodeKey> read_episode_key(In&& in) {
    EpisodeKey k;
    TRY(read_record(in, episode_key_spec, [&](auto&& f, int i) -> Result<void> {
        if (i == 0)
            k.show = TRY(text_of(f));
        else
            k.publisher_id = TRY(text_of(f));
        return {};
    }));
    return k;
}

template <class In>
Result<Component> read_component(In&& in) {
    Component c;
    TRY(read_record(in, component_spec, [&](auto&& f, int i) -> Result<void> {
        if (i == 0)
            c.digit = TRY(u32_of(f));
        else
            c.device = TRY(text_of(f));
        return {};
    }));
    return c;
}

template <class In>
Result<QueuePosition> read_position(In&& in) {
    // Components are appended in the order they arrive, and the first bad one fails the whole
    // position.
    QueuePosition p;
    TRY(read_seq(in, [&](auto&& e) -> Result<void> {
        p.push_back(TRY(read_component(e)));
        return {};
    }));
    return p;
}

// A device occurring twice keeps its later counter.
template <class In>
Result<VersionVector> read_version_vector(In&& in) {
    VersionVector v;
    TRY(read_map(in, [&](std::string_view device, auto&& f) -> Result<void> {
        std::uint64_t n = TRY(u64_of(f));
        put_last(v, device, n);
        return {};
    }));
    return v;
}

template <class In>
Result<Stamp> read_stamp(In&& in) {
    Stamp s;
    TRY(read_record(in, stamp_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        case 0: s.rank = TRY(u64_of(f)); break;
        case 1: s.device = TRY(text_of(f)); break;
        // Index 2, the last key of stamp_spec.
        default: s.seq = TRY(u64_of(f)); break;
        }
        return {};
    }));
    return s;
}

template <class In>
Result<std::optional<Dot>> read_opt_dot(In&& in) {
    // Null is a success holding an empty optional, which callers can tell apart from an error. It
    // is tested first because read_dot expects a record.
    if (TRY(null_of(in))) return std::optional<Dot>();
    return std::optional<Dot>(TRY(read_dot(in)));
}

// ShowSetting on either kind of input (json_show_setting.cpp).
Result<ShowSetting> read_show_setting(json::Reader& r);
// Generic readers call the same name with either input, and overload resolution picks the path.
Result<ShowSetting> read_show_setting(const Tree& t);

// These append to out and leave what it already holds.
void write_stamp(std::string& out, const Stamp& stamp);
void write_stamp_field(std::string& out, const Stamp& stamp);
void write_position(std::string& out, const QueuePosition& position);
void write_version_vector(std::string& out, const VersionVector& vector);
void write_show_setting_object(std::string& out, const ShowSetting& setting);

} // namespace sync_json::detail
