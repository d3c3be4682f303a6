/*
 * Carries out the user's edits to the library in view: unsubscribing, queue order, saved, played
 * and current marks, downloads and show settings. An edit is written to the store first, and then
 * the lists are read again, so the window shows what the store holds and not a guess. Errors of
 * either step go to the status line under a label. Edits that call mark_local_change leave a time
 * behind for the sync.
 */
#include "desktop/library/library_edits.hpp"

#include "core/downloads/records.hpp"
#include "core/services/queue.hpp"
#include "core/store/cleanup.hpp"
#include "core/store/db.hpp"
#include "core/store/playback.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/downloads.hpp"
#include "desktop/library/selection.hpp"

#include <algorithm>

namespace desktop {

namespace {

Error engine_unavailable() { return Error("audio engine is unavailable"); }

// Returns a copy, because the title is still needed for the notice after the show's row is gone.
std::string show_title(const Desktop& d, const std::string& show_id) {
    if (const auto* s = find_subscription(d, show_id)) return s->title;
    return "podcast";
}

// Reloads after a successful write; true when the reload worked too.
bool reload_after(Desktop& d, Result<void> written, std::string_view label) {
    // A failed write skips the reload, so the lists stay as they were and one error is shown.
    if (!written) {
        push_error(d, label, written.error());
        return false;
    }
    if (auto reloaded = reload_library(d); !reloaded) {
        push_error(d, label, reloaded.error());
        return false;
    }
    return true;
}

} // namespace

void mark_local_change(Desktop& d) {
    // The first unsynced edit sets the time and later ones leave it: edits at 10 s and 12 s keep
    // 10 s. Steady editing therefore does not push the time back. Without a token nothing is
    // noted.
    if (d.sync_status.has_token && !d.sync_change_at) d.sync_change_at = d.now();
}

void unsubscribe_active_source(Desktop& d, const std::string& show_id, DesktopCx& cx) {
    const std::string title = show_title(d, show_id);
    // The first press only remembers the show and warns; the second press for the same show
    // removes it. Pressing for A, then B, then A removes nothing, since each press replaces the
    // remembered show.
    if (!d.pending_unsubscribe || *d.pending_unsubscribe != show_id) {
        d.pending_unsubscribe = show_id;
        set_notice(d, "Press Unsubscribe again to remove " + title + ", its history and its downloads.");
        cx.notify();
        return;
    }
    d.pending_unsubscribe.reset();

    // The engine is shut down before the store is touched when it plays an episode of this show,
    // because unsubscribing also removes downloaded files. The handle is moved out first, so
    // d.player is empty from here until the restart below. An engine playing another show keeps
    // running.
    bool stopped_worker = false;
    if (d.audio.episode_id && d.player) {
        const store::EpisodeRow* playing = find_episode(d, *d.audio.episode_id);
        if (playing && playing->subscription_id == show_id) {
            player::PlayerHandle old = std::move(*d.player);
            d.player.reset();
            player::shutdown(old);
            d.audio = player::AudioSnapshot{};
            d.seek_drag.reset();
            stopped_worker = true;
        }
    }

    auto removed = store::unsubscribe(d.store, show_id);
    if (!removed) {
        push_error(d, "Unsubscribe failed", removed.error());
    } else if (removed->removed) {
        if (d.active_source == show_id) d.active_source.reset();
        d.status.error.reset();
        set_notice(d, "Unsubscribed from " + title + ".");
        // The show is already gone at this point. A file that could not be deleted is reported but
        // does not undo the removal.
        for (const auto& failure : removed->cleanup_failures) push_error(d, "Could not remove a downloaded file: " + failure);
        if (removed->cleanup_error) push_error(d, "Could not remove a downloaded file", *removed->cleanup_error);
        if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Reload library after unsubscribe", reloaded.error());
        mark_local_change(d);
    }

    // Depends only on the engine having been stopped above, so it comes back even when the
    // unsubscribe failed. A missing start_player takes the same error path as a failed start.
    if (stopped_worker && !d.player) {
        auto started = d.deps.start_player ? d.deps.start_player(d.db_path, d.sync_gate)
                                           : Result<player::PlayerHandle>(base::fail(engine_unavailable()));
        if (started) {
            d.player.emplace(std::move(*started));
            d.player_library_id = d.library_id;
        } else {
            push_error(d, "Restart audio engine", started.error());
        }
    }
    cx.notify();
}

void move_queue_entry(Desktop& d, bool down, DesktopCx& cx) {
    if (!d.selected_episode) return;
    auto it = std::find(d.queue_ids.begin(), d.queue_ids.end(), *d.selected_episode);
    if (it == d.queue_ids.end()) return;
    const auto index = static_cast<std::size_t>(it - d.queue_ids.begin());
    // From index 3, up gives 2 and down gives 4. The first entry needs its own case because the
    // index is unsigned, and 0 - 1 would wrap to the largest value.
    const std::size_t target = down ? index + 1 : (index == 0 ? 0 : index - 1);
    if (reload_after(d, queue::move_entry(d.store, *d.selected_episode, target), "Update library")) mark_local_change(d);
    cx.notify();
}

void toggle_membership(Desktop& d, bool saved, DesktopCx& cx) {
    if (!d.selected_episode) {
        cx.notify();
        return;
    }
    // A copy, since the reload below may change the selection.
    const std::string id = *d.selected_episode;
    Result<void> written;
    if (!saved) {
        auto toggled = queue::toggle(d.store, id);
        if (!toggled) written = std::unexpected(std::move(toggled).error());
    } else {
        // The number of deleted rows tells which way to toggle: 1 means the episode was saved and
        // now is not, 0 means it was not, so it is saved next. The store decides, not the list in
        // memory, which may be behind.
        auto deleted = db::with_immediate(d.store.db(), [&]() -> Result<std::int64_t> {
            return d.store.db().execute("DELETE FROM saved_episodes WHERE episode_id = ?1", id);
        });
        if (!deleted) written = std::unexpected(std::move(deleted).error());
        else if (*deleted == 0) written = store::save_episode(d.store, id);
    }
    if (!written) {
        replace_error(d, "Update library", written.error());
    } else if (auto reloaded = reload_library(d); !reloaded) {
        replace_error(d, "Update library", reloaded.error());
    }
    cx.notify();
}

void toggle_played(Desktop& d, DesktopCx& cx) {
    if (!d.selected_episode) return;
    const std::string id = *d.selected_episode;
    const store::EpisodeRow* row = find_episode(d, id);
    // An episode missing from the loaded lists counts as not played, so the toggle marks it
    // played.
    const bool played = row && row->played;
    if (reload_after(d, store::set_played(d.store, id, !played), "Update library")) mark_local_change(d);
    cx.notify();
}

void toggle_current(Desktop& d, DesktopCx& cx) {
    if (!d.selected_episode) return;
    const std::string id = *d.selected_episode;
    const store::EpisodeRow* row = find_episode(d, id);
    // As with the played mark, an episode that is not loaded counts as not current and is made
    // current.
    const bool current = row && row->current;
    if (reload_after(d, store::set_current(d.store, id, !current), "Update library")) mark_local_change(d);
    cx.notify();
}

void toggle_download(Desktop& d, DesktopCx& cx) {
    if (!d.selected_episode) return;
    const std::string id = *d.selected_episode;
    // An episode whose download has been started is left alone, so a second press neither removes
    // its record nor starts another job.
    if (d.downloads_started.contains(id)) return;
    auto record = d.downloads_by_episode.find(id);
    // Only a finished download is removed. With no record, or one in any other state, the press
    // starts the download.
    if (record != d.downloads_by_episode.end() && record->second.status == downloads::DownloadStatus::Ready) {
        auto removed = downloads::remove_download(d.store, id);
        // Holds success until an error is put in, so reload_after goes on to the reload when the
        // removal worked.
        Result<void> written;
        if (!removed) written = std::unexpected(std::move(removed).error());
        if (reload_after(d, std::move(written), "Update library")) mark_local_change(d);
        cx.notify();
        return;
    }
    start_download(d, id, cx);
}

void start_download(Desktop& d, std::string_view episode_id, DesktopCx& cx) {
    const std::string id(episode_id);
    if (!d.media_dir || d.downloads_started.contains(id)) return;
    // The queue record is written before the id is marked as started. When that write fails, the
    // id stays unmarked and the user can try again.
    if (auto queued = downloads::queue_download(d.store, id); !queued) {
        push_error(d, "Start download", queued.error());
        cx.notify();
        return;
    }
    d.downloads_started.insert(id);
    worker::DownloadRequest request;
    request.database_path = d.db_path;
    request.episode_id = id;
    request.media_dir = *d.media_dir;
    request.progress = d.active_downloads;
    (void)worker::start_download_thread(d.deps.spawn, d.downloads.sender(), std::move(request));
    // Brings the new queue record into the lists. The job has been handed over by now, so a failed
    // reload is only reported.
    if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Refresh downloads", reloaded.error());
    cx.notify();
}

void save_show_settings(Desktop& d, const std::string& show_id, const store::SubscriptionSettings& settings,
                        DesktopCx& cx) {
    auto saved = store::set_subscription_settings(d.store, show_id, settings);
    if (!reload_after(d, std::move(saved), "Save show settings")) {
        cx.notify();
        return;
    }
    d.active_source_settings.emplace(show_id, settings);
    // The overrides are replicated: a synced library pushes them within seconds, as after any
    // other edit the account keeps, not only at the next interval run.
    mark_local_change(d);
    // The command carries no settings, only the request to reload them, so it has to come after
    // the write.
    if (d.player && !d.player->commands.send(player::PlayerCommand::of(player::PlayerCommand::Kind::ReloadAudioSettings)))
        push_error(d, "Apply audio settings", player::worker_unavailable({}));
    cx.notify();
}

void change_show_setting(Desktop& d, const std::string& show_id,
                         const std::function<void(store::SubscriptionSettings&)>& edit, DesktopCx& cx) {
    // Starts from the stored settings, because save_show_settings writes the whole set: fields
    // that `edit` leaves alone go back as they were. When the read fails, `edit` is not called and
    // nothing is written.
    auto stored = store::subscription_settings(d.store, show_id);
    if (!stored) {
        push_error(d, "Read show settings", stored.error());
        cx.notify();
        return;
    }
    edit(*stored);
    save_show_settings(d, show_id, *stored, cx);
}

} // namespace desktop
