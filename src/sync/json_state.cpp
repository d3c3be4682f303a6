// The merged state document and the server snapshot. Maps with text keys are objects; maps
// whose keys are records ("episodes", a queue's "entries", an episode's "sessions") are arrays
// of [key, value] pairs, read in any order (of equal keys the last stands) and written in key
// order. The writer walks the ordered maps as they are and never sorts.

#include "sync/json_forms.hpp"

namespace sync_json {

using namespace detail;
using sync_model::EpisodeState;
using sync_model::Lww;
using sync_model::QueueEntryState;
using sync_model::QueueState;
using sync_model::SavedValue;
using sync_model::SessionKey;
using sync_model::SessionState;
using sync_model::ShowState;
using sync_model::SubscribeRecord;
using sync_model::state::State;

namespace {

// In each of these tables a key's position is the i that read_record hands to the reader's
// callback, so reordering a table means reordering the matching branches: here "saved" is 0 and
// "wall_time_ms" is 1.
constexpr std::string_view saved_value_keys[] = {"saved", "wall_time_ms"};
constexpr RecordSpec saved_value_spec{"struct SavedValue", "struct SavedValue with 2 elements", saved_value_keys};
constexpr std::string_view lww_keys[] = {"stamp", "value"};
constexpr RecordSpec lww_spec{"struct Lww", "struct Lww with 2 elements", lww_keys};
// A global settings register without "value" holds no value.
constexpr RecordSpec settings_lww_spec{"struct Lww", "struct Lww with 2 elements", lww_keys, 0b10};
constexpr std::string_view subscribe_record_keys[] = {"stamp", "context", "title"};
constexpr RecordSpec subscribe_record_spec{"struct SubscribeRecord", "struct SubscribeRecord with 3 elements",
                                           subscribe_record_keys};
constexpr std::string_view show_state_keys[] = {"unsubscribed", "subscribes", "settings"};
constexpr RecordSpec show_state_spec{"struct ShowState", "struct ShowState with 3 elements", show_state_keys};
constexpr std::string_view episode_state_keys[] = {"saved", "current", "played", "sessions"};
// The mask has one bit per key, lowest first: 0b0111 lets "saved", "current" and "played" be
// absent, while "sessions" must be there. {"sessions":[]} is thus a whole episode state.
constexpr RecordSpec episode_state_spec{"struct EpisodeState", "struct EpisodeState with 4 elements", episode_state_keys,
                                        0b0111};
constexpr std::string_view session_key_keys[] = {"device", "session"};
constexpr RecordSpec session_key_spec{"struct SessionKey", "struct SessionKey with 2 elements", session_key_keys};
constexpr std::string_view session_state_keys[] = {"stamp", "position_ms", "speed", "wall_time_ms"};
constexpr RecordSpec session_state_spec{"struct SessionState", "struct SessionState with 4 elements", session_state_keys};
constexpr std::string_view queue_state_keys[] = {"entries", "removed"};
constexpr RecordSpec queue_state_spec{"struct QueueState", "struct QueueState with 2 elements", queue_state_keys};
constexpr std::string_view queue_entry_keys[] = {"episode", "position"};
constexpr RecordSpec queue_entry_spec{"struct QueueEntryState", "struct QueueEntryState with 2 elements", queue_entry_keys};
constexpr std::string_view state_keys[] = {"version", "shows", "episodes", "queue", "settings"};
constexpr RecordSpec state_spec{"struct State", "struct State with 5 elements", state_keys};
constexpr std::string_view snapshot_keys[] = {"schema_version", "cursor", "state"};
constexpr RecordSpec snapshot_spec{"struct Snapshot", "struct Snapshot with 3 elements", snapshot_keys};

// ---- Registers ----

// A register: "stamp", then "value" read by value_of.
template <class T, class In, class V>
Result<Lww<T>> read_lww(In&& in, const RecordSpec& spec, V&& value_of) {
    // The spec decides whether "value" may be missing, and then reg.value stays as Lww<T> makes
    // it. value_of must take both a reader and a tree, as f is of whichever sort the caller began
    // with.
    Lww<T> reg;
    TRY(read_record(in, spec, [&](auto&& f, int i) -> Result<void> {
        if (i == 0)
            reg.stamp = TRY(read_stamp(f));
        else
            reg.value = TRY(value_of(f));
        return {};
    }));
    return reg;
}

template <class In>
Result<SavedValue> read_saved_value(In&& in) {
    SavedValue s;
    TRY(read_record(in, saved_value_spec, [&](auto&& f, int i) -> Result<void> {
        if (i == 0)
            s.saved = TRY(bool_of(f));
        else
            s.wall_time_ms = TRY(u64_of(f));
        return {};
    }));
    return s;
}

// null, or a register.
template <class T, class In, class V>
Result<std::optional<Lww<T>>> read_opt_lww(In&& in, V&& value_of) {
    // Null gives an empty optional, meaning no register at all. That is not the same as a register
    // with a stamp and an empty value, which the global settings can hold.
    if (TRY(null_of(in))) return std::optional<Lww<T>>();
    return std::optional<Lww<T>>(TRY(read_lww<T>(in, lww_spec, value_of)));
}

template <class In>
Result<std::optional<Lww<SavedValue>>> read_saved_lww(In&& in) {
    return read_opt_lww<SavedValue>(in, [](auto&& f) { return read_saved_value(f); });
}
template <class In>
Result<std::optional<Lww<bool>>> read_bool_lww(In&& in) {
    return read_opt_lww<bool>(in, [](auto&& f) { return bool_of(f); });
}

template <class In>
Result<decltype(State::settings)> read_settings(In&& in) {
    decltype(State::settings) settings;
    TRY(read_map(in, [&](std::string_view key, auto&& f) -> Result<void> {
        // The text is optional in the type, so a null or missing "value" still leaves a register
        // with its stamp, and the key is kept in the map.
        auto reg = TRY(read_lww<std::optional<std::string>>(f, settings_lww_spec, [](auto&& v) { return opt_text_of(v); }));
        put_last(settings, key, std::move(reg));
        return {};
    }));
    return settings;
}

// ---- Shows ----

template <class In>
Result<SubscribeRecord> read_subscribe_record(In&& in) {
    SubscribeRecord rec;
    TRY(read_record(in, subscribe_record_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        case 0: rec.stamp = TRY(read_stamp(f)); break;
        case 1: rec.context = TRY(read_version_vector(f)); break;
        default: rec.title = TRY(text_of(f)); break;
        }
        return {};
    }));
    return rec;
}

