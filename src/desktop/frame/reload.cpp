#include "desktop/frame/reload.hpp"

#include "core/downloads/records.hpp"
#include "core/services/queue.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/library/refresh_failures.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/sidebar.hpp"

#include <initializer_list>
#include <system_error>

namespace desktop {

namespace {

std::unordered_map<std::string, std::uint64_t> ready_sizes(const std::unordered_map<std::string, downloads::DownloadRecord>& records) {
    std::unordered_map<std::string, std::uint64_t> sizes;
    for (const auto& [episode_id, record] : records) {
        if (record.status != downloads::DownloadStatus::Ready || !record.local_path) continue;
        std::error_code ec;
        const auto size = std::filesystem::file_size(*record.local_path, ec);
        if (!ec) sizes.emplace(episode_id, static_cast<std::uint64_t>(size));
    }
    return sizes;
}

// Whether a part of the last reload still holds: no commit since it changed its tables.
class SinceLastReload {
public:
    explicit SinceLastReload(Desktop& d)
        : marks_(d.reload_marks), log_(d.store.db().change_log()), upto_(log_->generation()),
          connection_(d.store.db().handle()) {
        auto schema = d.store.db().query_one<std::int64_t>("PRAGMA schema_version");
        schema_version_ = schema ? *schema : -1;
        known_ = schema && marks_.valid && marks_.log == log_ && marks_.connection == connection_ &&
                 marks_.schema_version == schema_version_ && !d.store.db().in_transaction();
        // Until this reload completes, the next one reads everything.
        marks_.valid = false;
    }

    bool unchanged(std::initializer_list<std::string_view> tables) const {
        if (!known_) return false;
        for (auto table : tables) {
            if (log_->table_changed(table, marks_.seen, upto_)) return false;
        }
        return true;
    }

