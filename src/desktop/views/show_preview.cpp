/*
 * Draws the pane for an open show preview and wires its controls to actions on the root view.
 * render_show_preview picks the loading, error or loaded page from the preview's state; the loaded
 * page sets a header above a list that asks render_preview_rows for ranges of items. The small
 * count functions are shared rules: the visible rows, the number of list items and the count text
 * must agree on when the list is cut short. Handlers and the list's row callback keep copies and a
 * root handle rather than references to the state being drawn, and reach the current state through
 * that handle.
 */
#include "desktop/views/show_preview.hpp"

#include "base/unicode.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/search/preview_subscribe.hpp"
#include "desktop/search/navigation.hpp"
#include "desktop/search/search.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/search/show_preview_actions.hpp"
#include "desktop/views/episode_list.hpp"
#include "desktop/views/search_view.hpp"
#include "desktop/views/tile_picture.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace desktop::views {

namespace {

using builders::IconName;
using builders::rgba_of;

// A click on a control of the page: it goes no further than the control, then runs `op` on
// the root view (which moves the focus and redraws as it needs).
template <class Op>
ui::Element page_click(ui::Element e, const RenderCx& rc, Op op) {
    // The press and the click are separate events, so each is stopped on its own; stopping just
    // the press would let the click reach an enclosing element's handler. The click handler is not
    // mutable, so op must be callable as const: a lambda marked mutable would not compile here.
    return std::move(e)
        .on_mouse_down(ui::MouseButton::Left, [](const ui::MouseDownEvent&, ui::EventContext& cx) { cx.stop_propagation(); })
        .on_click([root = rc.root, op = std::move(op)](const ui::ClickEvent&, ui::EventContext& cx) {
            cx.stop_propagation();
            root.update([&](Desktop& d, DesktopCx& dcx) { op(d, dcx); });
        });
}

// The bordered button of the page ("Retry", "Back", "Subscribed").
ui::Element quiet_button(const theme::Theme& t, std::string id, IconName icon, std::string_view label) {
    // This has no click handler of its own; callers wrap the result in page_click.
    return ui::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .flex_none()
        .gap(t.space_6)
        .px_(t.large_padding_x)
        .py(t.large_padding_y)
        .rounded(t.radius)
        .border(1)
        .border_color(rgba_of(t.border))
        .bg(rgba_of(t.hover))
        .hover([fill = rgba_of(t.pressed)](ui::Style& s) { s.background = fill; })
        .cursor_pointer()
        .text_size(t.text_sm)
        .text_color(rgba_of(t.foreground))
        .child(builders::icon(icon, t.icon_sm, t.dark_foreground))
        .child(ui::text(label));
}

// The smaller one without an icon ("Show more", "Show all 25").
ui::Element small_quiet_button(const theme::Theme& t, std::string id, std::string label) {
    // self_start keeps the button at its own width where the parent column would otherwise stretch
    // it.
    return builders::control_button(std::move(id), t).flex_none().self_start().child(ui::text(label));
}

// A panel filling the pane with its lines centred (the loading and error views).
ui::Element centred_panel(std::string id, float gap, const theme::Theme& t) {
    return ui::div()
        .id(std::move(id))
        .flex_1()
        .min_h(0)
        .min_w(0)
        .flex_col()
        .items_center()
        .justify_center()
        .p(t.space_20)
        .gap(gap);
}

// The title comes from the preview itself because the feed, whose title the loaded header uses,
// has not arrived yet.
ui::Element loading_view(const Desktop& d, const ShowPreview& p) {
    const theme::Theme& t = d.theme;
    return centred_panel("show-preview-loading", t.space_8, t)
        .child(builders::icon(IconName::Podcast, t.icon_xl, t.dark_foreground))
        .child(builders::text_centered(t.text_base, t.foreground, t.metric_82,
                                       fmt::format("Loading preview for \"{}\"…", ui::isolate_line(p.title))));
}

ui::Element error_view(const Desktop& d, const ShowPreview& p, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Retry owns copies of the address, title and author. They belong to the preview in the root
    // view's state, which may be replaced before the click or by the reload it starts.
    ui::Element retry = page_click(quiet_button(t, "retry-preview", IconName::Refresh, "Retry"), rc,
                                   [url = p.feed_url, title = p.title, author = p.author](Desktop& desk, DesktopCx& cx) {
                                       load_show_preview(desk, url, title, author, cx);
                                       focus_root(desk, cx);
                                   });
    ui::Element back = page_click(quiet_button(t, "back-from-preview-error", IconName::ArrowLeft, "Back"), rc,
                                  [](Desktop& desk, DesktopCx& cx) { close_show_preview(desk, cx); });
    return centred_panel("show-preview-error", t.space_12, t)
        .child(builders::icon(IconName::Alert, t.icon_xl, t.red))
        .child(builders::text(t.text_base, t.foreground, t.metric_82, "Could not load show preview"))
        .child(builders::text_centered(t.text_sm, t.red, t.metric_82, p.error.value_or("")))
        .child(ui::div().flex_row().items_center().gap(t.space_8).child(std::move(retry)).child(std::move(back)));
}

// Chooses among three states, and the order matters: an existing subscription wins over a fetch in
// flight, so a subscribed show whose feed is being refreshed still reads "Subscribed".
ui::Element subscription_button(const Desktop& d, const ShowPreview& p, const store::SubscriptionSummary* sub,
                                const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    if (sub) {
        // The id is copied because sub points at data that need not last until the click. The
        // focus moves last, so it ends on the root view whatever the two calls before it do with
        // it.
        return page_click(quiet_button(t, "preview-open-subscribed", IconName::Check, "Subscribed"), rc,
                          [id = sub->id](Desktop& desk, DesktopCx& cx) {
                              clear_search(desk, cx);
                              show_view(desk, View::Sources, id, cx);
                              focus_root(desk, cx);
                          });
    }
    // While the feed is in flight the icon and label change and the key hint is left off; the
    // click handler stays the same.
    if (!d.feeds_in_flight.empty() && d.feeds_in_flight.contains(p.feed_url))
        return preview_subscribe_button(d, IconName::Refresh, "Subscribing…", rc);
    return preview_subscribe_button(d, IconName::Plus, "Subscribe", rc).child(builders::key_hint("s", t, true));
}

ui::Element header(const Desktop& d, const ShowPreview& p, const worker::PreviewFeed& feed, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const feed::FeedPreview& f = feed.finished;
    // Null when the show is not subscribed. The lookup runs at each drawing, so the button and the
    // artwork follow a subscription made while the preview is open.
    const store::SubscriptionSummary* sub = find_subscription_by_feed(d, p.feed_url);

    std::optional<std::string> picture;
    // A subscribed show's own artwork comes first. The preview's picture fills in when there is no
    // subscription or when tile_picture gives nothing.
    if (sub) picture = tile_picture(d, sub->artwork_path, t.metric_48);
    if (!picture) picture = preview_picture(d, f.artwork_url);

    ui::Element text = ui::div().flex_1().min_w(0).flex_col().gap(t.space_4).child(
        ui::div().id("preview-title").min_w(0).text_size(t.text_xl).text_color(rgba_of(t.foreground)).line_clamp(2).overflow_hidden().child(
            ui::text(ui::display_line(f.title))));
    // An empty author adds no element at all; an empty one would still take up a gap in the
    // column.
    if (!f.author.empty()) {
        text.child(ui::div().min_w(0).text_size(t.text_sm).text_color(rgba_of(t.dark_foreground)).truncate().overflow_hidden().child(
            ui::text(ui::display_line(f.author))));
    }
    if (!f.description.empty()) {
        // The flag picks between the paragraphs of the full description and a shortened
        // single-line form. The toggle below takes its label from the same flag, so the two stay
        // in step.
        if (d.preview_description_expanded) {
            text.child(ui::div().w_full().min_w(0).text_size(t.text_sm).text_color(rgba_of(t.light_foreground)).child(
                ui::text(ui::display_paragraphs(f.description))));
        } else {
            text.child(builders::text_owned(4, t.text_sm, t.light_foreground, ui::display_line(f.description)));
        }
    }
    // The toggle depends on the character count, not on whether the layout really cut the text:
    // 141 characters get it and 140 do not, however wide the pane is.
    if (preview_description_folds(f.description)) {
        text.child(page_click(small_quiet_button(t, "toggle-preview-description",
                                                 d.preview_description_expanded ? "Show less" : "Show more"),
                              rc, [](Desktop& desk, DesktopCx& cx) { flip_preview_description(desk, cx); }));
    }
    // The count in this line is the feed's own episode_count, while the row under the header
    // counts the episodes in the list, so the two numbers can differ.
    text.child(ui::div()
                   .pt(t.space_4)
                   .flex_row()
                   .items_center()
                   .gap(t.space_12)
                   .child(subscription_button(d, p, sub, rc))
                   .child(ui::div()
                              .flex_none()
                              .text_size(t.text_xs)
                              .font_family(t.mono_font)
                              .text_color(rgba_of(t.dark_foreground))
                              .child(ui::text(preview_feed_count_text(f.episode_count)))));

    // An expanded description can be very long. The header is held to half of the height and
    // scrolls inside it, which leaves room for the episode list. The scroll position lives in
    // Desktop, so it outlasts the elements, which are rebuilt at each drawing.
    return ui::div()
        .id("show-preview-header")
        .flex_row()
        .items_start()
        .gap(t.space_16)
        .w_full()
        .min_w(0)
        .max_h(ui::pct(50))
        .flex_shrink_0()
        .overflow_y_scroll()
        .track_scroll(d.preview_page_scroll)
        .child(builders::artwork_tile(picture ? std::optional<std::string_view>(*picture) : std::nullopt, t.metric_48,
                                      t.icon_xl, t))
        .child(std::move(text));
}

ui::Element loaded_page(const Desktop& d, const ShowPreview& p, const worker::PreviewFeed& feed, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const std::size_t episodes = feed.finished.episodes.size();
    // The same two inputs give the visible rows here and the item count below. With 25 episodes
    // cut short that is 10 rows and 11 items, the last being the show-all row.
    const std::size_t visible = preview_visible_rows(episodes, p.show_all);

    ui::Element counts = ui::div()
                             .w_full()
                             .flex_row()
                             .items_center()
                             .justify_between()
                             .gap(t.space_12)
                             .child(ui::div()
                                        .text_size(t.text_xs)
                                        .text_color(rgba_of(t.dark_foreground))
                                        .child(ui::text(preview_count_text(episodes, p.show_all))));
    // The same condition that gives the list its extra row, so this button and that row appear and
    // go together, and both call show_all_preview_rows. It saves scrolling to the end of the list.
    if (episodes > preview_limited_rows && !p.show_all) {
        counts.child(page_click(small_quiet_button(t, "preview-show-all", fmt::format("Show all {}", episodes)), rc,
                                [](Desktop& desk, DesktopCx& cx) { show_all_preview_rows(desk, cx); }));
    }

    // The list calls this when it needs items, so it captures rc and visible by value and not d, a
    // reference that may be gone by then. The state is read afresh through the root view, and may
    // differ from the one this page was built from.
    auto rows = [rc, visible](std::size_t start, std::size_t end, ui::Window&) {
        DesktopView view = rc.root.upgrade();
        // The root handle does not keep the view alive; once the view is gone there is nothing to
        // draw.
        if (!view) return std::vector<ui::Element>{};
        return render_preview_rows(view.read(), start, end, visible, rc);
    };
    ui::Element list = ui::uniform_list("show-preview-episodes", preview_list_items(episodes, p.show_all), std::move(rows))
                           .track_list_scroll(d.preview_list_scroll)
                           .w_full()
                           .flex_1()
                           .min_h(0);

    // The column is capped in width and centred by the page around it. Its height is bounded by
    // the pane: the list takes what the other parts leave and scrolls by itself, which needs
    // min_h(0) here so that the column may be smaller than its content.
    ui::Element content = ui::div()
                              .w_full()
                              .max_w(t.metric_62)
                              .min_w(0)
                              .flex_1()
                              .min_h(0)
                              .flex_col()
                              .gap(t.space_12)
                              .child(header(d, p, feed, rc))
                              .child(ui::div().w_full().h(t.metric_3).flex_shrink_0().bg(rgba_of(t.border)))
                              .child(std::move(counts))
                              .child(ui::div().text_size(t.text_xs).text_color(rgba_of(t.muted)).child(
                                  ui::text("Playing or queueing an episode subscribes you to the show.")))
                              .child(std::move(list));
    return ui::div()
        .id("show-preview-page")
        .w_full()
        .flex_1()
        .min_w(0)
        .min_h(0)
        .flex_col()
        .items_center()
        .pt(t.space_20)
        .px_(t.space_20)
        .child(std::move(content));
}

// Drawn at the height of an episode row, since it sits in the same uniform list.
ui::Element show_all_row(const Desktop& d, std::size_t index, std::size_t episodes, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // The row takes part in the selection like an episode: with 10 visible rows its index is 10,
    // one past the last of them.
    const bool selected = d.show_preview && d.show_preview->selection == index;
    return ui::div()
        .id("show-all-episodes")
        .w_full()
        .h(t.episode_row_height)
        .flex_shrink_0()
        .flex_row()
        .items_center()
        .gap(t.space_8)
        .px_(t.large_padding_x)
        .border_l(t.metric_68)
        .border_color(rgba_of(selected ? t.accent : t.transparent))
        .bg(rgba_of(selected ? t.accent_tint : t.background))
        .hover([fill = rgba_of(t.subtle)](ui::Style& s) { s.background = fill; })
        .text_size(t.text_sm)
        .text_color(rgba_of(t.accent))
        .cursor_pointer()
        .on_click(on_root_click(rc.root, [](Desktop& desk, DesktopCx& cx) { show_all_preview_rows(desk, cx); }))
        .child(ui::text(fmt::format("Show all {} episodes", episodes)));
}

} // namespace