template <class In>
Result<decltype(ShowState::settings)> read_show_settings(In&& in) {
    decltype(ShowState::settings) settings;
    // Carries the setting from the key callback to the value callback, which ignores its own key
    // argument. This needs read_map_checked to run the two in turn for each member.
    ShowSettingField field{};
    TRY(read_map_checked(
        in,
        [&](std::string_view key) -> Result<void> {
            // A key that is no setting name fails the whole read instead of being skipped.
            field = TRY(show_setting_field_from_name(key));
            return {};
        },
        [&](std::string_view, auto&& f) -> Result<void> {
            // Of two equal keys the later one replaces the earlier, whatever their stamps say.
            settings.insert_or_assign(field, TRY(read_lww<ShowSetting>(f, lww_spec, [](auto&& v) { return read_show_setting(v); })));
            return {};
        }));
    return settings;
}

template <class In>
Result<ShowState> read_show_state(In&& in) {
    ShowState show;
    TRY(read_record(in, show_state_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        case 0: show.unsubscribed = TRY(read_version_vector(f)); break;
        case 1:
            TRY(read_seq(f, [&](auto&& e) -> Result<void> {
                // Records are appended in the order they come, with no merging of repeats, and
                // write_show_state puts them out in that same order.
                show.subscribes.push_back(TRY(read_subscribe_record(e)));
                return {};
            }));
            break;
        default: show.settings = TRY(read_show_settings(f)); break;
        }
        return {};
    }));
    return show;
}

template <class In>
Result<decltype(State::shows)> read_shows(In&& in) {
    decltype(State::shows) shows;
    TRY(read_map(in, [&](std::string_view id, auto&& f) -> Result<void> {
        auto show = TRY(read_show_state(f));
        put_last(shows, id, std::move(show));
        return {};
    }));
    return shows;
}

// ---- Episodes ----

template <class In>
Result<SessionKey> read_session_key(In&& in) {
    SessionKey k;
    TRY(read_record(in, session_key_spec, [&](auto&& f, int i) -> Result<void> {
        (i == 0 ? k.device : k.session) = TRY(text_of(f));
        return {};
    }));
    return k;
}

template <class In>
Result<SessionState> read_session_state(In&& in) {
    SessionState s;
    TRY(read_record(in, session_state_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        case 0: s.stamp = TRY(read_stamp(f)); break;
        case 1: s.position_ms = TRY(u64_of(f)); break;
        case 2: s.speed = TRY(f64_of(f)); break;
        default: s.wall_time_ms = TRY(u64_of(f)); break;
        }
        return {};
    }));
    return s;
}

