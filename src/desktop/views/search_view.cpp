/*
 * Turns the current search into one scrolling column: library hits first, then the directory's
 * shows or a status line in their place, then the hits found in episode notes. In library scope
 * the column ends after the library hits. A row model, built anew in each render from the hits,
 * the scope and two open flags, says which rows there are, and a running counter gives each row
 * its position; the row whose position equals Desktop's search_selection is drawn as selected.
 * Rendering only reads Desktop. Click handlers change it later in an update of the root view, so
 * they capture copies of ids, addresses and hits.
 */
#include "desktop/views/search_view.hpp"

#include "desktop/library/refresh.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/search/navigation.hpp"
#include "desktop/search/search.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/buttons.hpp"
#include "desktop/views/tile_picture.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

namespace {

using builders::IconName;
using builders::rgba_of;

// The color is converted once, when the handler is made, so the closure holds a plain value and
// does not depend on the theme object staying alive.
ui::StyleFn hover_background(theme::Color c) {
    return [bg = rgba_of(c)](ui::Style& s) { s.background = bg; };
}

// A selectable row of the column: the accent tint while selected, the hover fill otherwise.
ui::Element selectable(std::string id, bool selected, const theme::Theme& t) {
    ui::Element row = ui::div().id(std::move(id)).flex_col().border_b(1).border_color(rgba_of(t.border)).cursor_pointer();
    // Only an unselected row gets the hover fill; on a selected one it would cover the tint as
    // soon as the pointer is over it.
    if (selected) {
        row.bg(rgba_of(t.accent_tint));
    } else {
        row.bg(rgba_of(t.background)).hover(hover_background(t.subtle));
    }
    return row;
}

// The block inside a selectable row, with its selection bar at the left.
ui::Element selection_bar(bool selected, const theme::Theme& t) {
    // The two-pixel border is kept when the row is not selected and only turns transparent.
    // Without it the content would jump sideways by two pixels whenever the selection moves.
    return ui::div().flex_row().items_center().border_l(2).border_color(rgba_of(selected ? t.accent : t.transparent));
}

// Holds only the look the headers share. The caller adds the text and, for the directory header, a
// row layout with a second text at the right. A header takes no selection position and has no
// click handler.
ui::Element section_header(const theme::Theme& t) {
    return ui::div()
        .flex_none()
        .py(t.space_4)
        .px_(t.space_16)
        .bg(rgba_of(t.background))
        .border_b(1)
        .border_color(rgba_of(t.border))
        .text_size(t.text_xs)
        .text_color(rgba_of(t.dark_foreground));
}

// Stands where rows would be when there are none, so it takes no selection position and cannot be
// clicked.
ui::Element message_line(std::string text, const theme::Theme& t) {
    return ui::div().p(t.space_16).text_size(t.text_sm).text_color(rgba_of(t.dark_foreground)).child(ui::text(text));
}

// Compares positions in the whole column, not indexes into a result list. After three title hits
// (0 to 2) and a "show all" row (3), the directory show with index 0 is at position 4.
bool is_selected(const Desktop& d, std::size_t selection) { return d.search_selection == selection; }

// For this kind of row, row.item is the number printed in the label and not an index into the
// hits. The row takes a selection position like a hit does.
ui::Element show_all_row(const Desktop& d, const SearchRow& row, std::size_t selection, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const bool selected = is_selected(d, selection);
    return selectable("search-show-all-title-hits", selected, t)
        .on_click(on_root_click(rc.root,
                                [](Desktop& desk, DesktopCx& cx) {
                                    desk.focus_pane = PaneFocus::List;
                                    // The search may have ended between the frame and the click,
                                    // so it is tested again here. The flag itself changes no rows:
                                    // the next render passes it to build_model, and notify below
                                    // asks for that render.
                                    if (desk.search) desk.search->show_all = true;
                                    focus_root(desk, cx);
                                    cx.notify();
                                }))
        .child(selection_bar(selected, t)
                   .py(t.space_8)
                   .px_(t.space_16)
                   .text_size(t.text_sm)
                   .text_color(rgba_of(t.accent))
                   .child(ui::text(fmt::format("Show all {}", row.item))));
}

// The row that opens and closes the notes group. Here row.item is the number of matches, used for
// the singular or plural, and row.open picks the word at the right. It takes a selection position
// of its own, before the hits it heads.
ui::Element notes_header(const Desktop& d, const SearchRow& row, std::size_t selection, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const bool selected = is_selected(d, selection);
    return selectable("search-notes-toggle", selected, t)
        .on_click(on_root_click(rc.root,
                                [](Desktop& desk, DesktopCx& cx) {
                                    desk.focus_pane = PaneFocus::List;
                                    // Flips the value found at the click, not the one that was
                                    // drawn, so two clicks before the next frame cancel each other
                                    // out.
                                    if (desk.search) desk.search->notes_open = !desk.search->notes_open;
                                    focus_root(desk, cx);
                                    cx.notify();
                                }))
        .child(selection_bar(selected, t)
                   .justify_between()
                   .gap(t.space_8)
                   .py(t.space_8)
                   .px_(t.space_16)
                   .text_size(t.text_sm)
                   .child(ui::div()
                              .min_w(0)
                              .text_color(rgba_of(t.dark_foreground))
                              .child(ui::text(fmt::format("{} {} in episode notes", row.item, row.item == 1 ? "match" : "matches"))
                                         .truncate()))
                   .child(ui::div()
                              .flex_none()
                              .text_size(t.text_xs)
                              .text_color(rgba_of(t.accent))
                              .child(ui::text(row.open ? "Hide" : "Show"))));
}

// Used when the directory section has no rows, and picks one of four states: a request under way,
// an answer without shows, a directory not asked yet, or a failure with a button to try again. The
// order of the tests matters, since more than one of them can hold at once.
ui::Element directory_status(const Desktop& d, const SearchState& s, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Tested first, so that a request under way hides an error or an empty answer left by an
    // earlier one.
    if (s.directory_in_flight) {
        return ui::div()
            .p(t.space_20)
            .flex_row()
            .items_center()
            .gap(t.space_8)
            .child(builders::icon(IconName::Search, t.icon_md, t.dark_foreground))
            .child(ui::div()
                       .min_w(0)
                       .text_size(t.text_sm)
                       .text_color(rgba_of(t.dark_foreground))
                       .child(ui::text(fmt::format("Searching directory for \"{}\"…", ui::isolate_line(s.query)))));
    }
    if (!s.directory_error) {
        // Tells an empty answer from no answer at all. Without this flag, a query that was typed
        // but not sent would be reported as having no matches.
        if (s.directory_answered)
            return message_line(fmt::format("No shows in the directory match \"{}\".", ui::isolate_line(s.query)), t);
        return message_line("Press Enter to search the podcast directory.", t);
    }
    // The query as this frame shows it; a scope changed to Library since then only moves the
    // generation on.
    ui::Element retry = builders::icon_label_button(t, rc, "retry-search", IconName::Refresh, "Retry",
                                                    [query = s.query](Desktop& desk, DesktopCx& cx) {
                                                        ++desk.search_generation;
                                                        // The scope is read at the click, not captured with
                                                        // the query, so a button drawn before a change to
                                                        // library scope sends no request.
                                                        if (desk.search_scope != SearchScope::Library)
                                                            search_directory(desk, query, true, cx);
                                                    });
    return ui::div()
        .p(t.space_20)
        .flex_col()
        .items_start()
        .gap(t.space_8)
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(t.space_4)
                   .child(builders::icon(IconName::Alert, t.icon_sm, t.red))
                   .child(ui::div()
                              .min_w(0)
                              .text_size(t.text_sm)
                              .text_color(rgba_of(t.red))
                              .child(ui::text(ui::display_line(fmt::format("Directory search failed: {}", *s.directory_error))))))
        .child(std::move(retry));
}

