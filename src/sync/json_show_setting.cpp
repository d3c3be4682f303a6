// A per-show setting: {"field": name, "value": value or null}. The name may also be given as an
// object with one member whose key is the name and whose value is null, the value may come
// before the name (it is then kept and read once the name is known), and the array form is
// [name, value]; an operation kind's copy may name the setting by its index.

#include "sync/json_forms.hpp"

#include <cmath>

namespace sync_json {

using namespace detail;
using sync_model::NextEpisodeMode;

namespace {

// The position of a name is the setting's number: find returns it, cleared and setting_value
// switch on it, and the writers go back from the variant's index() to the name. So this order, the
// variant's alternatives and ShowSettingField have to agree; "follow" is 4 in each.
constexpr std::string_view setting_names[] = {"playback_speed", "skip_intro_seconds", "skip_outro_seconds",
                                              "next_episode_mode", "follow", "pinned", "sort_oldest_first",
                                              "episode_limit"};
constexpr std::string_view setting_list = "one of `playback_speed`, `skip_intro_seconds`, `skip_outro_seconds`, "
                                          "`next_episode_mode`, `follow`, `pinned`, `sort_oldest_first`, `episode_limit`";
// A mode's position here is cast straight to NextEpisodeMode and back, so the order has to match
// the enum: "queue" is 0, "same_podcast" is 1.
constexpr std::string_view mode_names[] = {"queue", "same_podcast"};
constexpr std::string_view mode_list = "`queue` or `same_podcast`";
constexpr std::string_view setting_expecting = "adjacently tagged enum ShowSetting";

// A name looked up among the setting names or the mode names; the error has no position yet.
struct Names {
    std::span<const std::string_view> names;
    std::string_view list;