// Of 25 episodes this gives 10, or 25 with show_all; of 7 it gives 7 either way.
std::size_t preview_visible_rows(std::size_t episodes, bool show_all) {
    return show_all ? episodes : std::min(episodes, preview_limited_rows);
}

// The condition groups as (show_all || it fits) ? episodes : limit + 1. So 10 episodes give 10
// items and 25 give 11. Eleven episodes give 11 items whether or not they are cut short, so the
// item count alone cannot tell if the last item is an episode; render_preview_rows is therefore
// told the visible count too.
std::size_t preview_list_items(std::size_t episodes, bool show_all) {
    return show_all || episodes <= preview_limited_rows ? episodes : preview_limited_rows + 1;
}

// The empty and single cases come first because the general wording does not fit them. "All" also
// covers a short list without show_all: 7 episodes read "All 7 episodes".
std::string preview_count_text(std::size_t episodes, bool show_all) {
    if (episodes == 0) return "No playable episodes";
    if (episodes == 1) return "1 episode";
    if (episodes > preview_limited_rows && !show_all) return fmt::format("{} newest of {}", preview_limited_rows, episodes);
    return fmt::format("All {} episodes", episodes);
}

// Zero takes the plural form, "0 episodes".
std::string preview_feed_count_text(std::size_t episodes) {
    return episodes == 1 ? std::string("1 episode") : fmt::format("{} episodes", episodes);
}

