#include "desktop/frame/poll.hpp"

#include "desktop/detail/detail_loading.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/log_checkpoint.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/feed_results.hpp"
#include "desktop/library/opml_prompts.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/playback/media.hpp"
#include "desktop/search/search.hpp"
#include "desktop/search/search_results.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/sync/registry_changes.hpp"
#include "desktop/sync/sync_tick.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

void start_poll_loop(WeakDesktop root, ui::App& app) {
    app.executor().after(poll_period, [root, &app] {
        if (!app.window()) return;
        const bool alive = root.update([](Desktop& d, DesktopCx& cx) { poll_workers(d, cx); });
        if (alive) start_poll_loop(root, app);
    });
}

namespace {

// A job's summary lines; a library it did not see (made in the window meanwhile) keeps its own.
void adopt_summaries(Desktop& d, std::vector<std::pair<std::string, std::string>> lines) {
    for (auto& earlier : d.library_summaries) {
        const bool seen = std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.first == earlier.first; });
        if (!seen) lines.push_back(std::move(earlier));
    }
    d.library_summaries = std::move(lines);
}

// The pairing job's results; true when one was applied.
bool apply_pairing_results(Desktop& d) {
    bool applied = false;
    while (auto result = d.pairing.try_recv()) {
        applied = true;
        const bool quiet = d.libraries_bound;
        d.pairing_running = false;
        d.libraries_bound = false;
        if (result->error) {
            if (!quiet) push_error(d, "Pair libraries", *result->error);
            continue;
        }
        // The run did what opens databases (the folder moves of a load, the summaries) on its own
        // thread; here the registry file is only read as it is now, with what the window changed
        // since the run sent its result.
        if (auto registry = libraries::read_registry_now(d.registry)) {
            d.registry = std::move(*registry);
            reapply_registry_changes(d);
        }
        if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Reload after pairing", reloaded.error());
        adopt_summaries(d, std::move(result->summaries));
        // A summary job that read the libraries before the run bound them may answer after it.
        if (d.summaries_running) d.summaries_wanted = true;
    }
    return applied;
}

// The summary job's lines; asked for again meanwhile, the next job starts.
bool apply_summary_results(Desktop& d) {
    bool applied = false;
    while (auto result = d.summary_lines.try_recv()) {
        applied = true;
        d.summaries_running = false;
        adopt_summaries(d, std::move(result->summaries));
    }
    if (applied && d.summaries_wanted) refresh_sync_summary(d);
    return applied;
}

// Once a second: the external theme file.
bool check_theme_file(Desktop& d) {
    ++d.poll_ticks;
    if (d.poll_ticks % 5 != 0) return false;
    if (!theme::note_theme_file(d.theme_file_text, theme::find_theme_file(d.deps.environment), d.theme_choice)) return false;
    d.theme_pending = true;
    return true;
}

// The automatic refresh of all libraries.
bool maybe_refresh_all(Desktop& d, DesktopCx& cx) {
    if (d.refresh_outstanding != 0 || d.subscriptions.empty()) return false;
    const auto since = d.now() - d.last_full_refresh;
    if (since < std::chrono::steady_clock::duration::zero()) return false;
    if (std::chrono::duration_cast<std::chrono::seconds>(since) < full_refresh_interval) return false;
    refresh_all_feeds(d, cx);
    return true;
}

// A pass of the artwork cache done: the next goes on from where it stopped, or starts over when a
// full pass was asked for meanwhile; a failed pass is reported and caching goes on.
void apply_artwork_cache_result(Desktop& d, worker::ArtworkCacheResult result) {
    d.artwork_running = false;
    // A pass of a library left meanwhile: its cursor and its failure are that library's. The one
    // opened has its own pass asked for.
    if (result.database_path != d.db_path) {
        start_artwork_caching(d);
        return;
    }
    // Found damaged meanwhile, or refused for the damage: the damage's own message is the one
    // the window shows, and the passes go on once the library reads whole.
    if (!library_usable(d)) return;
    if (!result.outcome) {
        push_error(d, "Fetch artwork", result.outcome.error());
        start_artwork_caching(d);
        return;
    }
    auto& outcome = *result.outcome;
    for (const auto& failure : outcome.cleanup_failures) push_error(d, "Could not remove old artwork: " + failure);
    if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Reload artwork", reloaded.error());
    if (d.artwork_full_pass_wanted) {
        start_artwork_caching(d);
    } else if (outcome.has_more && outcome.next_cursor) {
        start_artwork_pass(d, std::move(result.episode_ids), std::move(*outcome.next_cursor));
    } else {
        if (result.episode_ids) d.artwork_covered_ids.insert(result.episode_ids->begin(), result.episode_ids->end());
        start_artwork_caching(d);
    }
}

