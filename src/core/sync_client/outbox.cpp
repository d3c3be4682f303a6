#include "core/sync_client/outbox.hpp"

#include "core/store/key_values.hpp"
#include "core/sync_client/outbox_state.hpp"
#include "sync/sync_json.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <span>

namespace outbox {

using sync_model::Dot;
using sync_model::EpisodeKey;
using sync_model::Op;
using sync_model::OpKind;
using sync_model::QueuePosition;
using sync_model::ShowSetting;
namespace state = sync_model::state;

Result<std::optional<std::string>> meta_get(Store& store, std::string_view key) {
    return store::read_value(store, store::KeyValueTable::sync_meta, key);
}

Result<void> meta_set(Store& store, std::string_view key, std::string_view value) {
    TRY(store::write_value(store, store::KeyValueTable::sync_meta, key, value));
    if (key == "state") return forget_state_log(store);
    return {};
}

Result<void> meta_delete(Store& store, std::string_view key) {
    TRY(store.db().execute("DELETE FROM sync_meta WHERE key = ?1", key));
    if (key == "state") return forget_state_log(store);
    return {};
}

Result<std::optional<std::string>> device_id(Store& store) { return meta_get(store, "device_id"); }

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Result<std::uint64_t> read_cursor(Store& store) {
    auto text = TRY(meta_get(store, "cursor"));
    if (!text) return std::uint64_t{0};
    return parse_unsigned(*text).value_or(0);
}

Result<std::uint64_t> outbox_count(Store& store) {
    return store.db().query_one<std::uint64_t>("SELECT count(*) FROM sync_outbox");
}

Result<std::optional<std::string>> subscription_sync_id(Store& store, std::string_view subscription_id) {
    auto row = TRY(store.db().query_optional<std::optional<std::string>>(
        "SELECT sync_id FROM subscriptions WHERE id = ?1", subscription_id));
    if (!row) return std::optional<std::string>();
    return *row;
}

Result<std::optional<EpisodeKey>> episode_key_for(Store& store, std::string_view episode_id) {
    auto row = TRY((store.db().query_optional<std::optional<std::string>, std::string>(
        "SELECT s.sync_id, e.publisher_id FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"
        " WHERE e.id = ?1",
        episode_id)));
    if (!row || !std::get<0>(*row)) return std::optional<EpisodeKey>();
    return std::optional(EpisodeKey{*std::get<0>(*row), std::get<1>(*row)});
}

Result<std::optional<std::string>> episode_id_for_key(Store& store, const EpisodeKey& key) {
    return store.db().query_optional<std::string>(
        "SELECT e.id FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"
        " WHERE s.sync_id = ?1 AND e.publisher_id = ?2",
        key.show, key.publisher_id);
}

std::uint64_t now_unix_ms(const base::Clock& clock) {
    const std::int64_t ms = clock.now_unix_ms();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// ---- Recording ----------------------------------------------------------------------------------

Result<void> append_local_op(Store& store, state::State&& state, const Op& op, std::string_view refusal_text) {
    auto applied = state::apply_op(state, op);
    // Every outcome counts: an operation without local effect is still pushed, so that the
    // server's log holds every seq of this device.
    if (!applied) return base::fail(fmt::format("{}{}", refusal_text, applied.error().text()));
    // The tables take what the state now says of the keys the operation touched, through the
    // code that mirrors pulled operations: a local write can leave nothing that another device
    // would not hold after pulling the same operation (a marked-played episode's checkpoint,
    // for one, goes with the sessions the state drops).
    TRY(mirror_applied(store, state, std::span<const Op>(&op, 1)));
    TRY(store_applied(store, std::move(state), std::span(&op, 1)));
    TRY(store.db().execute("INSERT INTO sync_outbox (seq, op_id, op_json) VALUES (?1, ?2, ?3)", op.seq, op.id,
                           sync_json::op_to_text(op)));
    return {};
}

Result<std::optional<Op>> record_local_op(Store& store, OpKind kind) {
    auto device = TRY(device_id(store));
    if (!device) return std::optional<Op>();
    auto current = TRY(load_state_for_update(store));
    Op op = state::new_local_op(current, *device, std::move(kind));
    TRY(append_local_op(store, std::move(current), op, "local operation does not apply: "));
    return std::optional(std::move(op));
}

namespace {

// A checkpoint coalesced into a pending one leaves the total as it was; not writing the same
// value again spares a page write every second of playback.
Result<void> set_selection_rank(Store& store, std::uint64_t total) {
    const std::string text = fmt::format("{}", total);
    if (TRY(meta_get(store, "local_playback_selection_rank")) == std::optional(text)) return {};
    return meta_set(store, "local_playback_selection_rank", text);
}

// Whether the session has the greatest stamp among the episode's sessions in the state.
bool session_wins(const state::State& current, const EpisodeKey& episode, const sync_model::SessionKey& session) {
    auto found = current.episodes.find(episode);
    if (found == current.episodes.end()) return false;
    const auto& sessions = found->second.sessions;
    auto own = sessions.find(session);
    if (own == sessions.end()) return false;
    return std::none_of(sessions.begin(), sessions.end(),
                        [&](const auto& other) { return other.second.stamp > own->second.stamp; });
}

} // namespace

Result<void> record_checkpoint(Store& store, std::string_view episode_id, std::string_view session_id, bool start,
                               std::uint64_t position_ms, double speed) {
    auto device = TRY(device_id(store));
    if (!device) return {};
    auto key = TRY(episode_key_for(store, episode_id));
    if (!key) return {};
    auto current = TRY(load_state_for_update(store));
    const sync_model::SessionKey session{*device, std::string(session_id)};

    // A row the last pass already sent may reach the server in its old form; rewriting it would
    // leave the server with the older position for good. Only rows after it are coalesced, and
    // only while the state still holds their session as the episode's winner: a session that a
    // marked-played episode dropped, or one that another device's session outranks since, takes
    // the new position only through a new operation, which every replica then ranks first.
    const std::uint64_t sent = TRY(pushed_seq(store));
    auto rows = TRY((store.db().query_all<std::int64_t, std::string>(
        "SELECT seq, op_json FROM sync_outbox WHERE op_json LIKE '%checkpoint%' ORDER BY seq")));
    for (auto& [seq, text] : rows) {
        if (seq <= 0 || static_cast<std::uint64_t>(seq) <= sent) continue;
        auto parsed = sync_json::op_from_text(text);
        if (!parsed) continue;
        auto* pending = std::get_if<OpKind::Checkpoint>(&parsed->kind.kind);
        if (!pending || pending->episode != *key || pending->session != session_id) continue;
        if (!session_wins(current, *key, session)) break;
        const std::uint64_t now = now_unix_ms();
        pending->position_ms = position_ms;
        pending->speed = speed;
        parsed->wall_time_ms = now;
        const bool updated = state::update_session(current, *key, session, position_ms, speed, now);
        const std::uint64_t total = state::version_total(current.version);
        if (updated) {
            TRY(store_session_update(store, std::move(current), *parsed));
        } else {
            TRY(store_applied(store, std::move(current), {}));
        }
        TRY(store.db().execute("UPDATE sync_outbox SET op_json = ?1 WHERE seq = ?2", sync_json::op_to_text(*parsed),
                               seq));
        return set_selection_rank(store, total);
    }

    // The played generation the session belongs to: a checkpoint of an older generation would be
    // set aside by every replica.
    auto generation = state::played_dot(current, *key);
    OpKind::Checkpoint checkpoint{std::move(*key), std::string(session_id), std::move(generation), start, position_ms,
                                  speed};
    Op op = state::new_local_op(current, *device, std::move(checkpoint));
    TRY(append_local_op(store, std::move(current), op, "checkpoint does not apply: "));
    return set_selection_rank(store, state::version_total(op.context) + 1);
}

Result<void> bump_playback_selection_rank(Store& store, const state::State& state) {
    return set_selection_rank(store, state::version_total(state.version));
}

std::optional<Dot> parse_sync_entry(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto seq = parse_unsigned(text.substr(colon + 1));
    if (!seq) return std::nullopt;
    return Dot{std::string(text.substr(0, colon)), *seq};
}

std::string format_sync_entry(const Dot& dot) { return fmt::format("{}:{}", dot.device, dot.seq); }

Result<QueuePosition> queue_position_near_anchor(const state::State& state, const std::optional<Dot>& anchor,
                                                 const std::optional<Dot>& excluded, std::string_view device) {
    auto live = state::live_queue(state);
    if (excluded) std::erase_if(live, [&](const state::LiveQueueEntry& e) { return e.entry == *excluded; });
    std::optional<QueuePosition> left;
    std::optional<QueuePosition> right;
    if (anchor) {
        auto at = std::find_if(live.begin(), live.end(), [&](const auto& e) { return e.entry == *anchor; });
        if (at == live.end()) return base::fail("queue anchor is not in the sync queue");
        left = at->position;
        // Entries that share the anchor's position sort by dot; a position between equal ones
        // does not exist, so the right bound is the first strictly greater one.
        for (auto it = std::next(at); it != live.end(); ++it) {
            if (it->position > *left) {
                right = it->position;
                break;
            }
        }
    } else if (!live.empty()) {
        right = live.front().position;
    }
    return state::position_between(left, right, device);
}

Result<void> record_queue_move(Store& store, const Dot& entry, const std::optional<Dot>& anchor) {
    auto device = TRY(device_id(store));
    if (!device) return {};
    auto position = TRY(queue_position_near_anchor(*TRY(shared_state(store)), anchor, entry, *device));
    TRY(record_local_op(store, OpKind::QueueMove{entry, std::move(position)}));
    return {};
}

Result<void> record_queue_remove(Store& store, const Dot& entry) {
    TRY(record_local_op(store, OpKind::QueueRemove{entry}));
    return {};
}

Result<void> backfill_show_settings(Store& store) {
    if (!TRY(device_id(store))) return {};
    if (TRY(meta_get(store, "show_settings_backfill_v1"))) return {};
    auto rows = TRY((store.db().query_all<std::string, std::optional<double>, std::optional<std::int64_t>,
                                          std::optional<std::int64_t>, std::optional<std::string>, std::optional<bool>,
                                          std::optional<bool>, std::optional<std::uint32_t>>(
        "SELECT s.sync_id, x.playback_speed, x.skip_intro_seconds, x.skip_outro_seconds, x.next_episode_mode,"
        " x.pinned, x.sort_oldest_first, x.episode_limit"
        " FROM subscriptions s JOIN subscription_settings x ON x.subscription_id = s.id"
        " WHERE s.sync_id IS NOT NULL ORDER BY s.rowid")));
    for (const auto& [show, speed, intro, outro, mode, pinned, oldest, limit] : rows) {
        auto record = [&](ShowSetting setting) -> Result<void> {
            TRY(record_local_op(store, OpKind::SetShowSetting{show, std::move(setting)}));
            return {};
        };
        auto seconds = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 600)); };
        if (speed) TRY(record(ShowSetting::PlaybackSpeed{*speed}));
        if (intro) TRY(record(ShowSetting::SkipIntroSeconds{seconds(*intro)}));
        if (outro) TRY(record(ShowSetting::SkipOutroSeconds{seconds(*outro)}));
        if (mode) {
            if (auto m = sync_model::next_episode_mode_from_name(*mode)) TRY(record(ShowSetting::NextEpisodeMode{*m}));
        }
        if (pinned) TRY(record(ShowSetting::Pinned{*pinned}));
        if (oldest) TRY(record(ShowSetting::SortOldestFirst{*oldest}));
        if (limit) TRY(record(ShowSetting::EpisodeLimit{*limit}));
    }
    return meta_set(store, "show_settings_backfill_v1", "done");
}

} // namespace outbox