// Fills a caller's slot instead of returning a value, since read_pairs hands its value callback a
// reference. A field missing from the input leaves that part of ep as it came.
template <class In>
Result<void> read_episode_state(In&& in, EpisodeState& ep) {
    return read_record(in, episode_state_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        case 0: ep.saved = TRY(read_saved_lww(f)); break;
        case 1: ep.current = TRY(read_bool_lww(f)); break;
        case 2: ep.played = TRY(read_bool_lww(f)); break;
        default:
            // Each session is a pair such as [{"device":"a","session":"b"},{...}]. The state is
            // read into a new SessionState and then assigned, so a failed read leaves out
            // unchanged.
            ep.sessions = TRY((read_pairs<decltype(EpisodeState::sessions)>(
                f, [](auto&& k) { return read_session_key(k); },
                [](auto&& v, SessionState& out) -> Result<void> {
                    out = TRY(read_session_state(v));
                    return {};
                })));
            break;
        }
        return {};
    });
}

template <class In>
Result<decltype(State::episodes)> read_episodes(In&& in) {
    return read_pairs<decltype(State::episodes)>(
        in, [](auto&& k) { return read_episode_key(k); }, [](auto&& v, EpisodeState& out) { return read_episode_state(v, out); });
}

// ---- Queue ----

template <class In>
Result<QueueEntryState> read_queue_entry(In&& in) {
    QueueEntryState entry;
    // The position is a register with its own stamp, while the episode is plain data. lww_spec has
    // no mask, so a position without "value" is refused, unlike a global setting.
    TRY(read_record(in, queue_entry_spec, [&](auto&& f, int i) -> Result<void> {
        if (i == 0)
            entry.episode = TRY(read_episode_key(f));
        else
            entry.position = TRY(read_lww<QueuePosition>(f, lww_spec, [](auto&& v) { return read_position(v); }));
        return {};
    }));
    return entry;
}

template <class In>
Result<QueueState> read_queue(In&& in) {
    QueueState queue;
    TRY(read_record(in, queue_state_spec, [&](auto&& f, int i) -> Result<void> {
        if (i == 0) {
            // Entries are keyed by a dot, so two entries for the same episode can stand side by
            // side if their dots differ.
            queue.entries = TRY((read_pairs<decltype(QueueState::entries)>(
                f, [](auto&& k) { return read_dot(k); },
                [](auto&& v, QueueEntryState& out) -> Result<void> {
                    out = TRY(read_queue_entry(v));
                    return {};
                })));
        } else {
            TRY(read_seq(f, [&](auto&& e) -> Result<void> {
                // The dots go into a set, so one listed twice is held once and comes out once when
                // written.
                queue.removed.insert(TRY(read_dot(e)));
                return {};
            }));
        }
        return {};
    }));
    return queue;
}

template <class In>
Result<State> read_state(In&& in) {
    // Starts from an empty state, and TRY leaves on the first failure, so a caller gets a full
    // state or an error, never part of one. state_spec has no mask, so the five keys are required
    // even where their maps are empty.
    State state;
    TRY(read_record(in, state_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        case 0: state.version = TRY(read_version_vector(f)); break;
        case 1: state.shows = TRY(read_shows(f)); break;
        case 2: state.episodes = TRY(read_episodes(f)); break;
        case 3: state.queue = TRY(read_queue(f)); break;
        default: state.settings = TRY(read_settings(f)); break;
        }
        return {};
    }));
    return state;
}

// ---- Writing ----

void write_bool_lww_field(std::string& out, std::string_view key, const std::optional<Lww<bool>>& reg) {
    // The comma before the key is left to member_key. An empty register is written as null though
    // the reader would also take a missing key, so an episode has the same four keys each time.
    member_key(out, key);
    if (!reg) {
        out += "null";
        return;
    }
    out.push_back('{');
    write_stamp_field(out, reg->stamp);
    out += reg->value ? ",\"value\":true}" : ",\"value\":false}";
}

void write_episode_state(std::string& out, const EpisodeState& ep) {
    out += "{\"saved\":";
    if (ep.saved) {
        out.push_back('{');
        write_stamp_field(out, ep.saved->stamp);
        // The "value" here is an object, not a bare flag, so two braces are open until the "}}"
        // below: one for the value and one for the register.
        out += ep.saved->value.saved ? ",\"value\":{\"saved\":true,\"wall_time_ms\":" : ",\"value\":{\"saved\":false,\"wall_time_ms\":";
        json::write_u64(out, ep.saved->value.wall_time_ms);
        out += "}}";
    } else {
        out += "null";
    }
    write_bool_lww_field(out, "current", ep.current);
    write_bool_lww_field(out, "played", ep.played);
    out += ",\"sessions\":[";
    // Array elements have no key for member_key to work on, so the comma is put in by hand before
    // each pair but the first.
    bool first = true;
    for (const auto& [key, session] : ep.sessions) {
        if (!first) out.push_back(',');
        first = false;
        out += "[{\"device\":";
        json::write_string(out, key.device);
        out += ",\"session\":";
        json::write_string(out, key.session);
        out += "},{";
        write_stamp_field(out, session.stamp);
        write_u64_field(out, "position_ms", session.position_ms);
        write_speed_field(out, session.speed);
        write_u64_field(out, "wall_time_ms", session.wall_time_ms);
        out += "}]";
    }
    out += "]}";
}