    // Compares exactly, case included, and returns the index of the first match. Text callers wrap
    // a failure with error_here to give it a position; tree callers pass it on unchanged.
    Result<int> find(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        return base::fail(tree_error(unknown_variant(name, list)));
    }
};
constexpr Names settings_names{setting_names, setting_list};
constexpr Names modes_names{mode_names, mode_list};

// Builds the setting for a null or left-out value. Any number outside 0 to 6 falls to
// EpisodeLimit, so callers must pass an index that find or the bound check has already accepted.
ShowSetting cleared(int field) {
    switch (field) {
    case 0: return ShowSetting::PlaybackSpeed{};
    case 1: return ShowSetting::SkipIntroSeconds{};
    case 2: return ShowSetting::SkipOutroSeconds{};
    case 3: return ShowSetting::NextEpisodeMode{};
    case 4: return ShowSetting::Follow{};
    case 5: return ShowSetting::Pinned{};
    case 6: return ShowSetting::SortOldestFirst{};
    default: return ShowSetting::EpisodeLimit{};
    }
}

// ---- Names on the text path: a string, or {"name": null} ----

Result<int> name_from_text(json::Reader& r, const Names& names) {
    int c = r.peek();
    if (c == '"') {
        std::string scratch;
        std::string_view s = TRY(r.string_view(scratch));
        auto i = names.find(s);
        if (!i) return base::fail(r.error_here(i.error().message()));
        return *i;
    }
    if (c == '{') {
        TRY(r.enter());
        r.bump();
        int k = r.peek();
        if (k == json::Reader::end_of_text) return base::fail(r.error_at_next("EOF while parsing a value"));
        if (k == '}') return base::fail(r.error_at_next("expected value"));
        if (k != '"') return base::fail(r.error_at_next("key must be a string"));
        std::string scratch;
        std::string_view s = TRY(r.string_view(scratch));
        auto i = names.find(s);
        if (!i) return base::fail(r.error_here(i.error().message()));
        TRY(r.colon());
        if (!TRY(null_of(r))) return base::fail(r.invalid_type("unit"));
        // After the null just a closing brace may follow: {"follow":null,"pinned":null} stops at
        // the comma with "expected value".
        int e = r.peek();
        if (e == json::Reader::end_of_text) return base::fail(r.error_here("EOF while parsing an object"));
        if (e != '}') return base::fail(r.error_here("expected value"));
        r.bump();
        r.leave();
        return *i;
    }
    if (c == json::Reader::end_of_text) return base::fail(r.error_at_next("EOF while parsing a value"));
    return base::fail(r.error_at_next("expected value"));
}

// ---- Names on the tree paths ----

Result<int> name_from_tree(const Tree& t, const Names& names) {
    if (const std::string* s = t.v.as_string()) return names.find(*s);
    if (const json::Object* o = t.v.as_object()) {
        // The size check also guards members()[0]; an empty object and one with two members fail
        // with the same message.
        if (o->size() != 1) return base::fail(tree_error(invalid_value("map", "map with a single key")));
        const json::Member& m = o->members()[0];
        int i = TRY(names.find(m.key));
        bool unit = m.value.is_null();
        // A buffered value may also give the unit as an empty object: {"queue": {}} is then 0,
        // while on Path::value and on the text path it fails.
        if (t.path == Path::buffered && m.value.is_object() && m.value.as_object()->empty()) unit = true;
        if (!unit) return base::fail(tree_error(invalid_type(json::describe(m.value), "unit")));
        return i;
    }
    return base::fail(tree_error(invalid_type(json::describe(t.v), "string or map")));
}

// ---- Values ----

Result<int> mode_of(json::Reader& r) { return name_from_text(r, modes_names); }
Result<int> mode_of(const Tree& t) { return name_from_tree(t, modes_names); }

template <class In>
Result<ShowSetting> setting_value(In&& in, int field) {
    // Null is tested before the field is looked at, so it clears a setting of any kind. The reads
    // below use the same input and so count on null_of leaving a non-null value unread.
    if (TRY(null_of(in))) return cleared(field);
    switch (field) {
    case 0: return ShowSetting(ShowSetting::PlaybackSpeed{TRY(f64_of(in))});
    case 1: return ShowSetting(ShowSetting::SkipIntroSeconds{TRY(u32_of(in))});
    case 2: return ShowSetting(ShowSetting::SkipOutroSeconds{TRY(u32_of(in))});
    case 3: return ShowSetting(ShowSetting::NextEpisodeMode{static_cast<NextEpisodeMode>(TRY(mode_of(in)))});
    case 4: return ShowSetting(ShowSetting::Follow{TRY(bool_of(in))});
    case 5: return ShowSetting(ShowSetting::Pinned{TRY(bool_of(in))});
    case 6: return ShowSetting(ShowSetting::SortOldestFirst{TRY(bool_of(in))});
    default: return ShowSetting(ShowSetting::EpisodeLimit{TRY(u32_of(in))});
    }
}

// What the object form has taken so far.
enum class Seen { nothing, field, both, value_kept };

} // namespace

namespace detail {

// Takes members in the order they come and does not go back in the text, which is why a value met
// before its name has to be parsed and kept.
Result<ShowSetting> read_show_setting(json::Reader& r) {
    int c = r.peek();
    if (c == '{') {
        TRY(r.enter());
        r.bump();
        // Moves from nothing to field to both, or from nothing to value_kept to both. Each
        // duplicate check names the two states in which that member has already been taken.
        Seen seen = Seen::nothing;
        int field = 0;
        ShowSetting result;
        json::Value kept;
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (TRY(r.next_key(first, scratch, key))) {
            if (key == "field") {
                if (seen == Seen::field || seen == Seen::both) return base::fail(r.error_here(duplicate_field("field")));
                TRY(r.colon());
                field = TRY(name_from_text(r, settings_names));
                // The kept value follows the looser buffered rules:
                // {"value":{"queue":{}},"field":"next_episode_mode"} gives the queue mode, though
                // the same value after the name is refused by name_from_text.
                if (seen == Seen::value_kept) {
                    // The value came first: it was kept as parsed and is read now.
                    auto v = setting_value(Tree{kept, Path::buffered}, field);
                    if (!v) return base::fail(r.error_here(v.error().message()));
                    result = std::move(*v);
                    seen = Seen::both;
                } else {
                    seen = Seen::field;
                }
            } else if (key == "value") {
                if (seen == Seen::both || seen == Seen::value_kept) return base::fail(r.error_here(duplicate_field("value")));
                TRY(r.colon());
                if (seen == Seen::field) {
                    result = TRY(setting_value(r, field));
                    seen = Seen::both;
                } else {
                    // Repeated keys are kept so that a mode object such as
                    // {"queue":null,"queue":null} still has two members and fails the one-member
                    // check, as it does when read directly.
                    kept = TRY(r.value({.keep_repeated_keys = true}));
                    seen = Seen::value_kept;
                }
            } else {
                TRY(r.colon());
                TRY(r.skip_value());
            }
        }
        r.bump();
        r.leave();
        // A value with no name cannot be read, as its type depends on the field, so it fails just
        // like an empty object.
        if (seen == Seen::nothing || seen == Seen::value_kept) return base::fail(r.error_here(missing_field("field")));
        // {"field":"follow"} alone means the same as with "value":null.
        if (seen == Seen::field) return cleared(field);
        return result;
    }
    if (c == '[') {
        TRY(r.enter());
        r.bump();
        bool first = true;
        if (!TRY(r.next_element(first))) {
            r.bump();
            return base::fail(r.error_here(invalid_length(0, setting_expecting)));
        }
        int field = 0;
        // Here the name must be a plain string; the one-member object is taken for "field" but not
        // in the array form.
        if (r.peek() == '"') {
            std::string scratch;
            std::string_view s = TRY(r.string_view(scratch));
            auto i = settings_names.find(s);
            if (!i) return base::fail(r.error_here(i.error().message()));
            field = *i;
        } else {
            return base::fail(r.invalid_type("variant identifier"));
        }
        if (!TRY(r.next_element(first))) {
            r.bump();
            return base::fail(r.error_here(invalid_length(1, setting_expecting)));
        }
        ShowSetting result = TRY(setting_value(r, field));
        TRY(r.end_array());
        r.leave();
        return result;
    }
    return base::fail(r.invalid_type(setting_expecting));
}

// Applies the text reader's rules to a parsed value. t.path is handed on to the nested trees, so
// the buffered forms are accepted for the name and the mode too.
Result<ShowSetting> read_show_setting(const Tree& t) {
    if (const json::Object* o = t.v.as_object()) {
        Seen seen = Seen::nothing;
        int field = 0;
        ShowSetting result;
        const json::Value* kept = nullptr;
        for (const json::Member& m : *o) {
            if (m.key == "field") {
                if (seen == Seen::field || seen == Seen::both) return base::fail(tree_error(duplicate_field("field")));
                field = TRY(name_from_tree(Tree{m.value, t.path}, settings_names));
                if (seen == Seen::value_kept) {
                    // Read as buffered whatever t.path is, which matches how the text reader
                    // treats a value that came first.
                    result = TRY(setting_value(Tree{*kept, Path::buffered}, field));
                    seen = Seen::both;
                } else {
                    seen = Seen::field;
                }
            } else if (m.key == "value") {
                if (seen == Seen::both || seen == Seen::value_kept) return base::fail(tree_error(duplicate_field("value")));
                if (seen == Seen::field) {
                    result = TRY(setting_value(Tree{m.value, t.path}, field));
                    seen = Seen::both;
                } else {
                    kept = &m.value;
                    seen = Seen::value_kept;
                }
            }
        }
        if (seen == Seen::nothing || seen == Seen::value_kept) return base::fail(tree_error(missing_field("field")));
        if (seen == Seen::field) return cleared(field);
        return result;
    }
    if (const json::Array* a = t.v.as_array()) {
        if (a->empty()) return base::fail(tree_error(invalid_length(0, setting_expecting)));
        const json::Value& name = (*a)[0];
        int field = 0;
        if (const std::string* s = name.as_string()) {
            field = TRY(settings_names.find(*s));
        } else if (t.path == Path::buffered && name.kind() == json::Kind::u64) {
            // The bound is checked on the unsigned number before it is narrowed to int: 3 picks
            // next_episode_mode and 8 is refused. The 8 in the message is fixed text and has to
            // follow the length of setting_names.
            if (name.u64_unchecked() >= std::size(setting_names))
                return base::fail(tree_error(invalid_value(json::describe(name), "variant index 0 <= i < 8")));
            field = static_cast<int>(name.u64_unchecked());
        } else {
            return base::fail(tree_error(invalid_type(json::describe(name), "variant identifier")));
        }
        // Checked after the name, so ["volume"] reports an unknown name and ["follow"] a length of
        // 1.
        if (a->size() < 2) return base::fail(tree_error(invalid_length(1, setting_expecting)));
        ShowSetting result = TRY(setting_value(Tree{(*a)[1], t.path}, field));
        if (a->size() > 2) return base::fail(tree_error(too_long(a->size(), 2, t.path)));
        return result;
    }
    return base::fail(tree_error(invalid_type(json::describe(t.v), setting_expecting)));
}

// Writes both members even for a cleared setting, name first, so read_show_setting can read the
// value directly without keeping it. Thirty seconds of intro gives
// {"field":"skip_intro_seconds","value":30}.
void write_show_setting_object(std::string& out, const ShowSetting& setting) {
    out += "{\"field\":";
    json::write_string(out, setting_names[setting.setting.index()]);
    out += ",\"value\":";
    // The empty case comes first because the branches after it dereference the value. The type
    // test on *s.value picks the three yes-or-no settings together; what remains are the u32 ones,
    // so a setting of a new type needs its own branch.
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if (!s.value) {
                out += "null";
            } else if constexpr (std::is_same_v<S, ShowSetting::PlaybackSpeed>) {
                json::write_f64(out, *s.value);
            } else if constexpr (std::is_same_v<S, ShowSetting::NextEpisodeMode>) {
                json::write_string(out, mode_names[static_cast<int>(*s.value)]);
            } else if constexpr (std::is_same_v<decltype(*s.value), const bool&>) {
                out += *s.value ? "true" : "false";
            } else {
                json::write_u64(out, *s.value);
            }
        },
        setting.setting);
    out.push_back('}');
}

} // namespace detail

