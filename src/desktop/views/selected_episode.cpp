/*
 * Draws the header of one episode: artwork, title, facts, listening progress, action buttons and
 * the state of its download. It first looks up by the row's id what Desktop knows of the episode's
 * downloads, queue and saved state, then picks labels, icons and optional lines from those values,
 * so everything in a frame agrees. No handler captures the row's id: play and download read the
 * episode selected at the click, and the others call operations on the root view without naming an
 * episode. The compact form changes the layout and not the contents.
 */
#include "desktop/views/selected_episode.hpp"

#include "desktop/playback/episode_progress.hpp"
#include "desktop/shell/palette_items.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/detail/selected_episode_actions.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/small_button.hpp"
#include "desktop/views/status_bar_items.hpp"
#include "desktop/views/tile_picture.hpp"
#include "ui/display_text.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace desktop::views {

namespace {

using builders::IconName;
using theme::rgba_of;

// Used both to choose the picture file and to size the tile, so that the two agree.
constexpr float artwork_size = 200;
// The greatest width of both bars, progress and download; in a narrower pane they shrink with it.
constexpr float track_width = 420;
// However long the titles, the header keeps its buttons in view: the rest is cut with "…".
constexpr int title_lines = 3;
constexpr int show_title_lines = 2;

// Expects a fraction from 0 to 1 and accepts anything: 0.25 fills 25 percent, 1.2 fills the whole
// bar. NaN needs its own test because clamp would hand it back unchanged and it would become the
// fill's width. The hidden overflow keeps the fill inside the rounded ends.
ui::Element track(float width, float height, float fraction, const theme::Theme& t) {
    const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    return ui::div()
        .w(ui::pct(100))
        .max_w(width)
        .h(height)
        .rounded(t.radius_pill)
        .bg(rgba_of(t.chip))
        .overflow_hidden()
        .child(ui::div().h_full().w(ui::pct(f * 100)).bg(rgba_of(t.accent)));
}

// Text that must not break inside, such as a date or a size; a facts row that is too long wraps
// between its items instead. The result is a plain element, so callers can chain a size or color
// onto it.
ui::Element mono(std::string text, const theme::Theme& t) {
    return ui::div().font_family(t.mono_font).child(ui::text(text).whitespace_nowrap());
}

} // namespace

