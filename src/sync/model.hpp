#pragma once

// The sync data model: operations and the replicated library state they build. Every type is a
// plain value (copying copies everything, equality compares every field). Texts are UTF-8 and
// every text key compares byte by byte as unsigned bytes, a proper prefix first; std::string's
// comparisons already do exactly that, so the defaulted orders below are the protocol's orders.
// Every map is an ordered map walked in key order, which is also the order of the JSON forms.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sync/dot.hpp"
#include "sync/dot_set.hpp"
#include "sync/indexed_map.hpp"

// Not namespace `sync`: <unistd.h> declares a function of that name.
namespace sync_model {

// Per device, a counter (the highest seq applied). An absent device counts as 0.
using VersionVector = std::map<std::string, std::uint64_t, std::less<>>;

// Order key of last-writer-wins registers. rank = 1 + the sum of the writer's context, so a
// write made after seeing another always wins over it; (device, seq) is the writer's dot.
struct Stamp {
    std::uint64_t rank = 0;
    std::string device;
    std::uint64_t seq = 0;

    Dot dot() const { return Dot{device, seq}; }

    friend bool operator==(const Stamp&, const Stamp&) = default;
    friend std::strong_ordering operator<=>(const Stamp&, const Stamp&) = default;
};

// A last-writer-wins register. Replaced only by a write with a strictly greater stamp.
template <class T>
struct Lww {
    Stamp stamp;
    T value{};

    friend bool operator==(const Lww&, const Lww&) = default;
};

// The cross-device identity of an episode: its show's sync id and the feed's episode id.
struct EpisodeKey {
    std::string show;
    std::string publisher_id;

    friend bool operator==(const EpisodeKey&, const EpisodeKey&) = default;
    friend std::strong_ordering operator<=>(const EpisodeKey&, const EpisodeKey&) = default;
};

// Hashes a text key; transparent, so that a std::string_view finds a std::string key.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct DotHash {
    std::size_t operator()(const Dot& dot) const noexcept {
        return std::hash<std::string_view>{}(dot.device) ^ (dot.seq * 0x9e3779b97f4a7c15ull);
    }
};