// The previewed feed, when it answers the preview still open; its artwork is fetched.
bool apply_preview_result(Desktop& d, worker::PreviewFeedResult result) {
    if (!d.show_preview || d.show_preview->request != result.request) return false;
    ShowPreview& p = *d.show_preview;
    p.loading = false;
    if (!result.outcome) {
        p.feed.reset();
        p.error = result.outcome.error().full();
        return true;
    }
    p.feed = std::move(*result.outcome);
    p.title = p.feed->finished.title;
    p.author = p.feed->finished.author;
    p.error.reset();
    if (const auto& art = p.feed->finished.artwork_url; art && !d.artwork_preview_files.contains(*art))
        search_artwork_previews(d, {*art}, d.theme.metric_48);
    return true;
}

// The chart, when it answers the latest request; its shows' artwork is fetched.
bool apply_chart_result(Desktop& d, worker::ChartResult result) {
    if (result.generation != d.chart_generation) return false;
    d.chart_loading = false;
    if (!result.outcome) {
        d.browse.chart_entries.clear();
        d.browse.chart_error = result.outcome.error().full();
        return true;
    }
    d.browse.chart_entries = std::move(*result.outcome);
    d.browse.chart_error.reset();
    std::vector<std::string> urls;
    for (const auto& e : d.browse.chart_entries) {
        if (e.artwork_url) urls.push_back(*e.artwork_url);
    }
    if (!urls.empty()) search_artwork_previews(d, std::move(urls), d.theme.metric_66);
    return true;
}

// The palette's hits in the library, when they answer what the open palette last asked; the
// selection stays on an item.
bool apply_library_search_result(Desktop& d, worker::LibrarySearchResult result) {
    if (!d.palette_open || result.generation != d.palette_generation) return false;
    d.palette_hits = result.outcome ? std::move(*result.outcome) : std::vector<library_search::LibrarySearchHit>{};
    const std::size_t count = palette_items(d).size();
    d.palette_selection = count == 0 ? 0 : std::min(d.palette_selection, count - 1);
    return true;
}

// Returns whether it was applied; `artwork` receives the shows' artwork of an applied list.
bool apply_directory_result(Desktop& d, worker::DirectorySearchResult result, std::optional<std::vector<std::string>>& artwork) {
    if (!d.search || d.search->generation != result.generation) return false;
    SearchState& s = *d.search;
    s.directory_in_flight = false;
    if (result.outcome) {
        d.directory_cache.insert(result.query, *result.outcome);
        s.directory_results = std::move(*result.outcome);
        s.directory_query = std::move(result.query);
        s.directory_error.reset();
        s.directory_answered = result.explicit_search;
        std::vector<std::string> urls;
        for (const auto& show : s.directory_results) {
            if (show.artwork_url) urls.push_back(*show.artwork_url);
        }
        artwork = std::move(urls);
    } else {
        s.directory_results.clear();
        if (result.explicit_search) {
            s.directory_error = result.outcome.error().full();
        } else {
            s.directory_error.reset();
            d.live_search_paused_until = d.now() + std::chrono::seconds(60);
        }
    }
    s.rows = search_results::build_rows(s.local_hits, s.directory_results.size(), d.search_scope, s.show_all, s.notes_open);
    d.search_selection = s.rows.empty() ? std::nullopt : std::optional<std::size_t>(0);
    return true;
}

// A download done: a failure is reported; the playing episode's own file takes its audio
// settings; the lists show the new file.
void apply_download_result(Desktop& d, worker::DownloadResult result) {
    d.downloads_started.erase(result.episode_id);
    if (result.error) {
        std::string line = labelled("Download failed", *result.error);
        d.download_errors[result.episode_id].push_back(line);
        push_error(d, std::move(line));
    } else {
        // A retry that succeeded: the episode's earlier failures no longer hold.
        if (auto failed = d.download_errors.find(result.episode_id); failed != d.download_errors.end()) {
            for (const auto& line : failed->second) remove_error(d, line);
            d.download_errors.erase(failed);
        }
        if (d.player && d.audio.episode_id == result.episode_id) {
            auto& commands = d.player->commands;
            if (!commands.receiver_alive() ||
                !commands.send(player::PlayerCommand::of(player::PlayerCommand::Kind::ReloadAudioSettings)))
                push_error(d, "Apply audio settings", player::worker_unavailable({}));
        }
    }
    if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Refresh downloads", reloaded.error());
}

