/*
 * Keeps global preferences as text under keys and per-show overrides as one typed row per show.
 * The global readers fall back to a default when the text is absent or not understood, so an odd
 * value does not fail the read, while a storage error is still passed on. A show's overrides are
 * read, changed and written back as a whole record; the write compares it with the old one and
 * records an operation for each replicated field that differs. The audio filters join both layers,
 * with the show's own choice ahead of the global one.
 */
#include "core/store/settings.hpp"

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "core/store/key_values.hpp"
#include "core/sync_client/outbox.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace store {

namespace {

Result<std::optional<std::string>> setting(Store& store, std::string_view key) {
    return read_value(store, KeyValueTable::settings, key);
}

Result<void> write_setting(Store& store, std::string_view key, std::string_view value) {
    return write_value(store, KeyValueTable::settings, key, value);
}

// Shared by the reader and both writers of a speed, so a value that one accepts is not rejected by
// another; the bounds equal those of the CHECK on subscription_settings.playback_speed.
bool speed_in_range(double speed) { return std::isfinite(speed) && speed >= min_speed && speed <= max_speed; }

} // namespace

Result<bool> read_bool_setting(Store& store, std::string_view key) {
    auto v = TRY(setting(store, key));
    // Only the exact text "true" is on; an absent key or other text reads as false.
    return v && *v == "true";
}

Result<void> write_bool_setting(Store& store, std::string_view key, bool value) {
    return write_setting(store, key, value ? "true" : "false");
}

Result<double> playback_speed(Store& store) {
    auto v = TRY(setting(store, "playback_speed"));
    if (!v) return 1.0;
    double speed = 0;
    const char* end = v->data() + v->size();
    auto [ptr, ec] = std::from_chars(v->data(), end, speed);
    // The whole text has to be a number in range: "1.5x" stops at the x, so ptr is not end, and
    // "4" parses but exceeds the maximum; both give 1.0.
    if (ec != std::errc() || ptr != end || !speed_in_range(speed)) return 1.0;
    return speed;
}

Result<void> set_playback_speed(Store& store, double speed) {
    if (!speed_in_range(speed)) return base::fail("speed must be between 0.5 and 3");
    // Within the range the shortest round-trip text never needs an exponent.
    return write_setting(store, "playback_speed", base::format_double(speed));
}

Result<NextEpisodeMode> next_episode_mode(Store& store) {
    auto v = TRY(setting(store, "next_episode_mode"));
    // Absent or unknown text means Queue here, whereas media_key_policy falls back to Skip.
    return v && *v == "same_podcast" ? NextEpisodeMode::SamePodcast : NextEpisodeMode::Queue;
}

Result<MediaKeyPolicy> media_key_policy(Store& store) {
    auto v = TRY(setting(store, "media_key_policy"));
    return v && *v == "queue" ? MediaKeyPolicy::Queue : MediaKeyPolicy::Skip;
}

Result<std::string> country_code(std::string_view text) {
    std::string code = base::unicode::ascii_lower(base::unicode::trim(text));
    auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    // The size is tested first, which keeps both index reads inside the string. " US " arrives
    // here as "us" and passes, "usa" fails on size, and a single two-byte letter has the right
    // size but fails the letter test.
    if (code.size() != 2 || !letter(code[0]) || !letter(code[1])) {
        return base::fail("country must be a two-letter code such as \"us\"");
    }
    return code;
}

Result<std::string> directory_country(Store& store) {
    auto v = TRY(setting(store, "directory_country"));
    // A stored "DE" normalizes to "de", which differs from the stored text, so the result is the
    // default "us" and not "de".
    if (v) {
        // A stored value counts only in the form the setter writes.
        if (auto code = country_code(*v); code && *code == *v) return *v;
    }
    return std::string("us");
}

Result<void> set_directory_country(Store& store, std::string_view country) {
    // Normalized before the write, so invalid input leaves the stored country as it was and the
    // reader's comparison holds for what is stored.
    return write_setting(store, "directory_country", TRY(country_code(country)));
}

Result<bool> live_search_enabled(Store& store) {
    auto v = TRY(setting(store, "live_search_enabled"));
    // On unless the text is exactly "false", the reverse of read_bool_setting, where an absent key
    // means off.
    return !(v && *v == "false");
}