// The file of a show's cached artwork at `size`, when the show is subscribed and has one.
std::optional<std::string> subscribed_artwork(const Desktop& d, const store::SubscriptionSummary* sub, float size) {
    // A show that is not subscribed comes in as a null pointer. That case and a subscription
    // without artwork both give no picture, which lets the caller fall back to the preview
    // picture.
    if (!sub || !sub->artwork_path) return std::nullopt;
    return tile_picture(d, sub->artwork_path, size);
}

// The inside of a library hit or directory row: the selection bar holding the 50-pixel tile, the
// text column and the row's button at the right.
ui::Element result_row_body(bool selected, const std::optional<std::string>& picture, ui::Element text, ui::Element action,
                            const theme::Theme& t) {
    // The left block takes the free width and, with a minimum width of zero, may shrink below the
    // length of its text. That is what lets long titles be cut while the button at the right stays
    // in view.
    return selection_bar(selected, t)
        .justify_between()
        .gap(t.space_12)
        .py(t.space_12)
        .px_(t.space_16)
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(t.space_12)
                   .flex_1()
                   .min_w(0)
                   .child(builders::artwork_tile(std::optional<std::string_view>(picture), t.metric_50, t.icon_md, t))
                   .child(std::move(text)))
        .child(std::move(action));
}

} // namespace

