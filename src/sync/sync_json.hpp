#pragma once

// The JSON forms of the sync data model: every type has exactly one form, the same in the
// stored operation and state texts, in request bodies and in server replies.
//
//   write_op / op_to_text      the stored (and pushed) text of an operation
//   op_to_value                the same operation as a tree for a push body; written compactly
//                              it is byte for byte op_to_text
//   op_from_text               a stored operation text
//   op_from_value              the next readable operation of a pull reply's "ops" array
//   state_to_text / state_from_text   the stored merged state
//   snapshot_from_value        a server snapshot
//
// Readers of text give errors ending in " at line {} column {}"; readers of trees give none.

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "sync/json_rules.hpp"
#include "sync/model.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sync_json {

using sync_model::Component;
using sync_model::Dot;
using sync_model::EpisodeKey;
using sync_model::Op;
using sync_model::OpKind;
using sync_model::QueuePosition;
using sync_model::ShowSetting;
using sync_model::ShowSettingField;
using sync_model::Snapshot;
using sync_model::Stamp;
using sync_model::VersionVector;

// ---- Identifiers ------------------------------------------------------------------------------

void write_dot(std::string& out, const Dot& dot);
void write_episode_key(std::string& out, const EpisodeKey& key);
void write_position_field(std::string& out, std::string_view key, const QueuePosition& position);
void write_version_vector_field(std::string& out, std::string_view key, const VersionVector& vector);

json::Value dot_to_value(const Dot& dot);
// Adds "episode" / "position" to the object being built.
void episode_key_to_value(json::Object& object, const EpisodeKey& key);
void position_to_value(json::Object& object, const QueuePosition& position);
inline void value_field_dot(json::Object& o, const Dot& dot) { o.set("entry", dot_to_value(dot)); }
inline void value_field_opt_dot(json::Object& o, const std::optional<Dot>& dot) {
    o.set("generation", dot ? dot_to_value(*dot) : json::Value());
}

// Inside an opened array: the next element as a Dot, or nullopt at the closing bracket (not
// taken). `first` starts true.
[[nodiscard]] Result<std::optional<Dot>> next_dot_from_text(json::Reader& reader, bool& first);
[[nodiscard]] Result<EpisodeKey> episode_key_from_text(json::Reader& reader);
[[nodiscard]] Result<QueuePosition> position_from_text(json::Reader& reader);
[[nodiscard]] Result<VersionVector> version_vector_from_text(json::Reader& reader);

// Takes the next element off `rest`; nullopt when it is empty.
[[nodiscard]] Result<std::optional<Dot>> next_dot_from_value(std::span<const json::Value>& rest);
[[nodiscard]] Result<Dot> dot_from_value(const json::Value& value);
[[nodiscard]] Result<EpisodeKey> episode_key_from_value(const json::Value& value);
[[nodiscard]] Result<QueuePosition> position_from_value(const json::Value& value);
[[nodiscard]] Result<VersionVector> version_vector_from_value(const json::Value& value);

[[nodiscard]] Result<Dot> dot_from_buffered(const json::Value& value);
[[nodiscard]] Result<EpisodeKey> episode_key_from_buffered(const json::Value& value);
[[nodiscard]] Result<QueuePosition> position_from_buffered(const json::Value& value);

// ---- Show settings ----------------------------------------------------------------------------

// One member: key, then {"field":..., "value":...}.
void write_show_setting(std::string& out, std::string_view key, const ShowSetting& setting);
// Adds "setting" to a set_show_setting kind being built.
void show_setting_to_value(json::Object& kind, const ShowSetting& setting);
[[nodiscard]] Result<ShowSetting> show_setting_from_text(json::Reader& reader);
[[nodiscard]] Result<ShowSetting> show_setting_from_value(const json::Value& value);
[[nodiscard]] Result<ShowSetting> show_setting_from_buffered(const json::Value& value);
// The field of an exact name, or the unknown-variant error listing the eight names.
[[nodiscard]] Result<ShowSettingField> show_setting_field_from_name(std::string_view name);

// ---- Operation kinds --------------------------------------------------------------------------

// Appends the member "kind" and the kind's object, "type" first.
void write_op_kind(std::string& out, const OpKind& kind);
json::Value op_kind_to_value(const OpKind& kind);
[[nodiscard]] Result<OpKind> op_kind_from_text(json::Reader& reader);
[[nodiscard]] Result<OpKind> op_kind_from_value(const json::Value& value);
// The variant index of an exact "type" name, or the unknown-variant error.
[[nodiscard]] Result<std::size_t> op_kind_variant(std::string_view name);

// ---- Operations -------------------------------------------------------------------------------

// Appends the operation's compact object. Writing cannot fail.
void write_op(const Op& op, std::string& out);
std::string op_to_text(const Op& op);
json::Value op_to_value(const Op& op);
// A whole column text: white space may stand around the operation, nothing else.
[[nodiscard]] Result<Op> op_from_text(std::string_view text);
// One tree value read as an operation.
[[nodiscard]] Result<Op> op_element_from_value(const json::Value& value);

// Walks a pull reply's "ops" elements: each call gives the next element that reads as an
// operation, passing over those that do not; nullopt at the end. The tree is not changed.
struct OpsCursor {
    std::span<const json::Value> elements;
    std::size_t next = 0;
};
std::optional<Op> op_from_value(OpsCursor& cursor);

// ---- Registers, state and snapshot ------------------------------------------------------------

[[nodiscard]] Result<Stamp> stamp_from_text(json::Reader& reader);
[[nodiscard]] Result<Stamp> stamp_from_value(const json::Value& value);

std::string state_to_text(const sync_model::state::State& state);
void write_state(const sync_model::state::State& state, std::string& out);
[[nodiscard]] Result<sync_model::state::State> state_from_text(std::string_view text);
[[nodiscard]] Result<sync_model::state::State> state_from_value(const json::Value& value);
[[nodiscard]] Result<Snapshot> snapshot_from_value(const json::Value& value);

} // namespace sync_json