Result<AudioFilterSettings> global_audio_filter_defaults(Store& store) {
    AudioFilterSettings s;
    s.level_speech = TRY(read_bool_setting(store, "level_speech"));
    s.shorten_pauses = TRY(read_bool_setting(store, "shorten_pauses"));
    return s;
}

Result<AudioFilterSettings> effective_audio_filters(Store& store, std::string_view subscription_id) {
    auto show = TRY(subscription_settings(store, subscription_id));
    auto global = TRY(global_audio_filter_defaults(store));
    // Only an absent override inherits: a show that stores false stays off even when the global
    // filter is on.
    return AudioFilterSettings{show.level_speech.value_or(global.level_speech),
                               show.shorten_pauses.value_or(global.shorten_pauses)};
}

// Reports whether it wrote anything; a second call straight after finds nothing left on, writes
// nothing and returns false.
Result<bool> turn_off_pause_shortening(Store& store) {
    bool changed = false;
    if (TRY(read_bool_setting(store, "shorten_pauses"))) {
        TRY(write_bool_setting(store, "shorten_pauses", false));
        changed = true;
    }
    // Only the shows whose override is on, in the order of the subscription list by title; the
    // reload runs this every time, and most libraries have none.
    auto shows = TRY(store.db().query_all<std::string>(
        "SELECT s.id FROM subscriptions s JOIN subscription_settings ss ON ss.subscription_id = s.id"
        " WHERE ss.shorten_pauses IS NOT NULL AND ss.shorten_pauses != 0"
        " ORDER BY COALESCE(ss.pinned, 0) DESC, s.title, s.id"));
    for (const auto& id : shows) {
        // The full record is loaded because the save writes all of its fields; starting from an
        // empty one would clear the show's other overrides.
        auto settings = TRY(subscription_settings(store, id));
        // Reset and not set to false: the show inherits again, and the global value is already off
        // by this point. A show that stores an explicit false is not selected and keeps it.
        settings.shorten_pauses.reset();
        TRY(set_subscription_settings(store, id, settings));
        changed = true;
    }
    return changed;
}

Result<SubscriptionSettings> subscription_settings(Store& store, std::string_view subscription_id) {
    auto& db = store.db();
    // Tells an unknown show, which is an error, from a known show without a settings row, which
    // yields a record that inherits everything.
    if (!TRY(db.query_one<bool>("SELECT EXISTS(SELECT 1 FROM subscriptions WHERE id = ?1)", subscription_id))) {
        return base::fail(fmt::format("unknown subscription {}", subscription_id));
    }
    // The type list, the selected columns and the names bound below match by position, so a new
    // column has to go into all three at the same place. Several neighbours share a type, and
    // swapping those would still compile.
    auto row = TRY((db.query_optional<std::optional<double>, std::optional<std::uint32_t>, std::optional<std::uint32_t>,
                                      std::optional<std::string>, std::optional<bool>, std::optional<bool>,
                                      std::optional<bool>, std::optional<bool>, std::optional<std::uint32_t>>(
        "SELECT playback_speed, skip_intro_seconds, skip_outro_seconds, next_episode_mode, pinned,"
        " sort_oldest_first, level_speech, shorten_pauses, episode_limit"
        " FROM subscription_settings WHERE subscription_id = ?1",
        subscription_id)));
    SubscriptionSettings s;
    if (!row) return s;
    const auto& [speed, intro, outro, mode, pinned, oldest, level, shorten, limit] = *row;
    s.playback_speed = speed;
    s.skip_intro_seconds = intro;
    s.skip_outro_seconds = outro;
    if (mode) s.next_episode_mode = sync_model::next_episode_mode_from_name(*mode);
    s.pinned = pinned;
    s.sort_oldest_first = oldest;
    s.level_speech = level;
    s.shorten_pauses = shorten;
    s.episode_limit = limit;
    return s;
}

