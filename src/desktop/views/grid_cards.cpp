/*
 * Builds the items of two grids: cards for subscribed sources, and genre chips and show cards for
 * browsing a directory. Each function reads the Desktop once while drawing and returns a finished
 * element; its click handler carries copies of the ids and texts it needs, because the rows passed
 * in are only references. Handlers go through pane_click and then call the operation that opens,
 * previews or unsubscribes. In the browse grid chips and shows share one selection number, with
 * the chips first.
 */
#include "desktop/library/library_edits.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/search/search.hpp"
#include "desktop/views/tile_picture.hpp"
#include "desktop/views/main_pane.hpp"
#include "desktop/views/pane_buttons.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

using builders::IconName;
using builders::rgba_of;
using ui::Element;
using ui::div;

namespace {

// The look shared by the cards of both grids: 168 wide, the tile and the text column.
Element card(const theme::Theme& t, std::string id, bool selected) {
    // The border is there whether or not the card is selected and only its colour changes, so
    // moving the selection does not shift the layout. The hover background also replaces the tint
    // of a selected card, which then stands out by its border alone.
    return div()
        .id(std::move(id))
        .flex_col()
        .w(t.metric_65)
        .flex_shrink_0()
        .p(t.space_8)
        .gap(t.space_8)
        .border(t.metric_3)
        .border_color(rgba_of(selected ? t.focus_ring : t.border))
        .rounded(t.radius)
        .bg(rgba_of(selected ? t.accent_tint : t.dark_background))
        .cursor_pointer()
        .hover([c = rgba_of(t.subtle)](ui::Style& s) { s.bg(c); });
}

Element card_title(const theme::Theme& t, const std::string& title) {
    // A flex item does not normally shrink below its content; min_w(0) lifts that limit so a long
    // title is cut instead of widening the card.
    return div()
        .min_w(0)
        .text_size(t.text_sm)
        .text_color(rgba_of(t.foreground))
        .truncate()
        .overflow_hidden()
        .child(ui::text(ui::display_line(title)));
}

// A line that grows and shrinks from nothing and is cut with "…".
Element cut_line(const theme::Theme& t, theme::Color color, std::string_view text) {
    return div()
        .flex_1()
        .min_w(0)
        .text_size(t.text_xs)
        .text_color(rgba_of(color))
        .truncate()
        .overflow_hidden()
        .child(ui::text(ui::display_line(text)));
}

// The view borrows the characters of s, so s has to outlive every use of the result. Both cards
// keep the path in a local variable until the tile is built; passing a temporary and storing the
// view would leave it dangling.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

} // namespace

// A failure hides the count, whatever it is. Otherwise 0 gives "Subscribed", 1 gives "1 episode"
// and 12 gives "12 episodes".
std::string source_status_text(std::size_t episodes, bool failed) {
    if (failed) return "Feed error";
    if (episodes == 0) return "Subscribed";
    return fmt::format("{} {}", episodes, episodes == 1 ? "episode" : "episodes");
}

Element source_card(std::size_t index, const store::SubscriptionSummary& row, const Desktop& d, bool focused,
                    const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // The selection is shown only while the grid has the focus, and the optional is tested before
    // it is read, so no selection means no highlighted card.
    const bool selected = focused && d.sources_selection && *d.sources_selection == index;
    const bool failed = d.refresh_failures.contains(row.id);
    const std::size_t count = d.episode_counts.count(d.episodes, row.id);

    // Both forms take the free width of the bottom line and can shrink to nothing, which leaves
    // the trash button its place at the right edge. The failed form needs a wrapper to hold the
    // icon beside the cut text.
    Element status = failed ? div()
                                  .flex_row()
                                  .items_center()
                                  .gap(t.space_2)
                                  .flex_1()
                                  .min_w(0)
                                  .text_size(t.text_xs)
                                  .text_color(rgba_of(t.red))
                                  .child(builders::icon(IconName::Alert, t.icon_xs, t.red))
                                  .child(cut_line(t, t.red, source_status_text(count, true)))
                            : cut_line(t, t.dark_foreground, source_status_text(count, false));

    // This button lies inside the card, which has a click handler of its own that opens the
    // source; it passes true to pane_click where the card passes false.
    Element trash = div()
                        .id("unsubscribe-" + row.id)
                        .p(t.space_2)
                        .rounded(t.radius)
                        .flex_shrink_0()
                        .cursor_pointer()
                        .text_color(rgba_of(t.dark_foreground))
                        .hover([bg = rgba_of(t.pressed), fg = rgba_of(t.foreground)](ui::Style& s) { s.bg(bg).text_color(fg); })
                        .on_click(pane_click(rc.root, true, AfterClick::Focus,
                                             [id = row.id](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                                 // The id of this card goes along, so the button acts
                                                 // on the source it is drawn on even when another
                                                 // card is selected.
                                                 unsubscribe_active_source(desk, id, cx);
                                             }))
                        .child(builders::icon(IconName::Trash, t.icon_xs, t.dark_foreground));

    const auto file = tile_picture(d, row.artwork_path, t.metric_66);
    return card(t, "source-card-" + row.id, selected)
        .on_click(pane_click(rc.root, false, AfterClick::Focus,
                             [id = row.id, index](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                 // The pane and the selection are set before the view changes. The
                                 // index is the card's place when it was drawn, while the id is
                                 // what names the source to show.
                                 desk.focus_pane = PaneFocus::List;
                                 desk.sources_selection = index;
                                 show_view(desk, View::Sources, id, cx);
                             }))
        .child(builders::artwork_tile(view_of(file), t.metric_66, t.icon_xl, t))
        .child(div()
                   .flex_col()
                   .gap(t.space_2)
                   .min_w(0)
                   .child(card_title(t, row.title))
                   .child(div()
                              .flex_row()
                              .items_center()
                              .justify_between()
                              .gap(t.space_4)
                              .min_w(0)
                              .child(std::move(status))
                              .child(std::move(trash))));
}

