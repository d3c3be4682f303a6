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

namespace {

// The single-episode writes, for an episode already found in the library.
Result<void> write_current(Store& store, const state::State& state, const EpisodeKey& key, const std::string& episode) {
    auto flag = state::current_flag(state, key);
    if (!flag) return {};
    TRY(store.db().execute("UPDATE episodes SET current = ?2 WHERE id = ?1", episode, *flag));
    return {};
}

Result<void> write_played(Store& store, const state::State& state, const EpisodeKey& key, const std::string& episode) {
    if (!state::played_dot(state, key)) return {};
    TRY(store.db().execute("UPDATE episodes SET played = ?2 WHERE id = ?1", episode, state::played_flag(state, key)));
    return {};
}

Result<void> write_checkpoint(Store& store, const state::State& state, const EpisodeKey& key,
                              const std::string& episode) {
    auto sessions = state::sorted_sessions(state, key);
    if (sessions.empty()) {
        TRY(store.db().execute("DELETE FROM playback_checkpoints WHERE episode_id = ?1", episode));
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
                           episode, winner.key.session, winner.position_ms, winner.speed));
    return {};
}

} // namespace

Result<void> mirror_current(Store& store, const state::State& state, const EpisodeKey& key) {
    if (!state::current_flag(state, key)) return {};
    auto episode = TRY(episode_id_for_key(store, key));
    if (!episode) return {};
    return write_current(store, state, key, *episode);
}

Result<void> mirror_played(Store& store, const state::State& state, const EpisodeKey& key) {
    if (!state::played_dot(state, key)) return {};
    auto episode = TRY(episode_id_for_key(store, key));
    if (!episode) return {};
    return write_played(store, state, key, *episode);
}

Result<void> mirror_checkpoint(Store& store, const state::State& state, const EpisodeKey& key) {
    auto episode = TRY(episode_id_for_key(store, key));
    if (!episode) return {};
    return write_checkpoint(store, state, key, *episode);
}

Result<void> mirror_queue(Store& store, const state::State& state) {
    struct Row {
        std::string id;
        std::string episode;
        std::optional<std::string> entry;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> stored;
    bool numbered = true; // positions 0 to n-1
    std::map<std::string, std::size_t, std::less<>> by_entry;
    for (auto& [id, episode, entry, position] :
         TRY((store.db().query_all<std::string, std::string, std::optional<std::string>, std::int64_t>(
             "SELECT id, episode_id, sync_entry, position FROM queue_entries ORDER BY position, rowid")))) {
        numbered = numbered && position == static_cast<std::int64_t>(stored.size());
        if (entry) by_entry.emplace(*entry, stored.size());
        stored.push_back({std::move(id), std::move(episode), std::move(entry)});
    }
    std::vector<Row> rebuilt;
    std::unordered_set<std::string> queued;
    for (const auto& item : state::ordered_queue(state)) {
        std::string entry = format_sync_entry(item.entry);
        // A row that carries the entry keeps its id, and names the entry's episode already: an
        // entry never changes its episode.
        if (auto reused = by_entry.find(entry); reused != by_entry.end()) {
            const Row& row = stored[reused->second];
            queued.insert(row.episode);
            rebuilt.push_back(row);
            continue;
        }
        auto episode = TRY(episode_id_for_key(store, item.episode));
        if (!episode) continue;
        queued.insert(*episode);
        rebuilt.push_back({base::uuid::v4(), std::move(*episode), std::move(entry)});
    }
    // A local row made while sync was off keeps its place at the end, unless the replicated
    // queue already holds its episode: a second row of one episode cannot exist, and keeping
    // it would fail every later rebuild.
    for (const auto& row : stored) {
        if (!row.entry && !queued.contains(row.episode)) rebuilt.push_back(row);
    }
    // A local change has usually put the rows in this order already.
    if (numbered && rebuilt == stored) return {};
    TRY(store.db().execute("DELETE FROM queue_entries"));
    std::int64_t position = 0;
    for (const auto& row : rebuilt) {
        TRY(store.db().execute("INSERT INTO queue_entries (id, episode_id, position, sync_entry) VALUES (?1, ?2, ?3, ?4)",
                               row.id, row.episode, position++, row.entry));
    }
    return {};
}

Result<void> mirror_state(Store& store, const state::State& state, const state::State* before) {
    // The library keeps a show only while the state subscribes it. A show the state knows as
    // unsubscribed goes; so does one whose unsubscriptions grew since `before`, although it is
    // subscribed again: pulled one by one, those operations would have removed it and the
    // feed would have come back with the rows of a first import. A show the state does not
    // know at all stays.
    const auto shows = TRY((store.db().query_all<std::string, std::string>(
        "SELECT id, sync_id FROM subscriptions WHERE sync_id IS NOT NULL")));
    std::vector<std::string> kept;
    for (const auto& [subscription, show] : shows) {
        auto merged = state.shows.find(show);
        bool unsubscribed = false;
        if (merged != state.shows.end() && !merged->second.unsubscribed.empty()) {
            unsubscribed = merged->second.subscribes.empty();
            if (before && !unsubscribed) {
                auto earlier = before->shows.find(show);
                const sync_model::VersionVector none;
                unsubscribed = !state::covers(earlier != before->shows.end() ? earlier->second.unsubscribed : none,
                                              merged->second.unsubscribed);
            }
        }
        if (unsubscribed) {
            TRY(store::purge_subscription(store, subscription));
        } else {
            kept.push_back(show);
        }
    }
    for (const auto& show : kept) TRY(mirror_show_settings(store, state, show));
    // Every register the state holds, false ones included. An episode's checkpoint follows its
    // sessions once it has any or a played register: a played write drops the sessions of the
    // generation before it, and so the checkpoint with them.
    for (const auto& [key, episode] : state.episodes) {
        if (!episode.current && !episode.played && episode.sessions.empty()) continue;
        auto id = TRY(episode_id_for_key(store, key));
        if (!id) continue;
        TRY(write_current(store, state, key, *id));
        TRY(write_played(store, state, key, *id));
        if (episode.played || !episode.sessions.empty()) TRY(write_checkpoint(store, state, key, *id));
    }
    return mirror_queue(store, state);
}

Result<void> mirror_changes(Store& store, const state::State& state, const std::vector<Op>& applied) {
    return mirror_applied(store, state, applied);
}

Result<void> mirror_applied(Store& store, const state::State& state, std::span<const Op> applied) {
    // An applied unsubscription erased the show from the state: its subscribe records, settings,
    // episodes and queue entries, whatever came before it. A show subscribed again later in the
    // same operations has only what came after; the library drops the show, and its feed comes
    // back as a first import (the pass reports it missing).
    for (const auto& op : applied) {
        const auto* unsubscribe = std::get_if<OpKind::Unsubscribe>(&op.kind.kind);
        if (!unsubscribe) continue;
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