void write_show_setting(std::string& out, std::string_view key, const ShowSetting& setting) {
    member_key(out, key);
    write_show_setting_object(out, setting);
}

// Builds the same two members as the text writer, but as a tree, and puts them in the caller's
// kind object under "setting". The optional is tested here for speed and mode, and passed whole to
// the helpers for the other types.
void show_setting_to_value(json::Object& kind, const ShowSetting& setting) {
    json::Object o;
    o.reserve(2);
    value_field_setting_name(o, setting_names[setting.setting.index()]);
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ShowSetting::PlaybackSpeed>) {
                o.set("value", s.value ? f64_value(*s.value) : json::Value());
            } else if constexpr (std::is_same_v<S, ShowSetting::NextEpisodeMode>) {
                o.set("value", s.value ? json::Value(mode_names[static_cast<int>(*s.value)]) : json::Value());
            } else if constexpr (std::is_same_v<decltype(*s.value), const bool&>) {
                value_field_opt_bool(o, s.value);
            } else {
                value_field_opt_u32(o, s.value);
            }
        },
        setting.setting);
    kind.set("setting", json::Value(std::move(o)));
}

Result<ShowSetting> show_setting_from_text(json::Reader& reader) { return read_show_setting(reader); }
Result<ShowSetting> show_setting_from_value(const json::Value& value) { return read_show_setting(Tree{value, Path::value}); }
// Unlike show_setting_from_value, this also takes a setting's index in the array form, so [4,
// true] sets follow, and an empty object where a name's member would otherwise need null.
Result<ShowSetting> show_setting_from_buffered(const json::Value& value) {
    return read_show_setting(Tree{value, Path::buffered});
}

// The cast holds as long as ShowSettingField lists the settings in the order of setting_names. The
// state reader uses this to check the keys of a show's settings.
Result<ShowSettingField> show_setting_field_from_name(std::string_view name) {
    return static_cast<ShowSettingField>(TRY(settings_names.find(name)));
}

} // namespace sync_json
