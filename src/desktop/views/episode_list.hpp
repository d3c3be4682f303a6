#pragma once

// The one look of an episode wherever a list of episodes is shown: a row of fixed height with
// the artwork, the show's title, the episode's title, its summary, a meta line (date, duration,
// progress), the state icons, and "Play" and "Queue" buttons that appear on hover. The central
// pane's "episode-list" builds its visible rows with render_rows; other lists (the preview of a
// directory show) call render_episode_row with options and callbacks of their own:
//
//     episode_list::EpisodeRowOptions options{.element_id = "preview-row-3", .preview = true};
//     episode_list::EpisodeRowCallbacks callbacks{select_preview(3), play_preview(3), queue_preview(3)};
//     rows.push_back(episode_list::render_episode_row(d, row, std::move(options), std::move(callbacks), rc));
//
// Rows keep nothing between frames; every click goes back to the root view through a callback.

#include "core/store/episodes.hpp"
#include "desktop/desktop.hpp"
#include "desktop/playback/episode_progress.hpp"
#include "desktop/views/buttons.hpp"
#include "desktop/views/render_cx.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace episode_list {

using desktop::Desktop;
using desktop::DesktopCx;

// An operation a row's click runs on the root view. Each owns copies of what it needs (the
// episode id), so it stays valid however the lists change.
using DesktopCallback = builders::DesktopCallback;

struct EpisodeRowOptions {
    // Shown when the artwork cache has no file for the episode's own artwork.
    std::optional<std::string> fallback_artwork;
    std::string element_id;
    bool selected = false;
    bool show_show_title = true;
    // The episode's show is not in the library: no dimming, no new dot, no played check, no
    // download or cloud icon (the queue and saved icons still follow the row).
    bool preview = false;
};

struct EpisodeRowCallbacks {
    DesktopCallback on_select; // a click on the row outside its buttons
    DesktopCallback on_play;   // "row-play"
    DesktopCallback on_queue;  // "row-queue"
};

// How far the user has got: Played, NotStarted or InProgress with its label and fraction
// (progress_label, shared with the detail pane).
using EpisodeProgress = Progress;

// What a row shows, worked out before it is drawn.
struct RowFacts {
    EpisodeProgress progress;
    std::optional<std::string> date;     // none: "Undated"
    std::optional<std::string> duration; // clock form of a duration above 0
    bool downloaded = false;
    bool dimmed = false;       // played, or archived
    bool is_new = false;       // the accent dot: not started and current
    bool played_check = false; // the check before the title
    bool cloud = false;        // not downloaded
};
RowFacts row_facts(const store::EpisodeRow& row, bool downloaded, bool preview);

// Whether the download records say the episode's file is on disk.
bool is_downloaded(const Desktop& d, const std::string& episode_id);

// One row of 118 pixels for the episode.
ui::Element render_episode_row(const Desktop& d, const store::EpisodeRow& row, EpisodeRowOptions options,
                               EpisodeRowCallbacks callbacks, const desktop::views::RenderCx& rc);

// The rows of episode_list[start, end), in order; start <= end <= its length.
std::vector<ui::Element> render_rows(std::size_t start, std::size_t end, const Desktop& d,
                                     const desktop::views::RenderCx& rc);

// The row callbacks of the central list. Each selects the episode, asks for its missing
// artwork and redraws; a plain click then focuses the detail pane in the compact layout (which
// shows the detail in place of the list) and the central pane otherwise; "Play" and "Queue"
// keep the central pane focused and then play the episode or toggle its queue membership.
void select_row(Desktop& d, const std::string& episode_id, DesktopCx& cx);
void select_and_play(Desktop& d, const std::string& episode_id, DesktopCx& cx);
void select_and_toggle_queue(Desktop& d, const std::string& episode_id, DesktopCx& cx);

} // namespace episode_list