namespace {

std::optional<std::string> mode_text(const std::optional<NextEpisodeMode>& mode) {
    // An absent mode becomes NULL in the row, which subscription_settings reads back as an absent
    // override.
    if (!mode) return std::nullopt;
    return std::string(sync_model::next_episode_mode_name(*mode));
}

// The replicated fields that differ, in the order their operations are recorded.
std::vector<sync_model::ShowSetting> changed_fields(const SubscriptionSettings& old, const SubscriptionSettings& now) {
    using sync_model::ShowSetting;
    // Removing an override counts as a change too: going from 1.5 to absent records PlaybackSpeed
    // without a value. The two audio filters are not compared, so a change to them stays in the
    // local row.
    std::vector<ShowSetting> out;
    if (old.playback_speed != now.playback_speed) out.push_back(ShowSetting::PlaybackSpeed{now.playback_speed});
    if (old.skip_intro_seconds != now.skip_intro_seconds) {
        out.push_back(ShowSetting::SkipIntroSeconds{now.skip_intro_seconds});
    }
    if (old.skip_outro_seconds != now.skip_outro_seconds) {
        out.push_back(ShowSetting::SkipOutroSeconds{now.skip_outro_seconds});
    }
    if (old.next_episode_mode != now.next_episode_mode) {
        out.push_back(ShowSetting::NextEpisodeMode{now.next_episode_mode});
    }
    if (old.pinned != now.pinned) out.push_back(ShowSetting::Pinned{now.pinned});
    if (old.sort_oldest_first != now.sort_oldest_first) out.push_back(ShowSetting::SortOldestFirst{now.sort_oldest_first});
    if (old.episode_limit != now.episode_limit) out.push_back(ShowSetting::EpisodeLimit{now.episode_limit});
    return out;
}

} // namespace

Result<void> set_subscription_settings(Store& store, std::string_view subscription_id,
                                       const SubscriptionSettings& s) {
    // These limits repeat the table's CHECK constraints to give a readable error before the
    // transaction starts. The skip fields are unsigned, so they need only the upper bound.
    if (s.episode_limit && (*s.episode_limit < 1 || *s.episode_limit > 50)) {
        return base::fail("episode limit must be between 1 and 50");
    }
    if (s.playback_speed && !speed_in_range(*s.playback_speed)) return base::fail("speed must be between 0.5 and 3");
    if (s.skip_intro_seconds && *s.skip_intro_seconds > 600) {
        return base::fail("skip intro must be between 0 and 600 seconds");
    }
    if (s.skip_outro_seconds && *s.skip_outro_seconds > 600) {
        return base::fail("skip outro must be between 0 and 600 seconds");
    }
    auto& db = store.db();
    // IMMEDIATE: the read of the old values, the row and the operations are one step.
    return db::with_immediate(db, [&]() -> Result<void> {
        // Has to come before the upsert, or the comparison below would find no difference. It also
        // stops an unknown show before anything is written.
        auto old = TRY(subscription_settings(store, subscription_id));
        // Runs while the row still holds the old overrides.
        TRY(outbox::backfill_show_settings(store));
        // Absent fields are written as NULL and so clear the stored override. Columns not named
        // here, such as follow, keep their value when the row exists.
        TRY(db.execute("INSERT INTO subscription_settings (subscription_id, playback_speed, skip_intro_seconds,"
                       " skip_outro_seconds, next_episode_mode, pinned, sort_oldest_first, level_speech,"
                       " shorten_pauses, episode_limit) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                       " ON CONFLICT(subscription_id) DO UPDATE SET playback_speed = excluded.playback_speed,"
                       " skip_intro_seconds = excluded.skip_intro_seconds,"
                       " skip_outro_seconds = excluded.skip_outro_seconds,"
                       " next_episode_mode = excluded.next_episode_mode, pinned = excluded.pinned,"
                       " sort_oldest_first = excluded.sort_oldest_first, level_speech = excluded.level_speech,"
                       " shorten_pauses = excluded.shorten_pauses, episode_limit = excluded.episode_limit",
                       subscription_id, s.playback_speed, s.skip_intro_seconds, s.skip_outro_seconds,
                       mode_text(s.next_episode_mode), s.pinned, s.sort_oldest_first, s.level_speech,
                       s.shorten_pauses, s.episode_limit));
        auto sync_id = TRY(outbox::subscription_sync_id(store, subscription_id));
        // A show without a sync id keeps its new row, but there is no identity to record
        // operations under.
        if (!sync_id) return {};
        // Changing the speed from 1 to 1.5 and shorten_pauses in one call updates both columns but
        // records one operation, for the speed. The sync id is copied each time because the next
        // field needs it again.
        for (auto& field : changed_fields(old, s)) {
            TRY(outbox::record_local_op(store, sync_model::OpKind::SetShowSetting{*sync_id, std::move(field)}));
        }
        return {};
    });
}

} // namespace store
