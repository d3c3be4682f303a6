#pragma once

// The replicated state's operations. The state changes only through apply_op (and the in-place
// session update used when a pending checkpoint is coalesced). Everything here is pure: no
// input or output, no clock and no randomness, except the new_local_op overload that reads a
// clock and makes a random id.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "sync/model.hpp"

namespace sync_model {

// What became of a consumed operation. The numbers are part of the protocol.
enum class ApplyOutcome : std::uint8_t {
    Invalid = 0,         // the kind failed validation; the dot is counted, nothing else changes
    Unsubscribed = 1,    // the author had not seen an unsubscription of the show concerned
    OtherGeneration = 2, // a checkpoint of another played generation of its episode
    EntryRemoved = 3,    // a move or removal of a queue entry that is already removed
    UnknownEntry = 4,    // a move or removal of a queue entry that is neither live nor removed
    Applied = 5,         // the operation took effect
    Duplicate = 6,       // consumed before; nothing changes
    Stale = 7,           // the target register already holds a stamp not lower than the operation's
};

// "Invalid", "Unsubscribed", ... "Stale".
std::string_view apply_outcome_name(ApplyOutcome outcome);

// Why an operation's envelope can never be applied.
struct EnvelopeError {
    enum class Kind : std::uint8_t { UnsupportedSchema, Malformed };
    Kind kind = Kind::Malformed;
    std::uint32_t schema_version = 0; // the operation's version, for UnsupportedSchema

    static EnvelopeError unsupported_schema(std::uint32_t version) { return {Kind::UnsupportedSchema, version}; }
    static EnvelopeError malformed() { return {Kind::Malformed, 0}; }

    // "UnsupportedSchema(2)" or "Malformed".
    std::string text() const;

    friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;
};

// Why apply_op refused an operation. The state is unchanged and the operation not consumed.
struct ApplyError {
    enum class Kind : std::uint8_t {
        Envelope, // final: the operation can never be applied
        NotReady, // offer it again once more of its causal context has been applied
    };
    Kind kind = Kind::NotReady;
    EnvelopeError envelope; // meaningful for Envelope only

    static ApplyError not_ready() { return {Kind::NotReady, {}}; }
    static ApplyError envelope_error(EnvelopeError e) { return {Kind::Envelope, e}; }

    // "NotReady", "Envelope(Malformed)", "Envelope(UnsupportedSchema(2))".
    std::string text() const;

