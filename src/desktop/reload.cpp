#include "desktop/reload.hpp"

#include "core/downloads/records.hpp"
#include "core/services/queue.hpp"
#include "desktop/library_load.hpp"
#include "desktop/refresh_failures.hpp"
#include "desktop/selection.hpp"
#include "desktop/sidebar.hpp"

#include <algorithm>
#include <system_error>

namespace desktop {

namespace {

inline constexpr std::uint64_t in_progress_limit = 200;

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

} // namespace

Result<void> reload_library(Desktop& d) {
    ++d.reload_count;
    // 1. What the sidebar needs to know of the open show before the list changes.
    bool open_show_listed = false;
    std::optional<std::uint64_t> open_show_unplayed;
    if (d.active_source) {
        for (const auto& s : d.subscriptions) {
            if (s.id == *d.active_source) {
                open_show_listed = true;
                open_show_unplayed = s.unplayed_count;
                break;
            }
        }
    }

    // 2–3. The lists and the counts. The episodes come first: the kept lists read only what
    // changed since the last reload, and the subscription list and the counts take their
    // per-show and per-episode figures from them instead of reading every episode again.
    // While a worker reads a large library, these keep their values (library_load.hpp).
    const bool lists_here = TRY(refresh_episode_lists(d));
    if (lists_here) {
        d.subscriptions = TRY(store::subscriptions(d.store, store::SubscriptionOrder::ByActivity, d.episodes));
        d.palette_titles.refresh(d.subscriptions);
        d.queue_ids = TRY(queue::episode_ids(d.store));
        d.saved_ids = d.episodes.saved_ids();
        d.counts = TRY(store::library_counts(d.store, d.episodes));
    }

    // 4. The global settings.
    d.default_speed = TRY(store::playback_speed(d.store));
    d.media_key_policy = TRY(store::media_key_policy(d.store));
    d.next_episode_mode = TRY(store::next_episode_mode(d.store));
    d.directory_country = TRY(store::directory_country(d.store));
    d.live_search_enabled = TRY(store::live_search_enabled(d.store));

    // 5. Pause shortening is switched off, globally and per show; whatever happens is ignored.
    (void)store::turn_off_pause_shortening(d.store);

    // 6.
    const auto filters = TRY(store::global_audio_filter_defaults(d.store));
    d.level_speech = filters.level_speech;
    d.shorten_pauses = filters.shorten_pauses;

    // 7. A status that cannot be read leaves the previous one.
    if (auto status = sync_client::status(d.store, *d.deps.tokens, d.sync_db_path)) d.sync_status = std::move(*status);

    // 8. Downloads, a later row of an episode replacing an earlier one, and the ready files' sizes.
    {
        auto records = TRY(downloads::all_downloads(d.store));
        d.downloads_by_episode.clear();
        for (auto& r : records) {
            std::string id = r.episode_id;
            d.downloads_by_episode.insert_or_assign(std::move(id), std::move(r));
        }
        d.download_sizes = ready_sizes(d.downloads_by_episode);
    }

    // 9.
    d.refresh_failures = refresh::failure_notices(d.store, d.subscriptions);

    // 10. The open show's settings, or the show page closes when the show is gone.
    if (d.active_source) {
        const bool still_listed = std::any_of(d.subscriptions.begin(), d.subscriptions.end(),
                                              [&](const store::SubscriptionSummary& s) { return s.id == *d.active_source; });
        if (still_listed) {
            if (auto settings = store::subscription_settings(d.store, *d.active_source))
                d.active_source_settings.emplace(*d.active_source, std::move(*settings));
            else
                d.active_source_settings.reset();
        } else {
            d.active_source.reset();
            d.show_settings_open = false;
            d.active_source_settings.reset();
        }
    } else {
        d.active_source_settings.reset();
    }

    // 11.
    if (lists_here) d.in_progress = TRY(d.episodes.in_progress(in_progress_limit));

    // 12.
    rebuild_episode_list(d);
    sync_sidebar_after_reload(d, open_show_listed, open_show_unplayed);
    return {};
}

Result<void> take_up_stored_feeds(Desktop& d, const std::vector<std::string>& subscription_ids) {
    ++d.reload_count;
    bool open_show_listed = false;
    std::optional<std::uint64_t> open_show_unplayed;
    if (d.active_source) {
        for (const auto& s : d.subscriptions) {
            if (s.id == *d.active_source) {
                open_show_listed = true;
                open_show_unplayed = s.unplayed_count;
                break;
            }
        }
    }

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

    if (d.active_source) {
        const bool still_listed = std::any_of(d.subscriptions.begin(), d.subscriptions.end(),
                                              [&](const store::SubscriptionSummary& s) { return s.id == *d.active_source; });
        if (still_listed) {
            if (auto settings = store::subscription_settings(d.store, *d.active_source))
                d.active_source_settings.emplace(*d.active_source, std::move(*settings));
            else
                d.active_source_settings.reset();
        } else {
            d.active_source.reset();
            d.show_settings_open = false;
            d.active_source_settings.reset();
        }
    }

    if (lists_here) d.in_progress = TRY(d.episodes.in_progress(in_progress_limit));
    rebuild_episode_list(d);
    sync_sidebar_after_reload(d, open_show_listed, open_show_unplayed);
    return {};
}

} // namespace desktop
