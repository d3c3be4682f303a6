/*
 * Connects the store's tables to the operation log, with rows in sync_meta as the shared state.
 * The device_id row is the switch: without it record_local_op returns nullopt and the backfill
 * does nothing. The backfill turns stored per-show settings into SetShowSetting kinds, hands them
 * one by one to record_local_op and writes its own marker row last. The two lookups at the end
 * translate local ids into the sync ids that such operations carry.
 */
#include "core/outbox.hpp"

#include "core/settings.hpp"

namespace outbox {

using sync_model::OpKind;
using sync_model::ShowSetting;

Result<std::optional<std::string>> meta_get(Store& store, std::string_view key) {
    return store.db().query_optional<std::string>("SELECT value FROM sync_meta WHERE key = ?1", key);
}

Result<std::optional<sync_model::Op>> record_local_op(Store& store, OpKind kind) {
    auto device = TRY(meta_get(store, "device_id"));
    if (!device) return std::optional<sync_model::Op>();
    // Enrolment, which writes the device identity, arrives together with the operation log's
    // state handling; a library that has an identity before then must not lose its changes
    // silently.
    (void)kind;
    return base::fail("recording sync operations is not available in this version");
}

Result<void> backfill_show_settings(Store& store) {
    // The identity is tested before the marker, and this return leaves the marker unwritten, so
    // the backfill stays due until a device_id exists.
    if (!TRY(meta_get(store, "device_id"))) return {};
    if (TRY(meta_get(store, "show_settings_backfill_v1"))) return {};
    // The first column is read as a plain string, so the query has to leave out shows whose
    // sync_id is NULL. The settings columns are optional because NULL means that nothing was
    // stored for that setting.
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
        // Clamping comes before the narrowing cast: -5 becomes 0 and 900 becomes 600, while a bare
        // cast would turn -1 into 4294967295.
        auto seconds = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 600)); };
        if (speed) TRY(record(ShowSetting::PlaybackSpeed{*speed}));
        if (intro) TRY(record(ShowSetting::SkipIntroSeconds{seconds(*intro)}));
        if (outro) TRY(record(ShowSetting::SkipOutroSeconds{seconds(*outro)}));
        if (mode) {
            // A stored mode name that the model does not know is passed over; it does not stop the
            // backfill.
            if (auto m = sync_model::next_episode_mode_from_name(*mode)) TRY(record(ShowSetting::NextEpisodeMode{*m}));
        }
        if (pinned) TRY(record(ShowSetting::Pinned{*pinned}));
        if (oldest) TRY(record(ShowSetting::SortOldestFirst{*oldest}));
        if (limit) TRY(record(ShowSetting::EpisodeLimit{*limit}));
    }
    // Written last, since a failed record returns earlier and leaves the backfill to be run again.
    TRY(store.db().execute("INSERT INTO sync_meta (key, value) VALUES ('show_settings_backfill_v1', 'done')"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    return {};
}

Result<std::optional<std::string>> subscription_sync_id(Store& store, std::string_view subscription_id) {
    // The outer optional stands for the row and the inner one for a NULL column; callers see
    // nullopt for both.
    auto row = TRY(store.db().query_optional<std::optional<std::string>>(
        "SELECT sync_id FROM subscriptions WHERE id = ?1", subscription_id));
    if (!row) return std::optional<std::string>();
    return *row;
}

Result<std::optional<sync_model::EpisodeKey>> episode_key_for(Store& store, std::string_view episode_id) {
    auto row = TRY((store.db().query_optional<std::optional<std::string>, std::string>(
        "SELECT s.sync_id, e.publisher_id FROM episodes e JOIN subscriptions s ON s.id = e.subscription_id"
        " WHERE e.id = ?1",
        episode_id)));
    if (!row || !std::get<0>(*row)) return std::optional<sync_model::EpisodeKey>();
    return std::optional(sync_model::EpisodeKey{*std::get<0>(*row), std::get<1>(*row)});
}

} // namespace outbox