    friend bool operator==(const ApplyError&, const ApplyError&) = default;
};

using ApplyResult = std::expected<ApplyOutcome, ApplyError>;

namespace state {

// ---- Version vectors -------------------------------------------------------------------------

// The device's counter, 0 when absent.
std::uint64_t version_of(const VersionVector& vector, std::string_view device);
// The sum of all counters (wrapping unsigned arithmetic; 0 for an empty vector).
std::uint64_t version_total(const VersionVector& vector);
// Raises the dot's device to dot.seq when that is greater; a seq of 0 never adds an entry.
void raise_version(VersionVector& vector, const Dot& dot);
// True when every (device, seq) of `context` is at most the version's counter for that device.
bool covers(const VersionVector& version, const VersionVector& context);

// ---- Applying operations ---------------------------------------------------------------------

// Tests the envelope, answers duplicates, holds back operations that are not ready, counts the
// dot and applies the kind. On an error the state is unchanged.
ApplyResult apply_op(State& state, const Op& op);

// The next operation of `device` on this state, with the given id and wall time. Neither
// applies it nor changes the state.
Op new_local_op(const State& state, std::string_view device, OpKind kind, std::uint64_t wall_time_ms,
                std::string id);
// The same with a new random version 4 id and the clock's time (0 before 1970).
Op new_local_op(const State& state, std::string_view device, OpKind kind,
                const base::Clock& clock = base::SystemClock::instance());

// Whether a consumed operation's content may take effect.
bool validate_kind(const OpKind& kind);
// Non-empty and ending with a non-zero digit.
bool acceptable_position(const QueuePosition& position);

// The stamp under which everything the operation writes is stored.
Stamp stamp_for_op(const Op& op);
// The second stage of apply_op; precondition: the op passed every test of apply_op.
ApplyOutcome apply_kind(State& state, const Op& op);
// Removes every session other than `key` whose last write the operation's author had seen.
void retain_unobserved(SessionMap& sessions, const SessionKey& key, const Op& op);
void retain_unobserved(SessionMap& sessions, SessionKeyView key, const Op& op);

// ---- Queue positions and order ---------------------------------------------------------------

inline constexpr std::uint32_t position_gap = 65536;
inline constexpr std::uint32_t position_max_digit = 4294967295u;

// A position strictly between `left` (none: the start) and `right` (none: the end). Both given
// positions end with a non-zero digit, and left sorts before right.
QueuePosition position_between(const std::optional<QueuePosition>& left, const std::optional<QueuePosition>& right,
                               std::string_view device);

struct LiveQueueEntry {
    Dot entry;
    EpisodeKey episode;
    QueuePosition position;
    friend bool operator==(const LiveQueueEntry&, const LiveQueueEntry&) = default;
};
struct OrderedQueueEntry {
    Dot entry;
    EpisodeKey episode;
    friend bool operator==(const OrderedQueueEntry&, const OrderedQueueEntry&) = default;
};

// Every live entry in queue order (position, then dot).
std::vector<LiveQueueEntry> live_queue(const State& state);
// The same order with one entry per episode: the entry with the smallest dot.
std::vector<OrderedQueueEntry> ordered_queue(const State& state);

// ---- Queries ---------------------------------------------------------------------------------

struct SessionSummary {
    SessionKey key;
    std::uint64_t position_ms = 0;
    double speed = 1.0;
    std::uint64_t wall_time_ms = 0;
    friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};
struct EpisodeSession {
    SessionKey key;
    std::uint64_t position_ms = 0;
    double speed = 1.0;
    std::uint64_t wall_time_ms = 0;
    Stamp stamp;
    friend bool operator==(const EpisodeSession&, const EpisodeSession&) = default;
};
struct PlaybackCandidate {
    EpisodeKey episode;
    SessionKey key;
    std::uint64_t position_ms = 0;
    double speed = 1.0;
    std::uint64_t wall_time_ms = 0;
    Stamp stamp;
    friend bool operator==(const PlaybackCandidate&, const PlaybackCandidate&) = default;
};
struct CurrentEntry {
    EpisodeKey episode;
    bool current = false;
    friend bool operator==(const CurrentEntry&, const CurrentEntry&) = default;
};
struct SubscribedShow {
    std::string show;
    std::string title;
    friend bool operator==(const SubscribedShow&, const SubscribedShow&) = default;
};

// The dot of the episode's played register's stamp: its current played generation.
std::optional<Dot> played_dot(const State& state, const EpisodeKey& episode);
// The played register's value; false when the episode or the register is absent.
bool played_flag(const State& state, const EpisodeKey& episode);
// The current register's value; none when the episode or the register is absent.
std::optional<bool> current_flag(const State& state, const EpisodeKey& episode);
// The show's register of that field; a present result may carry no value (override cleared).
std::optional<ShowSetting> show_setting_value(const State& state, std::string_view show, ShowSettingField field);
// The episode's sessions, newest (greatest stamp) first.
std::vector<SessionSummary> sorted_sessions(const State& state, const EpisodeKey& episode);
std::vector<EpisodeSession> episode_sessions(const State& state, const EpisodeKey& episode);
// Overwrites an existing session's values, keeping its stamp; false (and no change) when absent.
bool update_session(State& state, const EpisodeKey& episode, const SessionKey& key, std::uint64_t position_ms,
                    double speed, std::uint64_t wall_time_ms);
// Episodes with at least one session, in key order.
std::vector<EpisodeKey> episodes_with_sessions(const State& state);
// For each episode with sessions, in key order, its session with the greatest stamp.
std::vector<PlaybackCandidate> playback_selection_candidates(const State& state);
// Every episode whose current register is set, with its value, in key order.
std::vector<CurrentEntry> current_entries(const State& state);
// Every episode whose played register holds true, in key order.
std::vector<EpisodeKey> played_entries(const State& state);
// Every subscribed show in id order, with the title of its greatest-stamp record.
std::vector<SubscribedShow> subscribed_shows(const State& state);

} // namespace state
} // namespace sync_model