// The window's commits leave the copy of the write-ahead log into the library's file to a
// worker: one starts when the log is long and frames written since the last copy are not in the
// file, or when some are and the log has not grown for a while; a log's file a long write grew is
// cut back once the window has not written for a while. Only one at a time; a copy for a library
// left meanwhile ends as well.
void copy_window_log_when_due(Desktop& d) {
    while (d.log_checkpoints.try_recv()) d.log_checkpoint_running = false;
    const auto copy = d.log_copy_watch.copy_due(d.store.db(), d.now(), !d.log_checkpoint_running && library_usable(d));
    if (!copy) return;
    d.log_checkpoint_running =
        worker::start_log_checkpoint(d.deps.spawn, d.log_checkpoints.sender(), d.db_path, *copy).has_value();
}

} // namespace

void poll_workers(Desktop& d, DesktopCx& cx) {
    bool changed = false;

    // Pairing first; the other libraries' refresh waits a poll after a pairing result.
    const bool paired = apply_pairing_results(d);
    changed |= paired;
    changed |= apply_summary_results(d);
    changed |= apply_registry_write_results(d);
    if (!paired) {
        while (d.other_refresh.try_recv()) {
            d.other_refresh_running = false;
            changed = true;
        }
    }

    // The lists of a large library, read on a worker, before the answers that reload them.
    changed |= apply_library_load_results(d, cx);
    changed |= apply_library_check_result(d, cx);
    changed |= begin_library_check_when_measured(d);
    // Any connection's read may be the one that finds the file damaged.
    changed |= follow_library_damage(d);
    changed |= follow_record_failure(d);
    copy_window_log_when_due(d);

    // The theme file and the automatic refresh, each on its own clock.
    changed |= check_theme_file(d);
    changed |= maybe_refresh_all(d, cx);

    // Feed refreshes, then one re-read for all the stored feeds they left waiting.
    while (auto result = d.feed_refresh.try_recv()) {
        apply_feed_refresh_result(d, std::move(*result), cx);
        changed = true;
    }
    take_up_refreshed_feeds(d, cx);
    // The artwork cache's passes and the previews' single pictures.
    while (auto result = d.artwork_cache.try_recv()) {
        // New files on disk: the tiles ask the cache again.
        d.artwork_paths.clear();
        apply_artwork_cache_result(d, std::move(*result));
        changed = true;
    }
    while (auto result = d.artwork_previews.try_recv()) {
        d.artwork_preview_files.insert_or_assign(std::move(result->url), std::move(result->path));
        changed = true;
    }
    // Answers to an older request are dropped.
    while (auto result = d.preview_feeds.try_recv()) changed |= apply_preview_result(d, std::move(*result));
    while (auto result = d.charts.try_recv()) changed |= apply_chart_result(d, std::move(*result));
    while (auto result = d.library_search.try_recv()) changed |= apply_library_search_result(d, std::move(*result));
    while (auto result = d.search_hits.try_recv()) changed |= apply_library_hits(d, std::move(*result));
    // The directory's results; only the last list applied fetches its artwork.
    std::optional<std::vector<std::string>> directory_artwork;
    while (auto result = d.directory_search.try_recv()) changed |= apply_directory_result(d, std::move(*result), directory_artwork);
    if (directory_artwork && !directory_artwork->empty())
        search_artwork_previews(d, std::move(*directory_artwork), d.theme.metric_50);
    // While downloads run the status bar shows their progress on every poll.
    while (auto result = d.downloads.try_recv()) {
        apply_download_result(d, std::move(*result));
        changed = true;
    }
    if (!d.downloads_started.empty()) changed = true;
    // The OPML export and import jobs, each answering once.
    while (auto result = d.opml.try_recv()) {
        apply_opml_result(d, std::move(*result), cx);
        changed = true;
    }

    // A position the window shows no differently is published to the media controls
    // without a redraw.
    const AudioPoll audio = poll_audio_state(d, cx);
    changed |= audio.shown;
    changed |= apply_media_actions(d, cx);
    changed |= poll_details(d, cx);

    // Sync and handoff last; the media controls then hear of the state this poll left.
    const bool synced = poll_sync(d, cx);
    const bool handed = poll_handoff(d, cx);
    if (synced || handed || changed) {
        publish_media_state(d);
        cx.notify();
    } else if (audio.changed) {
        publish_media_state(d);
    }
}

} // namespace desktop
