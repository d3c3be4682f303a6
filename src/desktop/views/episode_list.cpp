/*
 * Turns stored episodes into list rows and carries out what a click on a row or its buttons does.
 * For each row the stored data is first reduced to display facts, which the icon, title and meta
 * lines then read, so that progress and download state are judged in one place. Clicks reach the
 * desktop through callbacks holding the episode's id. Every one of those actions selects the
 * episode first, then sets the focused pane, and only then plays or queues.
 */
#include "desktop/views/episode_list.hpp"

#include "base/unicode.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette_items.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/tile_picture.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

#include <memory>
#include <variant>

namespace episode_list {

using builders::IconName;
using builders::rgba_of;
using desktop::views::RenderCx;
using ui::Element;
using ui::div;

// Progress, date and duration are filled for every row. The facts about the listener's own state
// are assigned only outside a preview, which is why the early return stands in the middle.
RowFacts row_facts(const store::EpisodeRow& row, bool downloaded, bool preview) {
    RowFacts f;
    f.progress = progress_label(row);
    f.date = date_text(row.published_at);
    // A missing duration and one of zero or less are treated alike: no duration is given, and the
    // meta line leaves out its dot too.
    if (row.duration_ms && *row.duration_ms > 0) f.duration = palette::clock_text(*row.duration_ms);
    if (preview) return f;
    f.downloaded = downloaded;
    // A played episode and one that is no longer current are both dimmed. The new mark needs the
    // row to be current as well as not started, so an unplayed row that is not current is dimmed
    // and carries no mark.
    f.dimmed = row.played || !row.current;
    f.is_new = std::holds_alternative<NotStarted>(f.progress) && row.current;
    f.played_check = std::holds_alternative<Played>(f.progress);
    f.cloud = !downloaded;
    return f;
}

// An entry in the map is not enough: a download in any state but Ready counts as not downloaded,
// and its row shows the cloud.
bool is_downloaded(const Desktop& d, const std::string& episode_id) {
    auto it = d.downloads_by_episode.find(episode_id);
    return it != d.downloads_by_episode.end() && it->second.status == downloads::DownloadStatus::Ready;
}

namespace {

// The row's own click: the callback, then the keys go back to the root view. It lets the click
// go on to the pane.
ui::ClickFn run_callback(desktop::WeakDesktop root, DesktopCallback callback) {
    // The closure owns its root handle and callback because it runs long after the row was built.
    // An empty callback returns before focus is touched.
    return [root = std::move(root), callback = std::move(callback)](const ui::ClickEvent&, ui::EventContext&) {
        if (!callback) return;
        desktop::views::with_root(root, [&](Desktop& d, DesktopCx& cx) {
            // The callback runs before the focus call, so its changes to the desktop are already
            // in place when focus moves and the redraw is asked for.
            callback(d, cx);
            desktop::focus_root(d, cx);
            cx.notify();
        });
    };
}

// Queued and saved come straight from the stored row, so a preview shows them too. The download
// and cloud icons depend on facts that are not assigned for a preview.
Element state_icons(const store::EpisodeRow& row, const RowFacts& f, const theme::Theme& t) {
    Element icons = div().flex_row().items_center().gap(t.space_4).flex_shrink_0();
    if (row.queued) icons.child(builders::icon(IconName::Queue, t.icon_xs, t.dark_foreground));
    if (row.saved) icons.child(builders::icon(IconName::Saved, t.icon_xs, t.dark_foreground));
    if (f.downloaded)
        icons.child(builders::icon(IconName::Download, t.icon_xs, t.dark_foreground));
    else if (f.cloud)
        icons.child(builders::icon(IconName::Cloud, t.icon_xs, t.dark_foreground));
    return icons;
}

// Neither wraps nor shrinks, so a date, duration or progress label keeps its full width in a tight
// row.
Element mono(std::string text, const theme::Theme& t) {
    return div().font_family(t.mono_font).whitespace_nowrap().flex_shrink_0().child(ui::text(text));
}

Element meta_line(const RowFacts& f, const theme::Theme& t) {
    Element meta = div()
                       .flex_row()
                       .items_center()
                       .gap(t.space_4)
                       .flex_1()
                       .min_w(0)
                       .overflow_hidden()
                       .whitespace_nowrap()
                       .text_size(t.text_xs)
                       .text_color(rgba_of(t.dark_foreground));
    // An episode without a date still gets a word here, so the dots that follow always have
    // something before them.
    if (f.date)
        meta.child(mono(*f.date, t));
    else
        meta.child(div().flex_shrink_0().child(ui::text("Undated")));
    if (f.duration) meta.child(ui::text("\u00b7")).child(mono(*f.duration, t));
    if (const auto* progress = std::get_if<InProgress>(&f.progress)) {
        // The bar needs a known fraction, while the label after it is shown for any episode in
        // progress. The fill is a percentage of the track: a fraction of 0.25 becomes 25, a
        // quarter of its width.
        if (progress->fraction) {
            meta.child(div()
                           .w(t.metric_69)
                           .h(t.metric_68)
                           .ml(t.space_4)
                           .rounded(t.radius_pill)
                           .bg(rgba_of(t.chip))
                           .flex_shrink_0()
                           .overflow_hidden()
                           .child(div().h_full().w(ui::pct(*progress->fraction * 100)).bg(rgba_of(t.accent))));
        }
        meta.child(ui::text("\u00b7")).child(mono(progress->label, t));
    }
    return meta;
}

} // namespace

// Builds the row as two layers: the tile and text column in normal flow, and the buttons placed
// absolutely over them. Child elements are moved into their parents, so each has to be complete
// before it is added.
Element render_episode_row(const Desktop& d, const store::EpisodeRow& row, EpisodeRowOptions options,
                           EpisodeRowCallbacks callbacks, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const RowFacts f = row_facts(row, is_downloaded(d, row.id), options.preview);

    // The strip at the left edge tells three states apart: clear when not selected, accent when
    // selected with the list focused, and the focus ring colour when selected while another pane
    // has the focus.
    const theme::Color bar = !options.selected                           ? t.transparent
                             : d.focus_pane == desktop::PaneFocus::List ? t.accent
                                                                          : t.focus_ring;
    const theme::Color title_color = f.dimmed ? t.dark_foreground : t.foreground;
    const theme::Color summary_color = f.dimmed ? t.muted : t.light_foreground;

    // The artwork at the tile's size in device pixels, else the caller's fallback, else none.
    std::optional<std::string> art = desktop::views::tile_picture(d, row.artwork_path, t.metric_47);
    // The fallback is used only when the row's own picture gives nothing.
    if (!art) art = options.fallback_artwork;
    // The tile receives a view into `art`, so that string must stay in place for the length of the
    // call.
    Element tile = builders::artwork_tile(art ? std::optional<std::string_view>(*art) : std::nullopt, t.metric_47,
                                          t.icon_md, t);

    // The Play and Queue buttons stand over the middle of the row, beside the summary (and the
    // foot of the title under a show-title line): while they show, those lines end where the
    // buttons begin, cut with "…" there, rather than running under them. The buttons' box is
    // laid out from the row's right edge, as the text column is.
    const std::string queue_label = row.queued ? "Queued" : "Queue";
    // This sum mirrors the button box below: its left padding, the two buttons and the gap between
    // them. With spaces of 8 and 4 and buttons 60 and 70 wide it gives 142. A change to that box's
    // padding, gap or labels has to be made here as well. The queue label is shared for the same
    // reason, as its two forms differ in width.
    const float buttons_width = t.space_8 + builders::icon_label_button_width(t, rc, "Play") + t.space_4 +
                                builders::icon_label_button_width(t, rc, queue_label);
    // The padding follows the buttons' visibility: permanent on a selected row, and otherwise only
    // while the pointer is over the row. The group name must match the one set on the row's box.
    auto beside_buttons = [&](Element& e) {
        if (options.selected) e.pr(buttons_width);
        else e.group_hover("episode-row", [buttons_width](ui::Style& s) { s.padding.right = buttons_width; });
    };

    Element title_line = div().flex_row().items_center().gap(t.space_6).min_w(0);
    if (options.show_show_title) beside_buttons(title_line);
    // At most one mark precedes the title, since progress holds a single alternative. An episode
    // in progress gets neither and shows its state in the meta line.
    if (f.is_new)
        title_line.child(div().size(t.metric_67).rounded(t.radius_pill).bg(rgba_of(t.accent)).flex_shrink_0());
    else if (f.played_check)
        title_line.child(builders::icon(IconName::Check, t.icon_xs, t.dark_foreground));
    title_line.child(div()
                         .flex_1()
                         .min_w(0)
                         .text_size(t.text_base)
                         .text_color(rgba_of(title_color))
                         .truncate()
                         .overflow_hidden()
                         .child(ui::text(ui::display_line(row.title))));

    // The full height with space shared between the lines spreads them from top to bottom, so the
    // column still fills the row when the summary or show title is absent.
    Element column = div().flex_col().flex_1().min_w(0).h_full().justify_between().overflow_hidden();
    if (options.show_show_title) {
        column.child(div()
                         .flex_row()
                         .items_center()
                         .justify_between()
                         .gap(t.space_8)
                         .min_w(0)
                         .child(div()
                                    .flex_1()
                                    .min_w(0)
                                    .text_size(t.text_xs)
                                    .text_color(rgba_of(t.dark_foreground))
                                    .truncate()
                                    .overflow_hidden()
                                    .child(ui::text(ui::display_line(row.show_title))))
                         .child(state_icons(row, f, t)));
    }
    column.child(std::move(title_line));
    const std::string_view summary = base::unicode::trim(row.summary);
    // The summary is tested after trimming, so one made of blanks alone adds no empty block.
    if (!summary.empty()) {
        Element block = builders::text_owned(2, t.text_xs, summary_color, ui::display_line(summary));
        beside_buttons(block);
        column.child(std::move(block));
    }
    Element bottom = div().flex_row().items_center().justify_between().gap(t.space_8).min_w(0).child(meta_line(f, t));
    // The icons appear exactly once: beside the show title when there is one, otherwise at the end
    // of the bottom line.
    if (!options.show_show_title) bottom.child(state_icons(row, f, t));
    column.child(std::move(bottom));

    // The buttons stand on the row's own colour, so that the text beneath does not show between
    // and beside them.
    const theme::Color under = theme::composite_over(options.selected ? t.accent_tint : t.subtle, t.background);
    // Stretching from top to bottom lets the inner box centre itself in the row. The right inset
    // equals the text column's own side padding, which keeps the reserved width and the buttons on
    // the same edge.
    Element buttons = div()
                          .absolute()
                          .top(0)
                          .bottom(0)
                          .right(t.space_12)
                          .flex_row()
                          .items_center()
                          .child(div()
                                     .flex_row()
                                     .items_center()
                                     .gap(t.space_4)
                                     .pl(t.space_8)
                                     .bg(rgba_of(under))
                                     .child(builders::icon_label_button(t, rc, "row-play", IconName::Play, "Play",
                                                                        std::move(callbacks.on_play)))
                                     .child(builders::icon_label_button(t, rc, "row-queue", IconName::Queue,
                                                                        queue_label, std::move(callbacks.on_queue))));
    // An unselected row keeps its buttons hidden until the pointer enters the group, the same
    // condition that narrows the text beside them.
    if (!options.selected) buttons.hidden().group_hover("episode-row", [](ui::Style& s) { s.hidden = false; });

    Element box = div()
                      .id(std::move(options.element_id))
                      .group("episode-row")
                      .relative()
                      .h(t.episode_row_height)
                      .flex_shrink_0()
                      .border_b(t.metric_3)
                      .border_color(rgba_of(t.border))
                      .bg(rgba_of(options.selected ? t.accent_tint : t.background))
                      .cursor_pointer()
                      .on_click(run_callback(rc.root, std::move(callbacks.on_select)));
    // A selected row gets no hover colour, so its tint stays and goes on matching the colour laid
    // beneath the buttons.
    if (!options.selected) box.hover([c = rgba_of(t.subtle)](ui::Style& s) { s.background = c; });
    return box
        .child(div()
                   .size_full()
                   .py(t.space_8)
                   .px_(t.space_12)
                   .flex_row()
                   .items_center()
                   .gap(t.space_10)
                   .overflow_hidden()
                   .border_l(t.metric_68)
                   .border_color(rgba_of(bar))
                   .child(std::move(tile))
                   .child(std::move(column)))
        .child(std::move(buttons));
}

// Builds the rows from `start` up to but not including `end`: 20 and 30 give rows 20 to 29. The
// caller must keep start <= end <= the list's size, because the difference is unsigned and the
// rows are indexed unchecked.
std::vector<Element> render_rows(std::size_t start, std::size_t end, const Desktop& d, const RenderCx& rc) {
    std::vector<Element> rows;
    rows.reserve(end - start);
    // With one source open, every row would repeat the same show, so the show title is left out
    // there and kept in the other views.
    const bool show_page = d.view == desktop::View::Sources && d.active_source.has_value();
    for (std::size_t i = start; i < end; ++i) {
        const store::EpisodeRow& row = d.episode_list[i];
        EpisodeRowOptions options;
        options.element_id = row.id;
        options.selected = d.selected_episode && *d.selected_episode == row.id;
        options.show_show_title = !show_page;
        // Each callback copies the id instead of holding the row, which is a reference into a list
        // that may have changed by the time of the click. The order is select, play, queue.
        EpisodeRowCallbacks callbacks{
            [id = row.id](Desktop& desk, DesktopCx& cx) { select_row(desk, id, cx); },
            [id = row.id](Desktop& desk, DesktopCx& cx) { select_and_play(desk, id, cx); },
            [id = row.id](Desktop& desk, DesktopCx& cx) { select_and_toggle_queue(desk, id, cx); },
        };
        rows.push_back(render_episode_row(d, row, std::move(options), std::move(callbacks), rc));
    }
    return rows;
}

namespace {

// The shared first step of the row actions. The selection is stored before artwork is queued, so
// that call already sees the new episode.
void select(Desktop& d, const std::string& episode_id, DesktopCx& cx) {
    d.selected_episode = episode_id;
    desktop::queue_missing_artwork(d);
    cx.notify();
}

} // namespace

void select_row(Desktop& d, const std::string& episode_id, DesktopCx& cx) {
    select(d, episode_id, cx);
    // The comparison by which the window took its narrow layout in this frame.
    if (d.compact_layout) {
        // The narrow layout opens the detail at once and gives it the focus; otherwise the list
        // keeps the focus.
        d.compact_detail_open = true;
        d.focus_pane = desktop::PaneFocus::Detail;
    } else {
        d.focus_pane = desktop::PaneFocus::List;
    }
}

// Unlike a plain row click, this leaves the narrow layout's detail flag alone and focuses the list
// in either layout.
void select_and_play(Desktop& d, const std::string& episode_id, DesktopCx& cx) {
    select(d, episode_id, cx);
    d.focus_pane = desktop::PaneFocus::List;
    desktop::play_episode(d, episode_id, cx);
}

void select_and_toggle_queue(Desktop& d, const std::string& episode_id, DesktopCx& cx) {
    select(d, episode_id, cx);
    d.focus_pane = desktop::PaneFocus::List;
    // No episode id is passed here, so the selection made above is what ties the toggle to the
    // clicked row; the order must stay.
    desktop::toggle_membership(d, false, cx);
}

} // namespace episode_list