void write_show_state(std::string& out, const ShowState& show) {
    out.push_back('{');
    write_version_vector_field(out, "unsubscribed", show.unsubscribed);
    out += ",\"subscribes\":[";
    bool first = true;
    for (const SubscribeRecord& rec : show.subscribes) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('{');
        write_stamp_field(out, rec.stamp);
        write_version_vector_field(out, "context", rec.context);
        write_text_field(out, "title", rec.title);
        out.push_back('}');
    }
    out += "],\"settings\":{";
    for (const auto& [field, reg] : show.settings) {
        // Keys in field order, which is not the order of the names.
        member_key(out, sync_model::show_setting_field_name(field));
        out.push_back('{');
        write_stamp_field(out, reg.stamp);
        // The setting is written as its own object, so its name appears twice: the member "follow"
        // holds a stamp and "value":{"field":"follow","value":true}. read_show_settings takes the
        // map key from the outer name and the value's kind from the inner one.
        write_show_setting(out, "value", reg.value);
        out.push_back('}');
    }
    out += "}}";
}

} // namespace

// Appends to out without clearing it, so the state can be set inside a larger text. As the maps
// are walked in key order, equal states give the same text.
void write_state(const State& state, std::string& out) {
    out.push_back('{');
    write_version_vector_field(out, "version", state.version);
    out += ",\"shows\":{";
    for (const auto& [id, show] : state.shows) {
        // member_key is called the same way for the first show and the later ones, so it must tell
        // from out whether a comma is due.
        member_key(out, id);
        write_show_state(out, show);
    }
    out += "},\"episodes\":[";
    bool first = true;
    for (const auto& [key, ep] : state.episodes) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        write_episode_key(out, key);
        out.push_back(',');
        write_episode_state(out, ep);
        out.push_back(']');
    }
    out += "],\"queue\":{\"entries\":[";
    // The flag is shared by the three arrays in turn and has to be set again before each, or the
    // next array would open with a comma.
    first = true;
    for (const auto& [dot, entry] : state.queue.entries) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        write_dot(out, dot);
        out += ",{\"episode\":";
        write_episode_key(out, entry.episode);
        out += ",\"position\":{";
        write_stamp_field(out, entry.position.stamp);
        write_position_field(out, "value", entry.position.value);
        out += "}}]";
    }
    out += "],\"removed\":[";
    first = true;
    for (const Dot& dot : state.queue.removed) {
        if (!first) out.push_back(',');
        first = false;
        write_dot(out, dot);
    }
    out += "]},\"settings\":{";
    for (const auto& [key, reg] : state.settings) {
        member_key(out, key);
        out.push_back('{');
        write_stamp_field(out, reg.stamp);
        // A register with no text is still written with its stamp; read_settings takes a null and
        // a missing "value" as the same.
        write_opt_text(out, "value", reg.value);
        out.push_back('}');
    }
    out += "}}";
}

std::string state_to_text(const State& state) {
    std::string out;
    out.reserve(256);
    write_state(state, out);
    return out;
}

Result<State> state_from_text(std::string_view text) {
    json::Reader r(text);
    State state = TRY(read_state(r));
    // Has to come after the state is read: finish checks what is left, so that a document followed
    // by more text fails instead of being taken for its first part.
    TRY(r.finish());
    return state;
}

// Path::value is the stricter of the two tree paths: a show setting in array form must give its
// name as a string here, not as an index.
Result<State> state_from_value(const json::Value& value) { return read_state(Tree{value, Path::value}); }

Result<Snapshot> snapshot_from_value(const json::Value& value) {
    Snapshot snap;
    TRY(read_record(Tree{value, Path::value}, snapshot_spec, [&](auto&& f, int i) -> Result<void> {
        switch (i) {
        // The number is stored without being compared with anything, and the state is read
        // whatever it says, so judging the version is left to the caller.
        case 0: snap.schema_version = TRY(u32_of(f)); break;
        case 1: snap.cursor = TRY(u64_of(f)); break;
        default: snap.state = TRY(read_state(f)); break;
        }
        return {};
    }));
    return snap;
}

} // namespace sync_json