ui::Element render_selected_episode(const Desktop& d, const store::EpisodeRow& row, bool compact, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const episode_list::Progress progress = episode_list::progress_label(row);
    // Points into `progress`, which therefore has to stay a named local for as long as the pointer
    // is used. It is null when the episode is unplayed or played.
    const auto* in_progress = std::get_if<episode_list::InProgress>(&progress);
    const bool played = std::holds_alternative<episode_list::Played>(progress);
    const bool running = d.downloads_started.contains(row.id);
    std::optional<downloads::DownloadProgress> progress_entry;
    // A started download may have no entry here. The header then shows "Downloading…" without
    // sizes and without a bar.
    if (running) progress_entry = d.active_downloads->get(row.id);
    std::optional<std::uint64_t> ready_size;
    if (auto it = d.download_sizes.find(row.id); it != d.download_sizes.end()) ready_size = it->second;
    // Stays null when the episode has no download record, so each use below tests it first. It
    // points into Desktop's map, which this function only reads.
    const downloads::DownloadRecord* record = nullptr;
    if (auto it = d.downloads_by_episode.find(row.id); it != d.downloads_by_episode.end()) record = &it->second;
    const bool queued = std::find(d.queue_ids.begin(), d.queue_ids.end(), row.id) != d.queue_ids.end();
    const bool saved = std::find(d.saved_ids.begin(), d.saved_ids.end(), row.id) != d.saved_ids.end();

    // Artwork.
    const std::optional<std::string> artwork = tile_picture(d, row.artwork_path, artwork_size);
    ui::Element tile = builders::artwork_tile(artwork ? std::optional<std::string_view>(*artwork) : std::nullopt,
                                              artwork_size, t.icon_xl, t)
                           .id("selected-artwork");

    // Title with its marker.
    ui::Element title_row = ui::div().flex_row().items_start().gap(t.space_8).min_w(0);
    // Two of the three states are marked: a dot for an episode not started and a check for a
    // played one, whose title is also muted. An episode in progress gets no marker here, since it
    // has a progress line below.
    if (std::holds_alternative<episode_list::NotStarted>(progress)) {
        title_row.child(ui::div().id("selected-unplayed-dot").w(7).h(7).rounded(t.radius_pill).bg(rgba_of(t.accent)).mt(8).flex_shrink_0());
    } else if (played) {
        title_row.child(ui::div().mt(4).flex_shrink_0().child(builders::icon(IconName::Check, t.icon_sm, t.dark_foreground)));
    }
    title_row.child(ui::div()
                        .id("selected-title")
                        .flex_1()
                        .min_w(0)
                        .text_size(t.text_xl)
                        .text_color(rgba_of(played ? t.dark_foreground : t.foreground))
                        .line_clamp(title_lines)
                        .overflow_hidden()
                        .child(ui::text(ui::display_line(row.title))));

    // Facts: date, length, download size.
    ui::Element facts = ui::div().id("selected-facts").flex_row().flex_wrap().items_center().gap(t.space_8).text_size(t.text_xs)
                            .text_color(rgba_of(t.dark_foreground));
    // A missing date is spelled out instead of left out, so the facts line has a first item and
    // each separator added after it stands between two facts.
    if (auto date = date_text(row.published_at)) facts.child(mono(*date, t));
    else facts.child(ui::text("Date unknown"));
    // A length of zero or less is treated as unknown and dropped together with its separator.
    if (row.duration_ms && *row.duration_ms > 0) facts.child(ui::text("·")).child(mono(palette::clock_text(*row.duration_ms), t));
    // The running download comes before the finished size, so the two are never shown side by
    // side. Without a known total only the bytes received so far are shown.
    if (progress_entry) {
        facts.child(ui::text("·"));
        facts.child(mono(progress_entry->total ? fmt::format("{} / {}", byte_size_text(progress_entry->downloaded),
                                                             byte_size_text(*progress_entry->total))
                                               : byte_size_text(progress_entry->downloaded),
                         t));
    } else if (ready_size) {
        facts.child(ui::text("·")).child(ui::text("Downloaded")).child(mono(byte_size_text(*ready_size), t));
    }

    ui::Element info = ui::div().id("selected-info").flex_col().gap(t.space_4).min_w(0);
    // Stacked under the artwork, the text takes the whole width; beside it, the text takes what
    // the artwork leaves.
    if (compact) info.w_full();
    else info.flex_1();
    info.child(std::move(title_row));
    info.child(ui::div()
                   .id("selected-show")
                   .text_size(t.text_sm)
                   .text_color(rgba_of(t.dark_foreground))
                   .line_clamp(show_title_lines)
                   .overflow_hidden()
                   .child(ui::text(ui::display_line(row.show_title))));
    info.child(std::move(facts));
    if (in_progress) {
        ui::Element row_el = ui::div().id("selected-progress").mt(t.space_2).flex_row().items_center().gap(t.space_8);
        // Without a fraction there is only the label. With one, the bar takes the free width up to
        // its maximum, and the label does not shrink, so its text stays whole.
        if (in_progress->fraction) row_el.child(track(track_width, 2, *in_progress->fraction, t).flex_1());
        row_el.child(mono(in_progress->label, t).text_size(t.text_xs).text_color(rgba_of(t.dark_foreground)).flex_shrink_0());
        info.child(std::move(row_el));
    }

    // The main button follows the player when this is the episode in it: Pause while it plays
    // (or is starting), Resume while it stands paused; otherwise Play, or Resume from the
    // episode's progress.
    const player::AudioSnapshot& a = d.audio;
    const bool in_player = episode_in_player(d, row.id);
    // Loading counts as playing even while the snapshot says paused. For this episode, paused and
    // loading gives "Pause", paused and not loading gives "Resume". When another episode is in the
    // player its state is ignored, and only this row's progress decides between "Resume" and
    // "Play".
    const bool playing_now = in_player && (!a.paused || a.loading);
    const char* main_label = playing_now ? "Pause" : (in_player || in_progress) ? "Resume" : "Play";

    // Actions.
    ui::Element actions = ui::div().id("selected-actions").pt(t.space_4).flex_row().flex_wrap().items_center().gap(t.space_8);
    actions.child(ui::div()
                      .id("play-selected")
                      .py(t.header_padding_y)
                      .px_(t.header_padding_x)
                      .flex_row()
                      .items_center()
                      .gap(t.space_8)
                      .rounded(t.radius)
                      .bg(rgba_of(t.accent))
                      .text_size(t.text_md)
                      .text_color(rgba_of(t.on_accent))
                      .cursor_pointer()
                      .hover([](ui::Style& s) { s.opacity = 0.9f; })
                      .child(builders::icon(playing_now ? IconName::Pause : IconName::Play, t.icon_md, t.on_accent))
                      .child(ui::text(main_label).whitespace_nowrap())
                      .child(builders::key_hint("Enter", t, true))
                      .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) {
                          // The selection may be gone by the time of the click, in which case
                          // nothing happens. The id is passed as a copy, so it stays valid even if
                          // the operation changes selected_episode.
                          if (desk.selected_episode) play_or_pause_episode(desk, std::string(*desk.selected_episode), cx);
                      })));
    // The flag picks the list: false for the queue here, true for the saved episodes in the next
    // button. The drawn state sets only the icon and the label; the handler does not carry it
    // along.
    actions.child(small_button("queue-selected", queued ? IconName::Check : IconName::Queue, queued ? "Queued" : "Queue", "q", t)
                      .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) { toggle_membership(desk, false, cx); })));
    actions.child(small_button("save-selected", saved ? IconName::Check : IconName::Saved, saved ? "Saved" : "Save", "s", t)
                      .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) { toggle_membership(desk, true, cx); })));
    // Asks for the opposite of what was drawn instead of toggling, so a second click before the
    // next frame asks for the same state again and does not undo the first.
    actions.child(small_button("played-selected", IconName::Check, played ? "Mark unplayed" : "Mark played", "m", t)
                      .on_click(stopping_click(rc.root, [played](Desktop& desk, DesktopCx& cx, ui::EventContext&) { set_selected_played(desk, !played, cx); })));
    // Works like the played button: the drawn value is captured and its opposite requested, so
    // "Archive" sets current to false.
    actions.child(small_button("current-selected", std::nullopt, row.current ? "Archive" : "Make current", "a", t)
                      .on_click(stopping_click(rc.root, [current = row.current](Desktop& desk, DesktopCx& cx, ui::EventContext&) {
                          set_selected_current(desk, !current, cx);
                      })));
    // A running download is tested before the record, so whatever status an earlier attempt left
    // there, no button to start or remove a download is offered meanwhile.
    if (running) {
        actions.child(ui::div().id("selected-downloading").px_(t.space_8).text_size(t.text_xs).text_color(rgba_of(t.dark_foreground))
                          .child(ui::text("Downloading…")));
    } else if (record && record->status == downloads::DownloadStatus::Ready) {
        actions.child(small_button("remove-download", IconName::Trash, "Remove download", "d", t)
                          .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) { remove_selected_download(desk, cx); })));
    } else {
        // Reached without a record and with one that is not ready. A failure changes only the
        // label; the button's id, key and operation stay the same.
        const bool failed = record && record->status == downloads::DownloadStatus::Failed;
        actions.child(small_button("download-selected", IconName::Download, failed ? "Retry download" : "Download", "d", t)
                          .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) {
                              if (desk.selected_episode) start_download(desk, std::string(*desk.selected_episode), cx);
                          })));
    }
    info.child(std::move(actions));

    // No bar without a known total, and none for a total of zero, which would mean dividing by
    // zero.
    if (progress_entry && progress_entry->total && *progress_entry->total != 0) {
        // Both numbers become floats before the division; as integers, 30 of 120 bytes would give
        // 0 instead of 0.25. If more arrives than the total announced, track limits the fill to
        // the full width.
        const float f = static_cast<float>(progress_entry->downloaded) / static_cast<float>(*progress_entry->total);
        info.child(track(track_width, 4, f, t).id("selected-download-bar").mt(t.space_2));
    }
    // Depends on the record alone and not on `running`: during a new attempt the last error stays
    // in view for as long as the record says Failed.
    if (record && record->status == downloads::DownloadStatus::Failed && record->error) {
        info.child(ui::div()
                       .id("selected-download-error")
                       .mt(t.space_2)
                       .flex_row()
                       .items_center()
                       .gap(t.space_4)
                       .text_size(t.text_xs)
                       .text_color(rgba_of(t.red))
                       .child(builders::icon(IconName::Alert, t.icon_xs, t.red))
                       .child(ui::div().flex_1().min_w(0).child(ui::text(ui::display_line(*record->error)))));
    }

    // The header keeps its full height when the pane is short, instead of being squeezed by what
    // stands beside it in the layout.
    ui::Element outer = ui::div().id("selected-episode").flex_shrink_0();
    if (compact) outer.flex_col().gap(t.space_12);
    else outer.flex_row().items_start().gap(t.space_16);
    return outer.child(std::move(tile)).child(std::move(info));
}

} // namespace desktop::views