struct EpisodeKeyHash {
    std::size_t operator()(const EpisodeKey& key) const noexcept {
        std::size_t h = std::hash<std::string_view>{}(key.show);
        return h ^ (std::hash<std::string_view>{}(key.publisher_id) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};

// A session key by reference, for looking a session up without copying its texts.
struct SessionKeyView {
    std::string_view device;
    std::string_view session;
};

// One playback session: the device that played and the session id its checkpoints carry.
struct SessionKey {
    std::string device;
    std::string session;

    friend bool operator==(const SessionKey&, const SessionKey&) = default;
    friend std::strong_ordering operator<=>(const SessionKey&, const SessionKey&) = default;
    friend bool operator==(const SessionKey& a, const SessionKeyView& b) {
        return a.device == b.device && a.session == b.session;
    }
    friend std::strong_ordering operator<=>(const SessionKey& a, const SessionKeyView& b) {
        if (auto c = std::string_view(a.device) <=> b.device; c != 0) return c;
        return std::string_view(a.session) <=> b.session;
    }
};

// The last checkpoint of one session.
struct SessionState {
    Stamp stamp;
    std::uint64_t position_ms = 0;
    double speed = 1.0;
    std::uint64_t wall_time_ms = 0;

    friend bool operator==(const SessionState&, const SessionState&) = default;
};

using SessionMap = std::map<SessionKey, SessionState>;

struct SavedValue {
    bool saved = false;
    std::uint64_t wall_time_ms = 0;

    friend bool operator==(const SavedValue&, const SavedValue&) = default;
};

// The replicated state of one episode. An absent register was never written, which differs
// from one holding false.
struct EpisodeState {
    std::optional<Lww<SavedValue>> saved;
    std::optional<Lww<bool>> current;
    // The dot of this register's stamp is the episode's current played generation.
    std::optional<Lww<bool>> played;
    SessionMap sessions;

    friend bool operator==(const EpisodeState&, const EpisodeState&) = default;
};

using EpisodeMap = IndexedMap<EpisodeKey, EpisodeState, EpisodeKeyHash>;

// One subscribe operation still in force.
struct SubscribeRecord {
    Stamp stamp;
    VersionVector context;
    std::string title;

    friend bool operator==(const SubscribeRecord&, const SubscribeRecord&) = default;
};

// What plays when an episode ends.
enum class NextEpisodeMode : std::uint8_t {
    Queue = 0,       // "queue"
    SamePodcast = 1, // "same_podcast"
};

// Names one per-show setting without its value; ordered by this number.
enum class ShowSettingField : std::uint8_t {
    PlaybackSpeed = 0,
    SkipIntroSeconds = 1,
    SkipOutroSeconds = 2,
    NextEpisodeMode = 3,
    Follow = 4,
    Pinned = 5,
    SortOldestFirst = 6,
    EpisodeLimit = 7,
};
inline constexpr int show_setting_field_count = 8;

// "playback_speed", "skip_intro_seconds", ... "episode_limit".
std::string_view show_setting_field_name(ShowSettingField field);
// The field of a name above, or nullopt.
std::optional<ShowSettingField> show_setting_field_from_name(std::string_view name);
// "queue" or "same_podcast".
std::string_view next_episode_mode_name(NextEpisodeMode mode);
std::optional<NextEpisodeMode> next_episode_mode_from_name(std::string_view name);

// One per-show setting override: a field and an optional value. An absent value clears the
// override, so that the show inherits the global setting again.
struct ShowSetting {
    struct PlaybackSpeed {
        std::optional<double> value;
        friend bool operator==(const PlaybackSpeed&, const PlaybackSpeed&) = default;
    };
    struct SkipIntroSeconds {
        std::optional<std::uint32_t> value;
        friend bool operator==(const SkipIntroSeconds&, const SkipIntroSeconds&) = default;
    };
    struct SkipOutroSeconds {
        std::optional<std::uint32_t> value;
        friend bool operator==(const SkipOutroSeconds&, const SkipOutroSeconds&) = default;
    };
    struct NextEpisodeMode {
        std::optional<sync_model::NextEpisodeMode> value;
        friend bool operator==(const NextEpisodeMode&, const NextEpisodeMode&) = default;
    };
    struct Follow {
        std::optional<bool> value;
        friend bool operator==(const Follow&, const Follow&) = default;
    };
    struct Pinned {
        std::optional<bool> value;
        friend bool operator==(const Pinned&, const Pinned&) = default;
    };
    struct SortOldestFirst {
        std::optional<bool> value;
        friend bool operator==(const SortOldestFirst&, const SortOldestFirst&) = default;
    };
    struct EpisodeLimit {
        std::optional<std::uint32_t> value;
        friend bool operator==(const EpisodeLimit&, const EpisodeLimit&) = default;
    };

    // Alternatives in field order: the index of the alternative is the ShowSettingField.
    using Variant = std::variant<PlaybackSpeed, SkipIntroSeconds, SkipOutroSeconds, NextEpisodeMode,
                                 Follow, Pinned, SortOldestFirst, EpisodeLimit>;
    Variant setting;

    ShowSetting() = default;
    template <class S>
        requires(!std::is_same_v<std::remove_cvref_t<S>, ShowSetting> && std::is_constructible_v<Variant, S &&>)
    ShowSetting(S&& s) : setting(std::forward<S>(s)) {}

    ShowSettingField field() const { return static_cast<ShowSettingField>(setting.index()); }
    // Whether the override carries a value (false: it clears the show's override).
    bool has_value() const;

    friend bool operator==(const ShowSetting&, const ShowSetting&) = default;
};

// The replicated state of one show. A show is subscribed while `subscribes` is not empty.
struct ShowState {
    // Per device, the highest seq of an unsubscribe of this show by that device.
    VersionVector unsubscribed;
    // Ascending stamp order; the title shown is the last record's.
    std::vector<SubscribeRecord> subscribes;
    // The register of a field holds a ShowSetting of that same field.
    std::map<ShowSettingField, Lww<ShowSetting>> settings;

    friend bool operator==(const ShowState&, const ShowState&) = default;
};

// One level of a queue position. Digit first: components compare by digit, then device.
struct Component {
    std::uint32_t digit = 0;
    std::string device;

    friend bool operator==(const Component&, const Component&) = default;
    friend std::strong_ordering operator<=>(const Component&, const Component&) = default;
};

// A queue position: compares level by level, a proper prefix first (std::vector's order).
// A valid position is non-empty and ends with a non-zero digit.
using QueuePosition = std::vector<Component>;

struct QueueEntryState {
    EpisodeKey episode;
    Lww<QueuePosition> position;

    friend bool operator==(const QueueEntryState&, const QueueEntryState&) = default;
};

// The replicated play queue, an observed-remove set of entries named by their add's dot.
struct QueueState {
    IndexedMap<Dot, QueueEntryState, DotHash> entries;
    // Entries that no longer exist; only grows, and shares no dot with `entries`.
    DotSet removed;

    friend bool operator==(const QueueState&, const QueueState&) = default;
};

// What an operation does. The alternatives are in their declared (and JSON) order.
struct OpKind {
    struct Subscribe {
        std::string show;
        std::string title;
        friend bool operator==(const Subscribe&, const Subscribe&) = default;
    };
    struct Unsubscribe {
        std::string show;
        friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
    };
    struct SetShowSetting {
        std::string show;
        ShowSetting setting;
        friend bool operator==(const SetShowSetting&, const SetShowSetting&) = default;
    };
    struct SetSetting {
        std::string key;
        std::optional<std::string> value;
        friend bool operator==(const SetSetting&, const SetSetting&) = default;
    };
    struct SetSaved {
        EpisodeKey episode;
        bool saved = false;
        friend bool operator==(const SetSaved&, const SetSaved&) = default;
    };
    struct SetCurrent {
        EpisodeKey episode;
        bool current = false;
        friend bool operator==(const SetCurrent&, const SetCurrent&) = default;
    };
    struct SetPlayed {
        EpisodeKey episode;
        bool played = false;
        friend bool operator==(const SetPlayed&, const SetPlayed&) = default;
    };
    struct Checkpoint {
        EpisodeKey episode;
        std::string session;
        // The dot of the played write that the episode had when the checkpoint was made.
        std::optional<Dot> generation;
        // True for the checkpoint that opens a session.
        bool start = false;
        std::uint64_t position_ms = 0;
        double speed = 1.0;
        friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
    };
    struct QueueAdd {
        EpisodeKey episode;
        QueuePosition position;
        friend bool operator==(const QueueAdd&, const QueueAdd&) = default;
    };
    struct QueueMove {
        Dot entry;
        QueuePosition position;
        friend bool operator==(const QueueMove&, const QueueMove&) = default;
    };
    struct QueueRemove {
        Dot entry;
        friend bool operator==(const QueueRemove&, const QueueRemove&) = default;
    };

    using Variant = std::variant<Subscribe, Unsubscribe, SetShowSetting, SetSetting, SetSaved, SetCurrent,
                                 SetPlayed, Checkpoint, QueueAdd, QueueMove, QueueRemove>;
    Variant kind;

    OpKind() = default;
    template <class K>
        requires(!std::is_same_v<std::remove_cvref_t<K>, OpKind> && std::is_constructible_v<Variant, K &&>)
    OpKind(K&& k) : kind(std::forward<K>(k)) {}

    // The lower-case type name that the operation log uses: "subscribe", ..., "queue_remove".
    std::string_view type_name() const;

    friend bool operator==(const OpKind&, const OpKind&) = default;
};

// The type names in variant order; index i names OpKind::Variant's alternative i.
std::string_view op_kind_type_name(std::size_t index);

// One replicated operation. Its dot is (device, seq); wall_time_ms is carried into saved values
// and sessions but never decides an order.
struct Op {
    std::uint32_t schema_version = 1;
    std::string id;
    std::string device;
    std::uint64_t seq = 0;
    VersionVector context;
    std::uint64_t wall_time_ms = 0;
    OpKind kind;

    Dot dot() const { return Dot{device, seq}; }

    friend bool operator==(const Op&, const Op&) = default;
};

inline constexpr std::uint32_t op_schema_version = 1;

namespace state {

// The replicated library state, built only by applying operations.
struct State {
    // Per device, the seq of the last operation applied (every consumed operation counts).
    VersionVector version;
    IndexedMap<std::string, ShowState, TextHash, std::less<>> shows;
    // Ordered by key like every map here, with a hash index for finding an episode.
    EpisodeMap episodes;
    QueueState queue;
    // Global settings; an absent value means the setting was cleared.
    std::map<std::string, Lww<std::optional<std::string>>, std::less<>> settings;

    friend bool operator==(const State&, const State&) = default;
};

} // namespace state

// The sync server's copy of the whole state.
struct Snapshot {
    std::uint32_t schema_version = 1;
    std::uint64_t cursor = 0;
    state::State state;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

} // namespace sync_model