// Looks the address up among the pictures already fetched and starts no fetch. A show without an
// address and an address without a file both give nothing. The path is returned as a new string,
// so the result does not point into the map.
std::optional<std::string> preview_picture(const Desktop& d, const std::optional<std::string>& artwork_url) {
    if (!artwork_url || d.artwork_preview_files.empty()) return std::nullopt;
    auto it = d.artwork_preview_files.find(*artwork_url);
    if (it == d.artwork_preview_files.end()) return std::nullopt;
    return it->second.string();
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when one is added. The empty text after it covers a value outside the enumeration.
std::string_view match_label(library_search::SearchMatch match) {
    switch (match) {
    case library_search::SearchMatch::Title: return "Title match";
    case library_search::SearchMatch::ShowTitle: return "Show match";
    case library_search::SearchMatch::Text: return "Notes match";
    }
    return "";
}

// Collects only the facts that exist and joins them afterwards, so a missing one leaves no stray
// separator. Genre "News" and 12 episodes without a date give "News · 12 episodes". An empty genre
// counts as missing.
std::string directory_facts(const directory::DirectoryShow& show) {
    std::vector<std::string> parts;
    if (show.genre && !show.genre->empty()) parts.push_back(*show.genre);
    // Only an absent count is left out: a count of 0 is still a fact and reads "0 episodes", while
    // 1 takes the singular.
    if (show.track_count) parts.push_back(*show.track_count == 1 ? "1 episode" : fmt::format("{} episodes", *show.track_count));
    if (show.release_date) parts.push_back(fmt::format("Latest {}", *show.release_date));
    // The address is returned at full length; the directory row puts it through display_line and
    // truncates it.
    if (parts.empty()) return show.feed_url;
    return fmt::format("{}", fmt::join(parts, " · "));
}

// The caller passes two different numbers: `selection` is the position in the column and decides
// the highlight, while `key` holds the group and the hit's index and makes the element ids. The
// group in the key keeps a title row and a notes row with different ids.
ui::Element render_library_hit(const Desktop& d, const library_search::LibrarySearchHit& hit, std::size_t selection,
                               const std::string& key, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const bool selected = is_selected(d, selection);
    // Both the row and its button open the hit the user saw, whatever the search holds by then.
    // The button keeps its click from the row, which would open the hit a second time.
    auto open = [hit](Desktop& desk, DesktopCx& cx) { open_search_hit(desk, hit, cx); };
    const auto picture = tile_picture(d, hit.episode.artwork_path, t.metric_50);
    ui::Element text = ui::div()
                           .flex_col()
                           .gap(t.space_2)
                           .flex_1()
                           .min_w(0)
                           .child(ui::div()
                                      .min_w(0)
                                      .text_size(t.text_base)
                                      .text_color(rgba_of(t.foreground))
                                      .child(ui::text(ui::display_line(hit.episode.title)).truncate()))
                           .child(ui::div()
                                      .min_w(0)
                                      .text_size(t.text_xs)
                                      .text_color(rgba_of(t.dark_foreground))
                                      .child(ui::text(fmt::format("{} · {}", ui::isolate_line(hit.episode.show_title), match_label(hit.matched))).truncate()));
    // Added to the text column only when the hit has a snippet; a hit without one ends at the show
    // line, with no blank line below it.
    if (hit.snippet) text.child(builders::text_owned(2, t.text_xs, t.light_foreground, ui::display_line(*hit.snippet)));
    return selectable("library-hit-" + key, selected, t)
        .on_click(on_root_click(rc.root,
                                [open](Desktop& desk, DesktopCx& cx) {
                                    open(desk, cx);
                                    focus_root(desk, cx);
                                }))
        .child(result_row_body(selected, picture, std::move(text), builders::icon_label_button(t, rc, "library-open-" + key, IconName::Play, "Open", open), t));
}

// Draws a directory show in one of three states: subscribed, being fetched, or open to subscribe.
// The state is worked out again in each render from the subscriptions and the feeds in flight, so
// the row keeps no state of its own.
std::optional<ui::Element> render_directory_row(const Desktop& d, const SearchState& s, const SearchRow& row,
                                                std::size_t selection, const RenderCx& rc) {
    // Must come before the results are indexed: the row's item means an index into
    // directory_results only for this kind.
    if (row.kind != SearchRow::Kind::DirectoryHit || row.item >= s.directory_results.size()) return std::nullopt;
    const theme::Theme& t = d.theme;
    const directory::DirectoryShow& show = s.directory_results[row.item];
    const store::SubscriptionSummary* sub = find_subscription_by_feed(d, show.feed_url);
    // A subscription wins over a fetch: a subscribed show whose feed is in flight still reads
    // "Subscribed" and opens on a click, instead of going back to "Subscribing…".
    const bool subscribing = !sub && !d.feeds_in_flight.empty() && d.feeds_in_flight.contains(show.feed_url);
    const bool selected = is_selected(d, selection);

    // The artwork cached for a subscription comes first and the preview picture second. With
    // neither, the tile is built without a picture.
    std::optional<std::string> picture = subscribed_artwork(d, sub, t.metric_50);
    if (!picture) picture = preview_picture(d, show.artwork_url);

    ui::Element text = ui::div()
                           .flex_col()
                           .gap(t.space_2)
                           .flex_1()
                           .min_w(0)
                           .child(ui::div()
                                      .min_w(0)
                                      .text_size(t.text_base)
                                      .text_color(rgba_of(t.foreground))
                                      .child(ui::text(ui::display_line(show.title)).truncate()));
    // The line is left out for an empty artist, so the facts move up directly under the title.
    if (!show.artist.empty()) {
        text.child(ui::div().min_w(0).text_size(t.text_sm).text_color(rgba_of(t.light_foreground)).child(ui::text(ui::display_line(show.artist)).truncate()));
    }
    text.child(ui::div()
                   .min_w(0)
                   .text_size(t.text_xs)
                   .text_color(rgba_of(t.dark_foreground))
                   .child(ui::text(ui::display_line(directory_facts(show))).truncate()));

    ui::Element button = [&] {
        const std::string index = std::to_string(row.item);
        if (sub) {
            // The id is captured by value. `sub` points into data that Desktop may have replaced
            // by the time of the click, so the handler must not hold the pointer.
            return builders::icon_label_button(t, rc, "search-open-" + index, IconName::Check, "Subscribed",
                                               [id = sub->id](Desktop& desk, DesktopCx& cx) {
                                                   clear_search(desk, cx);
                                                   show_view(desk, View::Sources, id, cx);
                                               });
        }
        // Also while it is being fetched: a second press only says that feeds are loading.
        ui::Element b = builders::icon_label_button(t, rc, "search-subscribe-" + index,
                                                    subscribing ? IconName::Refresh : IconName::Plus,
                                                    subscribing ? "Subscribing…" : "Subscribe",
                                                    [url = show.feed_url](Desktop& desk, DesktopCx& cx) {
                                                        // Subscribing goes through the same call as
                                                        // refreshing, with this one feed address as the
                                                        // whole list. The button changes its look once the
                                                        // address is found in feeds_in_flight.
                                                        refresh_feeds(desk, {url}, false, cx);
                                                    });
        // Only the selected row shows the key, and not while its feed is being fetched.
        if (selected && !subscribing) b.child(builders::key_hint("s", t, false));
        return b;
    }();

    // A click on the row selects it and loads a preview; it does not subscribe. The address, title
    // and artist are copied into the handler, so the preview is of the show that was drawn even if
    // the results have changed since.
    return selectable("search-result-" + std::to_string(row.item), selected, t)
        .on_click([root = rc.root, url = show.feed_url, title = show.title, artist = show.artist, selection](const ui::ClickEvent&,
                                                                                                            ui::EventContext&) {
            with_root(root, [&](Desktop& desk, DesktopCx& cx) {
                desk.focus_pane = PaneFocus::List;
                desk.search_selection = selection;
                load_show_preview(desk, url, title, artist, cx);
                focus_root(desk, cx);
            });
        })
        .child(result_row_body(selected, picture, std::move(text), std::move(button), t));
}

// Draws the sections in the order the model numbers its rows. Each selectable row must advance
// `selection` by exactly one, and headers and messages must leave it alone; otherwise the
// highlight would land on a different row from the one the model means.
ui::Element render_search_view(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    ui::Element column =
        ui::div().id("search-results-list").flex_col().flex_1().min_h(0).overflow_y_scroll().track_scroll(d.search_scroll);
    // Without a search the column is still returned with its id and scroll handle, only without
    // children.
    if (!d.search) return column;
    const SearchState& s = *d.search;
    const search_results::SearchRowModel model =
        search_results::build_model(s.local_hits, s.directory_results.size(), d.search_scope, s.show_all, s.notes_open);

    // Children in the order of the model's positions: its rows in turn, with the headers and the
    // directory's status line between them.
    std::size_t selection = 0;
    // The position is taken before the range check, so a row whose index is past the hits draws
    // nothing but still uses up its number, and the rows after it keep theirs.
    auto hit_row = [&](const SearchRow& row, std::string_view group) {
        const std::size_t at = selection++;
        if (row.item >= s.local_hits.size()) return;
        column.child(render_library_hit(d, s.local_hits[row.item], at, fmt::format("{}-{}", group, row.item), rc));
    };

    if (!model.hit_rows.empty()) {
        // In library scope the header counts all local hits. In the other scopes it shows the
        // model's primary_count, because notes hits can stand in a group of their own further
        // down.
        const std::size_t count = d.search_scope == SearchScope::Library ? s.local_hits.size() : model.primary_count;
        column.child(section_header(t).child(ui::text(fmt::format("In Library ({})", count))));
        for (const SearchRow& row : model.hit_rows) hit_row(row, "title");
        if (model.show_all) column.child(show_all_row(d, *model.show_all, selection++, rc));
    }
    if (d.search_scope == SearchScope::Library) {
        // Until the library answers, its hits are not known yet rather than none.
        if (model.hit_rows.empty())
            column.child(message_line(s.hits_in_flight ? fmt::format("Searching library for \"{}\"…", s.query)
                                                       : fmt::format("No library matches for \"{}\".", s.query),
                                      t));
        // Library scope stops here, so neither directory results nor a notes group is drawn, even
        // when the search holds some.
        return column;
    }

    ui::Element header = section_header(t).flex_row().items_center().justify_between().gap(t.space_8).child(ui::text("Podcast Directory"));
    // Shown whenever a request is under way, also above rows that are already there; the longer
    // status line below appears only when there are no rows.
    if (s.directory_in_flight) header.child(ui::text("Searching…"));
    column.child(std::move(header));
    for (const SearchRow& row : model.directory_rows) {
        if (auto element = render_directory_row(d, s, row, selection, rc)) column.child(std::move(*element));
        // Advances also when no element was drawn, for the same reason as in hit_row.
        ++selection;
    }
    if (model.directory_rows.empty()) column.child(directory_status(d, s, rc));

    if (model.notes_group) {
        // The group's positions follow the last directory row. With two title hits, no "show all"
        // row and three shows, the header is at 5 and the first notes hit at 6.
        column.child(notes_header(d, *model.notes_group, selection++, rc));
        for (const SearchRow& row : model.notes_rows) hit_row(row, "notes");
    }
    return column;
}

} // namespace desktop::views