// A UTF-8 character takes at most four bytes, so the first 4 * 141 = 564 bytes of a longer text
// hold at least 141 characters, enough to decide. Shorter text is counted whole, and an empty
// description does not fold.
bool preview_description_folds(std::string_view description) {
    // Past the fold's characters at four bytes each nothing more need be counted.
    return base::unicode::count_scalars(description.substr(0, 4 * (preview_description_fold + 1))) > preview_description_fold;
}

ui::Element render_show_preview(const Desktop& d, const RenderCx& rc) {
    ui::Element page = ui::div().id("show-preview").flex_col().flex_1().min_h(0).min_w(0);
    if (d.show_preview) {
        const ShowPreview& p = *d.show_preview;
        // Loading is tested before the error and the feed, so while a load runs its panel shows
        // even if an earlier result is still stored. A preview with none of the three falls
        // through to the filler below.
        if (p.loading) return page.child(loading_view(d, p));
        if (p.error) return page.child(error_view(d, p, rc));
        if (p.feed) return page.child(loaded_page(d, p, *p.feed, rc));
    }
    return page.child(ui::div().id("show-preview-empty").flex_1().min_h(0));
}

std::vector<ui::Element> render_preview_rows(const Desktop& d, std::size_t start, std::size_t end, std::size_t visible,
                                             const RenderCx& rc) {
    std::vector<ui::Element> items;
    // Besides skipping empty work, this guards the subtraction below: the indexes are unsigned, so
    // an end before start would wrap to a huge reserve.
    if (end <= start) return items;
    items.reserve(end - start);
    const ShowPreview* p = d.show_preview ? &*d.show_preview : nullptr;
    if (!p || !p->feed) {
        for (std::size_t i = start; i < end; ++i) items.push_back(ui::div().id(std::to_string(i)));
        return items;
    }
    const feed::FeedPreview& f = p->feed->finished;
    // The count was captured when the page was built, and the feed may now hold fewer episodes.
    // Without this limit the indexing below could run past the end.
    visible = std::min(visible, f.episodes.size());
    // Looked up once and shared by the rows of this range, since they all belong to one show.
    const std::optional<std::string> picture = preview_picture(d, f.artwork_url);
    for (std::size_t i = start; i < end; ++i) {
        // With 10 visible, the range 8 to 11 gives episode rows 8 and 9 and then the show-all row
        // at index 10.
        if (i >= visible) {
            items.push_back(show_all_row(d, i, f.episodes.size(), rc));
            continue;
        }
        const feed::PreviewEpisode& e = f.episodes[i];
        // The preview's episode is copied into the library's row type so that the same renderer
        // can draw it. Fields not set here keep their defaults.
        store::EpisodeRow row;
        // Made from the position in the list, not an id from the store, so the callbacks below use
        // the index or the enclosure address instead.
        row.id = fmt::format("preview:{}", i);
        row.show_title = f.title;
        row.title = e.title;
        row.enclosure_url = e.enclosure_url;
        row.duration_ms = e.duration_ms;
        row.published_at = e.published_at;
        row.summary = e.summary;
        // The show's title is left out of the row because the header above already carries it.
        episode_list::EpisodeRowOptions options{.fallback_artwork = picture,
                                                .element_id = fmt::format("preview-row-{}", i),
                                                .selected = p->selection == i,
                                                .show_show_title = false,
                                                .preview = true};
        // These are filled by position: select, play, queue. Selecting goes by index, while play
        // and queue carry the enclosure address, so they still name the same episode if the list
        // has changed by the time of the click.
        episode_list::EpisodeRowCallbacks callbacks{
            [i](Desktop& desk, DesktopCx& cx) { select_preview_row(desk, i, cx); },
            [url = e.enclosure_url](Desktop& desk, DesktopCx& cx) {
                subscribe_previewed_show(desk, PreviewAction::Play, url, cx);
            },
            [url = e.enclosure_url](Desktop& desk, DesktopCx& cx) {
                subscribe_previewed_show(desk, PreviewAction::Queue, url, cx);
            }};
        items.push_back(episode_list::render_episode_row(d, row, std::move(options), std::move(callbacks), rc));
    }
    return items;
}

ui::Element preview_subscribe_button(const Desktop& d, IconName icon, std::string label, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    ui::Element button = ui::div()
                             .id("preview-subscribe")
                             .flex_row()
                             .items_center()
                             .flex_none()
                             .gap(t.space_8)
                             .px_(t.header_padding_x)
                             .py(t.header_padding_y)
                             .rounded(t.radius)
                             .bg(rgba_of(t.accent))
                             .hover([](ui::Style& s) { s.opacity = 0.9f; })
                             .cursor_pointer()
                             .text_size(t.text_md)
                             .text_color(rgba_of(t.on_accent))
                             .child(builders::icon(icon, t.icon_md, t.on_accent))
                             .child(ui::text(label));
    // No episode is named here, unlike the rows' play and queue, which pass an enclosure address
    // along with their action. The handler reads the show from the state at the click, so the
    // button itself holds nothing of the preview.
    return page_click(std::move(button), rc, [](Desktop& desk, DesktopCx& cx) {
        subscribe_previewed_show(desk, PreviewAction::Subscribe, std::nullopt, cx);
        focus_root(desk, cx);
    });
}

} // namespace desktop::views
