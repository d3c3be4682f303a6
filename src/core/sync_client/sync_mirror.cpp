// The merged state written back into the library tables that the views, the player and the
// queue read. The direction is state to tables only: nothing here records an operation.

#include "core/sync_client/outbox.hpp"

#include "base/uuid.hpp"
#include "core/store/cleanup.hpp"

#include <fmt/format.h>
#include <map>
#include <set>
#include <unordered_set>

namespace outbox {

using sync_model::EpisodeKey;
using sync_model::Op;
using sync_model::OpKind;
using sync_model::ShowSetting;
using sync_model::ShowSettingField;
namespace state = sync_model::state;

namespace {

Result<std::optional<std::string>> local_subscription(Store& store, std::string_view show) {
    return store.db().query_optional<std::string>("SELECT id FROM subscriptions WHERE sync_id = ?1", show);
}

// The column a replicated show setting lands in, with the statement that writes it.
struct SettingColumn {
    ShowSettingField field;
    std::string_view sql;
};

constexpr SettingColumn setting_columns[] = {
    {ShowSettingField::PlaybackSpeed,
     "INSERT INTO subscription_settings (subscription_id, playback_speed) VALUES (?1, ?2)"
     " ON CONFLICT(subscription_id) DO UPDATE SET playback_speed = excluded.playback_speed"},
    {ShowSettingField::SkipIntroSeconds,
     "INSERT INTO subscription_settings (subscription_id, skip_intro_seconds) VALUES (?1, ?2)"
     " ON CONFLICT(subscription_id) DO UPDATE SET skip_intro_seconds = excluded.skip_intro_seconds"},
    {ShowSettingField::SkipOutroSeconds,
     "INSERT INTO subscription_settings (subscription_id, skip_outro_seconds) VALUES (?1, ?2)"
     " ON CONFLICT(subscription_id) DO UPDATE SET skip_outro_seconds = excluded.skip_outro_seconds"},
    {ShowSettingField::NextEpisodeMode,
     "INSERT INTO subscription_settings (subscription_id, next_episode_mode) VALUES (?1, ?2)"
     " ON CONFLICT(subscription_id) DO UPDATE SET next_episode_mode = excluded.next_episode_mode"},
    {ShowSettingField::Pinned,
     "INSERT INTO subscription_settings (subscription_id, pinned) VALUES (?1, ?2)"
     " ON CONFLICT(subscription_id) DO UPDATE SET pinned = excluded.pinned"},
    {ShowSettingField::SortOldestFirst,
     "INSERT INTO subscription_settings (subscription_id, sort_oldest_first) VALUES (?1, ?2)"
     " ON CONFLICT(subscription_id) DO UPDATE SET sort_oldest_first = excluded.sort_oldest_first"},
    {ShowSettingField::EpisodeLimit,
     "INSERT INTO subscription_settings (subscription_id, episode_limit) VALUES (?1, ?2)"
     " ON CONFLICT(subscription_id) DO UPDATE SET episode_limit = excluded.episode_limit"},
};

Result<void> write_setting(Store& store, std::string_view sql, const std::string& subscription,
                           const ShowSetting& setting) {
    return std::visit(
        [&](const auto& s) -> Result<void> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ShowSetting::NextEpisodeMode>) {
                std::optional<std::string> text;
                if (s.value) text = std::string(sync_model::next_episode_mode_name(*s.value));
                TRY(store.db().execute(sql, subscription, text));
            } else {
                TRY(store.db().execute(sql, subscription, s.value));
            }
            return {};
        },
        setting.setting);
}

} // namespace

Result<void> mirror_show_settings(Store& store, const state::State& state, std::string_view show) {
    auto subscription = TRY(local_subscription(store, show));
    if (!subscription) return {};
    for (const auto& column : setting_columns) {
        auto value = state::show_setting_value(state, show, column.field);
        if (!value) continue;
        TRY(write_setting(store, column.sql, *subscription, *value));
    }
    return {};
}

Result<void> mirror_current(Store& store, const state::State& state, const EpisodeKey& key) {
    auto flag = state::current_flag(state, key);
    if (!flag) return {};
    auto episode = TRY(episode_id_for_key(store, key));
    if (!episode) return {};
    TRY(store.db().execute("UPDATE episodes SET current = ?2 WHERE id = ?1", *episode, *flag));
    return {};
}

Result<void> mirror_played(Store& store, const state::State& state, const EpisodeKey& key) {
    if (!state::played_dot(state, key)) return {};
    auto episode = TRY(episode_id_for_key(store, key));
    if (!episode) return {};
    TRY(store.db().execute("UPDATE episodes SET played = ?2 WHERE id = ?1", *episode, state::played_flag(state, key)));
    return {};
}