Element browse_genre_chip(std::size_t index, const directory::DirectoryGenre& genre, bool focused, const Desktop& d,
                          const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Chips fill the first positions of the browse selection, so a chip's index is its position
    // without any offset.
    const bool selected = focused && d.browse_selection == index;
    return div()
        .id(fmt::format("browse-genre-{}", genre.id))
        .px_(t.space_12)
        .py(t.control_padding_y)
        .rounded(t.radius)
        .border(t.metric_3)
        .border_color(rgba_of(selected ? t.focus_ring : t.border))
        .bg(rgba_of(selected ? t.accent_tint : t.hover))
        .text_size(t.text_sm)
        .text_color(rgba_of(selected ? t.foreground : t.light_foreground))
        .whitespace_nowrap()
        .cursor_pointer()
        .hover([bg = rgba_of(t.pressed), fg = rgba_of(t.foreground)](ui::Style& s) { s.bg(bg).text_color(fg); })
        .on_click(pane_click(rc.root, false, AfterClick::FocusRedraw,
                             [id = genre.id](Desktop& desk, ui::Window&, DesktopCx& cx) { open_genre(desk, id, cx); }))
        .child(ui::text(genre.name));
}

Element browse_show_card(std::size_t index, const directory::ChartShow& entry, std::size_t chip_count, bool focused,
                         const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Shows are counted on after the chips: with 10 chips, the show at index 2 has position 12.
    // chip_count must be the number of chips really drawn, or a show and a chip would be
    // highlighted together.
    const std::size_t position = chip_count + index;
    const bool selected = focused && d.browse_selection == position;
    // Null when no subscription has this feed; the pointer is used only during this call and is
    // not captured by the click handler.
    const store::SubscriptionSummary* subscription = find_subscription_by_feed(d, entry.feed_url);
    std::optional<std::string> file;
    if (subscription)
        file = tile_picture(d, subscription->artwork_path, t.metric_66);
    // The subscription's own picture comes first, and the preview file is looked up only when that
    // gave none. If neither exists, file stays empty and the tile is built without a path.
    if (!file && entry.artwork_url) {
        if (auto it = d.artwork_preview_files.find(*entry.artwork_url); it != d.artwork_preview_files.end())
            file = it->second.string();
    }
    // The category stands in when the directory names no artist.
    Element subtitle = div()
                           .flex_row()
                           .items_center()
                           .gap(t.space_4)
                           .min_w(0)
                           .child(cut_line(t, t.dark_foreground, entry.artist.empty() ? entry.category : entry.artist));
    if (subscription) subtitle.child(builders::icon(IconName::Check, t.icon_xs, t.accent));

    // The element id is built from the place in the chart, so it belongs to the slot and not to a
    // particular show.
    return card(t, fmt::format("browse-show-{}", index), selected)
        .on_click(pane_click(rc.root, false, AfterClick::Focus,
                             [feed = entry.feed_url, title = entry.name, artist = entry.artist,
                              position](Desktop& desk, ui::Window&, DesktopCx& cx) {
                                 // The selection stored is the position with the chips counted in,
                                 // the same number that is compared above; storing the bare index
                                 // would highlight a chip.
                                 desk.focus_pane = PaneFocus::List;
                                 desk.browse_selection = position;
                                 load_show_preview(desk, feed, title, artist, cx);
                             }))
        .child(builders::artwork_tile(view_of(file), t.metric_66, t.icon_xl, t))
        .child(div().flex_col().gap(t.space_2).min_w(0).child(card_title(t, entry.name)).child(std::move(subtitle)));
}

} // namespace desktop::views