    // Commits after the generation read at the start are looked at again by the next reload.
    void complete() {
        if (schema_version_ >= 0) marks_ = ReloadMarks{connection_, log_, upto_, schema_version_, true};
    }

private:
    ReloadMarks& marks_;
    std::shared_ptr<db::ChangeLog> log_;
    std::uint64_t upto_;
    const sqlite3* connection_;
    std::int64_t schema_version_ = -1;
    bool known_ = false;
};

// The open show as the lists had it before a reload: whether it was listed, and its unplayed count.
struct OpenShow {
    bool listed = false;
    std::optional<std::uint64_t> unplayed;
};

OpenShow open_show_before(const Desktop& d) {
    if (!d.active_source) return {};
    if (const auto* s = find_subscription(d, *d.active_source)) return {true, s->unplayed_count};
    return {};
}

// The open show's settings read again, or the show page closed when the show is gone. Lists a
// worker is still reading may not hold a show stored since: its page stays.
void follow_open_show(Desktop& d, bool lists_here) {
    if (!find_subscription(d, *d.active_source)) {
        if (!lists_here) return;
        d.active_source.reset();
        d.show_settings_open = false;
        d.active_source_settings.reset();
    } else if (auto settings = store::subscription_settings(d.store, *d.active_source)) {
        d.active_source_settings.emplace(*d.active_source, std::move(*settings));
    } else {
        d.active_source_settings.reset();
    }
}

} // namespace

Result<void> reload_library(Desktop& d) {
    ++d.reload_count;
    SinceLastReload since(d);
    // What the sidebar needs to know of the open show before the list changes.
    const OpenShow open_show = open_show_before(d);

    // The lists and the counts. The episodes come first: the kept lists read only what
    // changed since the last reload, and the subscription list and the counts take their
    // per-show and per-episode figures from them instead of reading every episode again.
    // While a worker reads a large library, these keep their values (library_load.hpp).
    const bool lists_here = TRY(refresh_episode_lists(d));
    bool subscriptions_read = false;
    if (lists_here) {
        if (since.unchanged({"subscriptions", "subscription_settings", "artwork_cache"})) {
            store::recount_subscriptions(d.subscriptions, store::SubscriptionOrder::ByActivity, d.episodes);
        } else {
            d.subscriptions = TRY(store::subscriptions(d.store, store::SubscriptionOrder::ByActivity, d.episodes));
            d.palette_titles.refresh(d.subscriptions);
            subscriptions_read = true;
        }
        d.queue_ids = TRY(queue::episode_ids(d.store));
        d.saved_ids = d.episodes.saved_ids();
        d.counts = TRY(store::library_counts(d.store, d.episodes));
    }

    // The global settings.
    d.default_speed = TRY(store::playback_speed(d.store));
    d.media_key_policy = TRY(store::media_key_policy(d.store));
    d.next_episode_mode = TRY(store::next_episode_mode(d.store));
    d.directory_country = TRY(store::directory_country(d.store));
    d.live_search_enabled = TRY(store::live_search_enabled(d.store));

    // Pause shortening is switched off, globally and per show; whatever happens is ignored.
    (void)store::turn_off_pause_shortening(d.store);

    // The audio filters' defaults, which a show without its own settings plays with.
    const auto filters = TRY(store::global_audio_filter_defaults(d.store));
    d.level_speech = filters.level_speech;
    d.shorten_pauses = filters.shorten_pauses;

    // A status that cannot be read leaves the previous one.
    if (auto status = sync_client::status(d.store, *d.deps.tokens, d.sync_db_path)) d.sync_status = std::move(*status);

    // Downloads, a later row of an episode replacing an earlier one, and the ready files' sizes
    // (looked at again whenever the downloads change: the program's own removals go through them).
    if (!since.unchanged({"downloads"})) {
        auto records = TRY(downloads::all_downloads(d.store));
        d.downloads_by_episode.clear();
        for (auto& r : records) {
            std::string id = r.episode_id;
            d.downloads_by_episode.insert_or_assign(std::move(id), std::move(r));
        }
        d.download_sizes = ready_sizes(d.downloads_by_episode);
    }

    // The failed refreshes' notices name their shows: read again when either changed.
    if (subscriptions_read || !since.unchanged({"feed_refresh_state"}))
        d.refresh_failures = refresh::failure_notices(d.store, d.subscriptions);

    // The open show's settings, or the show page closes when the show is gone.
    if (d.active_source)
        follow_open_show(d, lists_here);
    else
        d.active_source_settings.reset();

    // A reload that left the lists as they were read no subscriptions either: the next one
    // reads everything.
    if (lists_here) {
        d.in_progress = TRY(d.episodes.in_progress(in_progress_limit));
        since.complete();
    }

    // Last, from everything above: the list in view and the sidebar's record of the open show.
    rebuild_episode_list(d);
    sync_sidebar_after_reload(d, open_show.listed, open_show.unplayed);
    return {};
}

Result<void> take_up_stored_feeds(Desktop& d, const std::vector<std::string>& subscription_ids) {
    ++d.reload_count;
    const OpenShow open_show = open_show_before(d);

    const bool lists_here = TRY(refresh_episode_lists(d));
    if (lists_here) {
        d.subscriptions = TRY(store::subscriptions(d.store, store::SubscriptionOrder::ByActivity, d.episodes));
        d.palette_titles.refresh(d.subscriptions);
        // The synced state may have queued, played or moved episodes of the show.
        d.queue_ids = TRY(queue::episode_ids(d.store));
        d.saved_ids = d.episodes.saved_ids();
        d.counts = TRY(store::library_counts(d.store, d.episodes));
    }
    // A new show's subscription is an operation waiting for the account.
    if (auto status = sync_client::status(d.store, *d.deps.tokens, d.sync_db_path)) d.sync_status = std::move(*status);
    // Each store cleared its show's refresh error; no other show's changed.
    for (const auto& id : subscription_ids) d.refresh_failures.erase(id);

    if (d.active_source) follow_open_show(d, lists_here);

    if (lists_here) d.in_progress = TRY(d.episodes.in_progress(in_progress_limit));
    rebuild_episode_list(d);
    sync_sidebar_after_reload(d, open_show.listed, open_show.unplayed);
    return {};
}

} // namespace desktop