Result<void> mirror_checkpoint(Store& store, const state::State& state, const EpisodeKey& key) {
    auto episode = TRY(episode_id_for_key(store, key));
    if (!episode) return {};
    auto sessions = state::sorted_sessions(state, key);
    if (sessions.empty()) {
        TRY(store.db().execute("DELETE FROM playback_checkpoints WHERE episode_id = ?1", *episode));
        return {};
    }
    const auto& winner = sessions.front();
    // This device's own session is already in its table, with a position at least as new.
    auto device = TRY(device_id(store));
    if (device && winner.key.device == *device) return {};
    TRY(store.db().execute("INSERT INTO playback_checkpoints (episode_id, session_id, position_ms, speed)\n"
                           "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(episode_id) DO UPDATE SET\n"
                           "session_id = excluded.session_id, position_ms = excluded.position_ms,\n"
                           "speed = excluded.speed, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                           *episode, winner.key.session, winner.position_ms, winner.speed));
    return {};
}

Result<void> mirror_queue(Store& store, const state::State& state) {
    auto rows = TRY((store.db().query_all<std::string, std::string, std::optional<std::string>>(
        "SELECT id, episode_id, sync_entry FROM queue_entries ORDER BY position, rowid")));
    std::map<std::string, std::string, std::less<>> by_entry;
    std::vector<std::pair<std::string, std::string>> unsynced;
    for (auto& [id, episode, entry] : rows) {
        if (entry) {
            by_entry.emplace(std::move(*entry), std::move(id));
        } else {
            unsynced.emplace_back(std::move(id), std::move(episode));
        }
    }
    struct Row {
        std::string id;
        std::string episode;
        std::optional<std::string> entry;
    };
    std::vector<Row> rebuilt;
    std::unordered_set<std::string> queued;
    for (const auto& item : state::ordered_queue(state)) {
        auto episode = TRY(episode_id_for_key(store, item.episode));
        if (!episode) continue;
        std::string entry = format_sync_entry(item.entry);
        auto reused = by_entry.find(entry);
        std::string id = reused != by_entry.end() ? reused->second : base::uuid::v4();
        queued.insert(*episode);
        rebuilt.push_back({std::move(id), std::move(*episode), std::move(entry)});
    }
    // A local row made while sync was off keeps its place at the end, unless the replicated
    // queue already holds its episode: a second row of one episode cannot exist, and keeping
    // it would fail every later rebuild.
    for (auto& [id, episode] : unsynced) {
        if (queued.contains(episode)) continue;
        rebuilt.push_back({std::move(id), std::move(episode), std::nullopt});
    }
    TRY(store.db().execute("DELETE FROM queue_entries"));
    std::int64_t position = 0;
    for (const auto& row : rebuilt) {
        TRY(store.db().execute("INSERT INTO queue_entries (id, episode_id, position, sync_entry) VALUES (?1, ?2, ?3, ?4)",
                               row.id, row.episode, position++, row.entry));
    }
    return {};
}

Result<void> mirror_state(Store& store, const state::State& state) {
    for (const auto& show :
         TRY(store.db().query_all<std::string>("SELECT sync_id FROM subscriptions WHERE sync_id IS NOT NULL"))) {
        TRY(mirror_show_settings(store, state, show));
    }
    for (const auto& entry : state::current_entries(state)) TRY(mirror_current(store, state, entry.episode));
    for (const auto& key : state::played_entries(state)) TRY(mirror_played(store, state, key));
    for (const auto& key : state::episodes_with_sessions(state)) TRY(mirror_checkpoint(store, state, key));
    return mirror_queue(store, state);
}

Result<void> mirror_changes(Store& store, const state::State& state, const std::vector<Op>& applied) {
    for (const auto& op : applied) {
        const auto* unsubscribe = std::get_if<OpKind::Unsubscribe>(&op.kind.kind);
        if (!unsubscribe) continue;
        auto show = state.shows.find(unsubscribe->show);
        // A subscribe that the unsubscribing device had not seen keeps the show.
        if (show != state.shows.end() && !show->second.subscribes.empty()) continue;
        if (auto subscription = TRY(local_subscription(store, unsubscribe->show))) {
            TRY(store::purge_subscription(store, *subscription));
        }
    }
    std::set<std::string> shows;
    std::set<EpisodeKey> current;
    std::set<EpisodeKey> played;
    std::set<EpisodeKey> checkpoints;
    bool queue = false;
    for (const auto& op : applied) {
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, OpKind::SetShowSetting>) {
                    shows.insert(k.show);
                } else if constexpr (std::is_same_v<K, OpKind::SetCurrent>) {
                    current.insert(k.episode);
                } else if constexpr (std::is_same_v<K, OpKind::SetPlayed>) {
                    played.insert(k.episode);
                    checkpoints.insert(k.episode);
                } else if constexpr (std::is_same_v<K, OpKind::Checkpoint>) {
                    checkpoints.insert(k.episode);
                } else if constexpr (std::is_same_v<K, OpKind::QueueAdd> || std::is_same_v<K, OpKind::QueueMove> ||
                                     std::is_same_v<K, OpKind::QueueRemove>) {
                    queue = true;
                }
            },
            op.kind.kind);
    }
    for (const auto& show : shows) TRY(mirror_show_settings(store, state, show));
    for (const auto& key : current) TRY(mirror_current(store, state, key));
    for (const auto& key : played) TRY(mirror_played(store, state, key));
    for (const auto& key : checkpoints) TRY(mirror_checkpoint(store, state, key));
    if (queue) TRY(mirror_queue(store, state));
    return {};
}

} // namespace outbox
