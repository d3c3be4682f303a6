/*
 * Turns play, pause, seek, speed and Enter into commands for the audio worker, and picks an
 * episode when none is named. Starting one runs in a fixed order: the claim against other devices,
 * a worker for the open library, the row lookup, a sync pass if the gate needs it, then the
 * command. Resuming goes through the claim and the sync step too. Speed steps and seeks within a
 * running episode also write the expected value into d.audio, so the window need not wait for the
 * next poll.
 */
#include "desktop/playback/playback.hpp"

#include "core/store/playback.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/search/preview_subscribe.hpp"
#include "desktop/search/search.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/sync/sync_start.hpp"

#include <algorithm>
#include <cmath>

namespace desktop {

namespace {

// Lets a speed slightly off a step count as that step: going faster from 1.249 compares 1.259 and
// gives 1.5, not 1.25 again.
inline constexpr double speed_tolerance = 0.01;
inline constexpr std::size_t preview_visible_rows = 10;

Error engine_unavailable() { return Error("audio engine is unavailable"); }

// Sends a command to the audio worker; "Playback: …" replaces the error when it cannot.
bool send_or_report(Desktop& d, player::PlayerCommand command) {
    if (!d.player) {
        replace_error(d, "Playback", engine_unavailable());
        return false;
    }
    if (!d.player->commands.send(std::move(command))) {
        replace_error(d, "Playback", player::worker_unavailable({}));
        return false;
    }
    return true;
}

// Starts a sync pass first when the gate holds playback and no pass could release it otherwise.
void sync_before_playback(Desktop& d, DesktopCx& cx) {
    if (d.sync_gate && d.sync_gate->is_holding() && !d.sync_running && !d.sync_hold) start_sync(d, cx);
}

} // namespace

void restart_worker_for_open_library(Desktop& d) {
    // A worker with no recorded library counts as another library's and is replaced as well.
    if (!d.player || (d.player_library_id && *d.player_library_id == d.library_id)) return;
    {
        // The handle leaves d.player before the shutdown, so if no new worker can be started,
        // d.player is empty and callers see that there is no engine.
        player::PlayerHandle old = std::move(*d.player);
        d.player.reset();
        player::shutdown(old);
    }
    // The snapshot and the drag describe the stopped worker's episode and mean nothing to the next
    // one.
    d.audio = player::AudioSnapshot{};
    d.seek_drag.reset();
    // Set before the new worker is handed the gate, so that it starts with the open library's
    // setting.
    if (d.sync_gate) d.sync_gate->set_enabled(d.sync_status.has_token);
    if (!d.deps.start_player) {
        push_error(d, "Restart audio engine", engine_unavailable());
        return;
    }
    auto started = d.deps.start_player(d.db_path, d.sync_gate);
    if (!started) {
        push_error(d, "Restart audio engine", started.error());
        return;
    }
    d.player.emplace(std::move(*started));
}

namespace {

// The ordinary play, from the stored position or from `start_ms`.
void start_playing(Desktop& d, std::string_view episode_id, std::optional<std::int64_t> start_ms, DesktopCx& cx) {
    // A true result ends the start here, before the worker is touched or a command is sent.
    if (claim_playback_for(d, episode_id, d.db_path, cx)) return;
    restart_worker_for_open_library(d);
    if (d.player) d.player_library_id = d.library_id;
    const store::EpisodeRow* found = find_episode(d, episode_id);
    if (!found) {
        cx.notify();
        return;
    }
    // Copied because a pointer into the lists would not outlast a reload of them, and the sync
    // step runs before the row is used.
    store::EpisodeRow row = *found;
    sync_before_playback(d, cx);
    // Also the case when the restart above stopped the old worker but could not bring up a new
    // one.
    if (!d.player) {
        replace_error(d, "Start playback", engine_unavailable());
    } else {
        auto sent = start_ms ? player::play_from(*d.player, std::move(row), *start_ms) : player::play(*d.player, std::move(row));
        if (!sent) replace_error(d, "Start playback", sent.error());
    }
    queue_missing_artwork(d);
    cx.notify();
}

bool loaded(const Desktop& d) { return d.audio.episode_id.has_value(); }

} // namespace

// Takes the first step beyond the speed, or wraps. Faster from 1.0 compares 1.01 and gives 1.25;
// from 2.0 it compares 2.01, passes the last test and gives 1.0. Slower from 1.0 compares 0.99 and
// wraps to 2.0, while slower from 3.0 gives 2.0.
double next_speed_step(double speed, bool faster) {
    if (faster) {
        const double s = speed + speed_tolerance;
        if (s < 1.0) return 1.0;
        if (s < 1.25) return 1.25;
        if (s < 1.5) return 1.5;
        if (s < 2.0) return 2.0;
        return 1.0;
    }
    const double s = speed - speed_tolerance;
    if (s > 2.0) return 2.0;
    if (s > 1.5) return 1.5;
    if (s > 1.25) return 1.25;
    if (s > 1.0) return 1.0;
    return 2.0;
}

void step_speed(Desktop& d, bool faster, DesktopCx& cx) {
    // NaN fails each comparison in next_speed_step and would end on a wrap value, so a speed that
    // is not finite counts as 1.0.
    const double current = std::isfinite(d.audio.speed) ? d.audio.speed : 1.0;
    const double next = next_speed_step(current, faster);
    // The bar shows the new speed at once, and a second press before the player's answer steps
    // on from it instead of from the speed the answer has not yet replaced.
    if (send_or_report(d, player::PlayerCommand::set_speed(next)) && d.audio.episode_id) d.audio.speed = next;
    cx.notify();
}

void seek_to(Desktop& d, std::int64_t position_ms, DesktopCx& cx) {
    if (!d.audio.duration_ms || *d.audio.duration_ms == 0) return;
    // The cap keeps a huge unsigned length from turning negative in the cast, which would give the
    // clamp an upper bound below 0.
    const auto duration = static_cast<std::int64_t>(std::min<std::uint64_t>(*d.audio.duration_ms, INT64_MAX));
    const std::int64_t target = std::clamp<std::int64_t>(position_ms, 0, duration);
    if (!d.audio.ended) {
        // Read before the position is overwritten, because the worker is sent a distance: from
        // 60000 to 90000 sends +30.0. With the copy already at the target, a second seek before
        // the next poll measures from there.
        const std::int64_t from = d.audio.position_ms;
        d.audio.position_ms = target;
        const double seconds = (static_cast<double>(target) - static_cast<double>(from)) / 1000.0;
        send_or_report(d, player::PlayerCommand::seek_by(seconds));
        cx.notify();
        return;
    }
    if (!d.audio.episode_id) return;
    const std::string id = *d.audio.episode_id;
    const double speed = std::clamp(std::isfinite(d.audio.speed) ? d.audio.speed : 1.0, 0.5, 3.0);
    if (d.player_library_id && *d.player_library_id != d.library_id) {
        // The episode is not in the lists of the library in view, and its own library's database
        // is the audio worker's to open: the worker writes the replay and plays it again.
        if (claim_playback(d, id, cx)) return;
        sync_before_playback(d, cx);
        send_or_report(d, player::PlayerCommand::replay(target, speed));
        cx.notify();
        return;
    }
    if (d.player_library_id) {
        // Unplayed and the position in one write, in the order that keeps the position.
        (void)store::seek_episode(d.store, id, target, speed);
        (void)reload_library(d);
    }
    // Must follow the write and the reload, as play_episode takes the stored position from the
    // lists.
    play_episode(d, id, cx);
}

void play_episode(Desktop& d, std::string_view episode_id, DesktopCx& cx) { start_playing(d, episode_id, std::nullopt, cx); }

bool episode_in_player(const Desktop& d, std::string_view episode_id) {
    return d.audio.episode_id && *d.audio.episode_id == episode_id && !d.audio.ended;
}

void play_or_pause_episode(Desktop& d, std::string_view episode_id, DesktopCx& cx) {
    if (episode_in_player(d, episode_id)) {
        toggle_pause(d, cx);
        return;
    }
    play_episode(d, episode_id, cx);
}

void play_from_position(Desktop& d, std::string_view episode_id, std::int64_t position_ms, DesktopCx& cx) {
    if (episode_in_player(d, episode_id)) {
        seek_to(d, position_ms, cx);
        return;
    }
    // A negative start becomes 0; on the other path seek_to does its own clamping.
    start_playing(d, episode_id, std::max<std::int64_t>(position_ms, 0), cx);
}

void toggle_pause(Desktop& d, DesktopCx& cx) {
    if (!loaded(d) || d.audio.ended) {
        std::optional<std::string> next;
        if (!d.in_progress.empty()) next = d.in_progress.front().id;
        else if (!d.queue_ids.empty()) next = d.queue_ids.front();
        else if (d.audio.episode_id && d.audio.ended) next = d.audio.episode_id;
        if (next) play_episode(d, *next, cx);
        return;
    }
    // Only a resume needs the claim and the sync step; a pause goes straight to the worker.
    if (d.audio.paused) {
        if (claim_playback(d, *d.audio.episode_id, cx)) return;
        sync_before_playback(d, cx);
    }
    send_or_report(d, player::PlayerCommand::of(player::PlayerCommand::Kind::TogglePause));
    cx.notify();
}

void skip_back(Desktop& d, DesktopCx& cx) {
    // No target is worked out here, so unlike in seek_to the shown position moves only with a
    // later poll.
    send_or_report(d, player::PlayerCommand::seek_by(-15.0));
    cx.notify();
}

void skip_forward(Desktop& d, DesktopCx& cx) {
    send_or_report(d, player::PlayerCommand::seek_by(30.0));
    cx.notify();
}

void download_playing_episode(Desktop& d, DesktopCx& cx) {
    if (d.audio.episode_id) start_download(d, *d.audio.episode_id, cx);
}

namespace {

// Requires d.show_preview to be set, which play_or_open_selected checks. Until the feed is there,
// Enter can only ask for the full list.
void enter_on_preview(Desktop& d, DesktopCx& cx) {
    ShowPreview& p = *d.show_preview;
    if (!p.feed) {
        if (p.selection) {
            p.show_all = true;
            cx.notify();
        }
        return;
    }
    if (!p.selection) return;
    const auto& episodes = p.feed->finished.episodes;
    // With 25 episodes and the short list, rows 0 to 9 are episodes and row 10 expands the list;
    // once expanded, rows 0 to 24 are episodes.
    const std::size_t visible = p.show_all ? episodes.size() : std::min(episodes.size(), preview_visible_rows);
    if (*p.selection < visible) {
        subscribe_previewed_show(d, PreviewAction::Play, episodes[*p.selection].enclosure_url, cx);
    } else if (*p.selection == visible && !p.show_all) {
        p.show_all = true;
        cx.notify();
    }
}

void enter_on_search(Desktop& d, DesktopCx& cx) {
    if (!d.search_selection) return;
    // The rows are rebuilt before the bounds check, since the selection may date from a longer
    // list.
    const std::size_t rows = refresh_search_rows(d);
    if (*d.search_selection >= rows) return;
    SearchState& s = *d.search;
    const SearchRow row = s.rows[*d.search_selection];
    switch (row.kind) {
    case SearchRow::Kind::LocalHit:
        if (row.item < s.local_hits.size()) {
            // Copied because opening the hit leaves the search, which owns the list it comes from.
            const library_search::LibrarySearchHit hit = s.local_hits[row.item];
            open_search_hit(d, hit, cx);
        }
        return;
    case SearchRow::Kind::ShowAll:
        s.show_all = true;
        refresh_search_rows(d);
        cx.notify();
        return;
    case SearchRow::Kind::DirectoryHit:
        if (row.item < s.directory_results.size()) {
            const directory::DirectoryShow show = s.directory_results[row.item];
            load_show_preview(d, show.feed_url, show.title, show.artist, cx);
        }
        return;
    case SearchRow::Kind::NotesHeader:
        s.notes_open = !s.notes_open;
        refresh_search_rows(d);
        cx.notify();
        return;
    }
}

void enter_on_browse(Desktop& d, DesktopCx& cx) {
    // One index runs over the chips and then the chart: with 8 chips, selection 10 is chart entry
    // 2. The early return for chips keeps the subtraction from wrapping.
    const auto chips = browse_chips(d);
    const std::size_t at = d.browse_selection;
    if (at < chips.size()) {
        open_genre(d, chips[at].id, cx); // as a click on the chip
        return;
    }
    const std::size_t entry = at - chips.size();
    if (entry < d.browse.chart_entries.size()) {
        const directory::ChartShow show = d.browse.chart_entries[entry];
        load_show_preview(d, show.feed_url, show.name, show.artist, cx);
    } else if (d.browse.chart_error) {
        reload_chart(d, cx);
    }
}

} // namespace

void play_or_open_selected(Desktop& d, DesktopCx& cx) {
    // The order of the tests decides what Enter means: a preview comes before a search, and a
    // search before the view beneath.
    const bool central = d.focus_pane == PaneFocus::List;
    if (central && d.show_preview) return enter_on_preview(d, cx);
    if (central && d.search) return enter_on_search(d, cx);
    if (central && d.view == View::Browse) return enter_on_browse(d, cx);
    if (central && d.view == View::Sources && !d.active_source) {
        if (d.sources_selection && *d.sources_selection < d.subscriptions.size())
            show_view(d, View::Sources, d.subscriptions[*d.sources_selection].id, cx);
        return;
    }
    if (d.view == View::Browse) return;
    if (!d.selected_episode) return;
    // In the compact layout the first Enter opens the detail pane, and a second one plays or
    // pauses.
    if (d.compact_layout && !d.compact_detail_open) {
        d.compact_detail_open = true;
        d.focus_pane = PaneFocus::Detail;
        cx.notify();
        return;
    }
    const std::string id = *d.selected_episode;
    play_or_pause_episode(d, id, cx);
}

} // namespace desktop
