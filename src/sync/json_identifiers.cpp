/*
 * Writes the small identifying values as JSON text or as JSON trees, and reads them back from
 * either. The text writers append straight to the caller's string, the tree writers build objects,
 * and the readers are thin entry points that fix the input kind and hand over to the shared
 * templates. A writer and its reader must agree on key names, which are spelled out here as
 * literals and in the key tables of the shared header.
 */
#include "sync/json_forms.hpp"

namespace sync_json {

using namespace detail;

namespace detail {

// The keys are fixed text and go out as they are; the device comes from data and goes through
// write_string.
void write_stamp(std::string& out, const Stamp& stamp) {
    out += "{\"rank\":";
    json::write_u64(out, stamp.rank);
    out += ",\"device\":";
    json::write_string(out, stamp.device);
    out += ",\"seq\":";
    json::write_u64(out, stamp.seq);
    out.push_back('}');
}

void write_stamp_field(std::string& out, const Stamp& stamp) {
    member_key(out, "stamp");
    write_stamp(out, stamp);
}

void write_position(std::string& out, const QueuePosition& position) {
    out.push_back('[');
    // A comma goes before each component but the first. Digits 1 and 2 on devices a and b give
    // [{"digit":1,"device":"a"},{"digit":2,"device":"b"}], and an empty position gives [].
    bool first = true;
    for (const Component& c : position) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"digit\":";
        json::write_u64(out, c.digit);
        out += ",\"device\":";
        json::write_string(out, c.device);
        out.push_back('}');
    }
    out.push_back(']');
}

// Device names become the member keys here, so they are written as JSON strings like any other
// text.
void write_version_vector(std::string& out, const VersionVector& vector) {
    out.push_back('{');
    bool first = true;
    for (const auto& [device, counter] : vector) {
        if (!first) out.push_back(',');
        first = false;
        json::write_string(out, device);
        out.push_back(':');
        json::write_u64(out, counter);
    }
    out.push_back('}');
}

} // namespace detail

void write_dot(std::string& out, const Dot& dot) {
    out += "{\"device\":";
    json::write_string(out, dot.device);
    out += ",\"seq\":";
    json::write_u64(out, dot.seq);
    out.push_back('}');
}

void write_episode_key(std::string& out, const EpisodeKey& key) {
    out += "{\"show\":";
    json::write_string(out, key.show);
    out += ",\"publisher_id\":";
    json::write_string(out, key.publisher_id);
    out.push_back('}');
}

// Adds a named member to an object the caller has opened and will close.
void write_position_field(std::string& out, std::string_view key, const QueuePosition& position) {
    member_key(out, key);
    write_position(out, position);
}

void write_version_vector_field(std::string& out, std::string_view key, const VersionVector& vector) {
    member_key(out, key);
    write_version_vector(out, vector);
}

json::Value dot_to_value(const Dot& dot) {
    json::Object o;
    o.reserve(2);
    // The device is passed without a key, while seq names its own.
    value_field_str(o, dot.device);
    value_field_u64(o, "seq", dot.seq);
    return json::Value(std::move(o));
}

// Stores the result in the caller's object under "episode" instead of returning it;
// position_to_value does the same under "position".
void episode_key_to_value(json::Object& object, const EpisodeKey& key) {
    json::Object o;
    o.reserve(2);
    value_field_text_b(o, key.show);
    value_field_text(o, "publisher_id", key.publisher_id);
    object.set("episode", json::Value(std::move(o)));
}

void position_to_value(json::Object& object, const QueuePosition& position) {
    json::Array levels;
    levels.reserve(position.size());
    for (const Component& c : position) {
        json::Object o;
        o.reserve(2);
        value_field_u32(o, "digit", c.digit);
        value_field_str(o, c.device);
        levels.emplace_back(std::move(o));
    }
    object.set("position", json::Value(std::move(levels)));
}

// There are three outcomes: a dot, an empty optional at the end of the array, or an error. The
// caller keeps first between calls, since it tells the reader whether an element has gone before.
Result<std::optional<Dot>> next_dot_from_text(json::Reader& reader, bool& first) {
    if (!TRY(reader.next_element(first))) return std::optional<Dot>();
    return std::optional<Dot>(TRY(read_dot(reader)));
}
Result<EpisodeKey> episode_key_from_text(json::Reader& reader) { return read_episode_key(reader); }
Result<QueuePosition> position_from_text(json::Reader& reader) { return read_position(reader); }
Result<VersionVector> version_vector_from_text(json::Reader& reader) { return read_version_vector(reader); }

Result<std::optional<Dot>> next_dot_from_value(std::span<const json::Value>& rest) {
    if (rest.empty()) return std::optional<Dot>();
    const json::Value& v = rest.front();
    // The element is taken off before it is read, so after a bad dot the next call goes on with
    // the one behind it.
    rest = rest.subspan(1);
    return std::optional<Dot>(TRY(read_dot(Tree{v, Path::value})));
}
Result<Dot> dot_from_value(const json::Value& value) { return read_dot(Tree{value, Path::value}); }
Result<EpisodeKey> episode_key_from_value(const json::Value& value) { return read_episode_key(Tree{value, Path::value}); }
Result<QueuePosition> position_from_value(const json::Value& value) { return read_position(Tree{value, Path::value}); }
Result<VersionVector> version_vector_from_value(const json::Value& value) {
    return read_version_vector(Tree{value, Path::value});
}

// The same readers as for a plain value; the path tag alone differs, and it travels with the Tree.
Result<Dot> dot_from_buffered(const json::Value& value) { return read_dot(Tree{value, Path::buffered}); }
Result<EpisodeKey> episode_key_from_buffered(const json::Value& value) {
    return read_episode_key(Tree{value, Path::buffered});
}
Result<QueuePosition> position_from_buffered(const json::Value& value) { return read_position(Tree{value, Path::buffered}); }

Result<Stamp> stamp_from_text(json::Reader& reader) { return read_stamp(reader); }
Result<Stamp> stamp_from_value(const json::Value& value) { return read_stamp(Tree{value, Path::value}); }

} // namespace sync_json
