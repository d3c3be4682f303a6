/*
 * Takes operations into the replicated state and builds the ones this device writes itself.
 * apply_op checks schema, envelope, duplicates and readiness in that order, then raises the
 * version, and only after that judges the content and hands it to apply_kind. new_local_op only
 * reads the state, so its operation counts once it has gone through apply_op like one from
 * elsewhere.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "sync/state.hpp"

namespace sync_model {

std::string_view apply_outcome_name(ApplyOutcome outcome) {
    switch (outcome) {
    case ApplyOutcome::Invalid: return "Invalid";
    case ApplyOutcome::Unsubscribed: return "Unsubscribed";
    case ApplyOutcome::OtherGeneration: return "OtherGeneration";
    case ApplyOutcome::EntryRemoved: return "EntryRemoved";
    case ApplyOutcome::UnknownEntry: return "UnknownEntry";
    case ApplyOutcome::Applied: return "Applied";
    case ApplyOutcome::Duplicate: return "Duplicate";
    case ApplyOutcome::Stale: return "Stale";
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can still
    // warn about an outcome left out of the switch.
    return "Unknown";
}

std::string EnvelopeError::text() const {
    if (kind == Kind::UnsupportedSchema) return fmt::format("UnsupportedSchema({})", schema_version);
    return "Malformed";
}

// The texts nest: an envelope error for schema 3 reads "Envelope(UnsupportedSchema(3))".
std::string ApplyError::text() const {
    if (kind == Kind::Envelope) return fmt::format("Envelope({})", envelope.text());
    return "NotReady";
}

namespace state {

// An error leaves the state untouched; an outcome other than Duplicate means the operation was
// consumed. The seq 0 test comes first because 0 - 1 would wrap around in unsigned arithmetic.
// With the author at 4 in our version, seq 4 is a Duplicate, seq 5 may go on, and seq 6 is not
// ready, since its context holds the author at 5.
ApplyResult apply_op(State& state, const Op& op) {
    if (op.schema_version != op_schema_version) {
        return std::unexpected(ApplyError::envelope_error(EnvelopeError::unsupported_schema(op.schema_version)));
    }
    // The envelope is judged on the operation alone, so every device refuses the same ones.
    if (op.seq == 0 || op.seq - 1 != version_of(op.context, op.device)) {
        return std::unexpected(ApplyError::envelope_error(EnvelopeError::malformed()));
    }
    // Before readiness: an operation seen before may carry a context we have since outgrown
    // or, after a snapshot, never needed.
    if (op.seq <= version_of(state.version, op.device)) return ApplyOutcome::Duplicate;
    // The version is not raised here, so the same operation can be offered again once the ones it
    // builds on are in.
    if (!covers(state.version, op.context)) return std::unexpected(ApplyError::not_ready());
    // Covering the context includes the author's own seq - 1, so the counter moves by one.
    raise_version(state.version, op.dot());
    // Bad content is consumed rather than refused, so the author's later operations still flow.
    if (!validate_kind(op.kind)) return ApplyOutcome::Invalid;
    // The version already counts this operation, so even a Stale or Unsubscribed outcome is final:
    // a second delivery is a Duplicate.
    return apply_kind(state, op);
}

// The kind is not validated here. Apply the result before making the next one: with this device at
// 7, each call gives seq 8 until the version moves.
Op new_local_op(const State& state, std::string_view device, OpKind kind, std::uint64_t wall_time_ms,
                std::string id) {
    Op op;
    op.schema_version = op_schema_version;
    op.id = std::move(id);
    op.device = std::string(device);
    op.seq = version_of(state.version, device) + 1;
    op.context = state.version;
    op.wall_time_ms = wall_time_ms;
    op.kind = std::move(kind);
    return op;
}

Op new_local_op(const State& state, std::string_view device, OpKind kind, const base::Clock& clock) {
    std::int64_t now = clock.now_unix_ms();
    // A clock set before 1970 gives a negative time, which becomes 0 instead of a huge unsigned
    // number.
    return new_local_op(state, device, std::move(kind), now > 0 ? static_cast<std::uint64_t>(now) : 0,
                        base::uuid::v4());
}

namespace {

// NaN fails every comparison, so it is out of every range.
bool speed_in_range(double speed) { return std::isfinite(speed) && speed >= 0.5 && speed <= 3.0; }

bool valid_episode(const EpisodeKey& episode) {
    return !base::unicode::is_blank(episode.show) && !episode.publisher_id.empty();
}

// A setting without a value passes; limits are inclusive, so a skip of 600 passes and 601 fails.
struct SettingInRange {
    bool operator()(const ShowSetting::PlaybackSpeed& s) const { return !s.value || speed_in_range(*s.value); }
    bool operator()(const ShowSetting::SkipIntroSeconds& s) const { return !s.value || *s.value <= 600; }
    bool operator()(const ShowSetting::SkipOutroSeconds& s) const { return !s.value || *s.value <= 600; }
    bool operator()(const ShowSetting::EpisodeLimit& s) const { return !s.value || (*s.value >= 1 && *s.value <= 50); }
    // Takes the settings without an overload above, so a new one that needs a range must get its
    // own or it passes unchecked.
    bool operator()(const auto&) const { return true; }
};

// Has no catch-all, so a new kind does not compile until its rule is written here.
struct KindIsValid {
    static bool blank(std::string_view text) { return base::unicode::is_blank(text); }
    bool operator()(const OpKind::Subscribe& k) const { return !blank(k.show) && !blank(k.title); }
    bool operator()(const OpKind::Unsubscribe& k) const { return !blank(k.show); }
    bool operator()(const OpKind::SetShowSetting& k) const {
        return !blank(k.show) && std::visit(SettingInRange{}, k.setting.setting);
    }
    bool operator()(const OpKind::SetSetting& k) const { return !k.key.empty(); }
    bool operator()(const OpKind::SetSaved& k) const { return valid_episode(k.episode); }
    bool operator()(const OpKind::SetCurrent& k) const { return valid_episode(k.episode); }
    bool operator()(const OpKind::SetPlayed& k) const { return valid_episode(k.episode); }
    bool operator()(const OpKind::Checkpoint& k) const {
        // Publisher and session ids are only tested for emptiness: " " is a usable id.
        return valid_episode(k.episode) && !k.session.empty() && speed_in_range(k.speed);
    }
    bool operator()(const OpKind::QueueAdd& k) const { return valid_episode(k.episode) && acceptable_position(k.position); }
    bool operator()(const OpKind::QueueMove& k) const { return acceptable_position(k.position); }
    // Whether the entry exists depends on the state, so that is left to apply_queue_kind.
    bool operator()(const OpKind::QueueRemove&) const { return true; }
};

} // namespace

// Only the last digit counts: 0, 3 passes and 3, 0 does not. The empty test must stay first, as
// back() needs an element.
bool acceptable_position(const QueuePosition& position) { return !position.empty() && position.back().digit != 0; }

// Looks at the content alone, never the state, so replicas agree on which operations are Invalid.
bool validate_kind(const OpKind& kind) { return std::visit(KindIsValid{}, kind.kind); }

} // namespace state
} // namespace sync_model
