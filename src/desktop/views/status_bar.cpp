#include "desktop/views/status_bar.hpp"

#include "desktop/settings/settings_modal.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/small_button.hpp"
#include "desktop/views/status_bar_items.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace desktop::views {

namespace {

using builders::IconName;
using theme::rgba_of;

// An icon of 12 followed by a text in the row's colour.
ui::Element icon_row(IconName icon, theme::Color icon_color, std::string text, const theme::Theme& t) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(t.space_4)
        .child(builders::icon(icon, t.icon_xs, icon_color))
        .child(ui::text(text).whitespace_nowrap());
}

// A text kept on one line and cut with "…"; it gives way first when the bar is short of room.
ui::Element cut_text(std::string_view text) {
    return ui::div().min_w(0).flex_shrink(1).child(ui::text(ui::display_line(text)).truncate());
}

// The bar shares a shortage of room by these weights, so that the items give way in turn: a
// weight this small next to a text's width takes nothing while a weighted sibling can still
// shrink. The error line gives way first, then the sync warning, then the activity on the left;
// the downloads, the Palette and Shortcuts buttons and "Dismiss" never do (all of them together
// fit a window of 640 px).
constexpr float gives_way_later = 1e-6f;

// An icon row whose text is cut to the icon and "…" once everything before it in the order has
// given way.
ui::Element cut_icon_row(IconName icon, theme::Color icon_color, std::string_view text, const theme::Theme& t) {
    return ui::div()
        .flex_row()
        .items_center()
        .gap(t.space_4)
        .min_w(t.icon_xs + t.space_4 + 16) // the icon and "…" at least
        .flex_shrink(gives_way_later)
        .child(builders::icon(icon, t.icon_xs, icon_color))
        .child(cut_text(text));
}

// The line the error row shows: the status line's own error first, the player's only while the
// status line has none.
std::optional<std::string_view> shown_error_line(const Desktop& d) {
    std::optional<std::string_view> source;
    if (d.status.error) source = *d.status.error;
    else if (d.audio.message) source = *d.audio.message;
    if (!source) return std::nullopt;
    return last_error_line(*source);
}

Activity current_activity(const Desktop& d) {
    const bool searching = d.search && d.search->directory_in_flight;
    return activity(d.refresh_outstanding, d.artwork_running, searching, d.status.notice);
}

ui::Element activity_item(const Desktop& d, const Activity& a, const theme::Theme& t) {
    using K = Activity::Kind;
    switch (a.kind) {
    case K::Refreshing:
        return cut_icon_row(IconName::Refresh, t.dark_foreground, a.text, t).text_color(rgba_of(t.light_foreground));
    case K::CachingArtwork:
        return cut_icon_row(IconName::Artwork, t.dark_foreground, a.text, t).text_color(rgba_of(t.dark_foreground));
    case K::SearchingDirectory:
        return cut_icon_row(IconName::Search, t.dark_foreground, a.text, t).text_color(rgba_of(t.light_foreground));
    case K::Notice: return cut_text(a.text).id("status-notice").text_color(rgba_of(t.dark_foreground));
    case K::Ready:
        // "Ready" beside an error would contradict it: the left end stays empty then.
        if (shown_error_line(d)) return ui::div().id("status-idle");
        return cut_text(a.text).id("status-notice").text_color(rgba_of(t.muted));
    }
    return ui::div();
}

// The running downloads with the bytes of every download thread, summed under the map's lock.
std::optional<ui::Element> downloads_item(const Desktop& d, const theme::Theme& t, bool narrow) {
    const std::size_t n = d.downloads_started.size();
    if (n == 0) return std::nullopt;
    DownloadSums sums;
    d.active_downloads->visit([&](const std::string&, const downloads::DownloadProgress& p) { sums.add(p.total, p.downloaded); });
    ui::Element item = ui::div().id("status-downloads").flex_row().items_center().gap(t.space_12).flex_shrink_0()
                           .text_color(rgba_of(t.light_foreground));
    item.child(icon_row(IconName::Download, t.dark_foreground, n == 1 ? std::string("Downloading") : fmt::format("Downloading {}", n), t));
    auto mono = [&](std::string text) {
        return ui::div().font_family(t.mono_font).text_color(rgba_of(t.dark_foreground)).child(ui::text(text).whitespace_nowrap());
    };
    if (auto fraction = sums.fraction()) {
        // A narrow window has no room for the track; the sums say the same.
        if (!narrow)
            item.child(ui::div()
                       .id("status-download-track")
                       .w(88)
                       .h(4)
                       .flex_shrink_0()
                       .rounded(t.radius_pill)
                       .bg(rgba_of(t.chip))
                       .overflow_hidden()
                       .child(ui::div().id("status-download-fill").h_full().w(ui::pct(*fraction * 100)).bg(rgba_of(t.accent))));
        item.child(mono(fmt::format("{} / {}", byte_size_text(sums.received), byte_size_text(sums.total))).id("status-download-bytes"));
    } else if (sums.received > 0) {
        item.child(mono(byte_size_text(sums.received)).id("status-download-bytes"));
    }
    return item;
}

void add_error(ui::Element& right, const Desktop& d, const RenderCx& rc, const theme::Theme& t) {
    auto line = shown_error_line(d);
    if (!line) return;
    // The first to give way.
    right.child(cut_icon_row(IconName::Alert, t.red, *line, t).id("status-error").flex_shrink(1).text_color(rgba_of(t.red)));
    if (!d.status.error) return;
    right.child(ui::div()
                    .id("dismiss-status-error")
                    .py(t.space_2)
                    .px_(t.space_4)
                    .rounded(t.radius)
                    .flex_shrink_0()
                    .text_color(rgba_of(t.dark_foreground))
                    .cursor_pointer()
                    .hover([bg = rgba_of(t.subtle), fg = rgba_of(t.foreground)](ui::Style& s) {
                        s.background = bg;
                        s.text.color = fg;
                    })
                    .on_click(on_root_click(rc.root, [](Desktop& desk, DesktopCx& cx) {
                        desk.status.error.reset();
                        cx.notify();
                    }))
                    .child(ui::text("Dismiss")));
}

void add_sync_item(ui::Element& right, const Desktop& d, const RenderCx& rc, const theme::Theme& t) {
    std::optional<sync_client::SyncErrorKind> kind;
    if (d.sync_failure) kind = d.sync_failure->kind;
    std::optional<std::chrono::steady_clock::duration> failing_for;
    if (d.sync_unreachable_since) {
        const auto now = d.now();
        if (*d.sync_unreachable_since <= now) failing_for = now - *d.sync_unreachable_since;
    }
    const SyncItem item = sync_item(kind, d.sync_status.has_token, d.sync_running, failing_for);
    if (item == SyncItem::None) return;
    if (item == SyncItem::Syncing) {
        right.child(icon_row(IconName::Refresh, t.dark_foreground, std::string(sync_warning_text(item)), t)
                        .id("status-syncing")
                        .flex_shrink_0()
                        .text_color(rgba_of(t.dark_foreground)));
        return;
    }
    // Whole beside an error line, which gives way first.
    right.child(cut_icon_row(IconName::Alert, t.red, sync_warning_text(item), t)
                    .id("sync-status-warning")
                    .text_color(rgba_of(t.red))
                    .cursor_pointer()
                    .on_click(on_root_click(rc.root, [](Desktop& desk, DesktopCx& cx) { open_global_settings(desk, cx); })));
}

} // namespace

ui::Element render_status_bar(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // The left group gives way only once the right one is down to what it must show (an error
    // line is cut before the activity and the downloads beside it are); a notice shares the room
    // with the error line instead, as the less needed of the two texts.
    const Activity a = current_activity(d);
    const bool notice = a.kind == Activity::Kind::Notice || a.kind == Activity::Kind::Ready;
    ui::Element left = ui::div().id("status-left").flex_row().items_center().gap(t.space_12).flex_grow(1)
                           .flex_shrink(notice ? 1.0f : gives_way_later);
    left.child(activity_item(d, a, t));
    if (auto downloads = downloads_item(d, t, rc.panes.narrow)) left.child(std::move(*downloads));

    // Its minimum is what its items keep: the buttons whole, the error and sync texts cut.
    ui::Element right = ui::div().id("status-right").flex_row().items_center().gap(t.space_8).flex_shrink(1);
    add_error(right, d, rc, t);
    add_sync_item(right, d, rc, t);
    // A narrow window has no room for the keys beside the labels; the keys still work.
    auto key = [&](std::string_view k) -> std::optional<std::string_view> {
        if (rc.panes.narrow) return std::nullopt;
        return k;
    };
    right.child(small_button("status-palette", std::nullopt, "Palette", key("Ctrl+K"), t).on_click([root = rc.root](const ui::ClickEvent&, ui::EventContext& ecx) {
        ecx.stop_propagation();
        root.update([](Desktop& desk, DesktopCx& cx) { open_command_palette(desk, cx); });
    }));
    right.child(small_button("status-shortcuts", std::nullopt, "Shortcuts", key("?"), t).on_click([root = rc.root](const ui::ClickEvent&, ui::EventContext& ecx) {
        ecx.stop_propagation();
        root.update([](Desktop& desk, DesktopCx& cx) {
            toggle_shortcuts(desk, cx);
            desk.refocus_pending = true;
        });
    }));

    return ui::div()
        .id("status-bar")
        .h(t.status_bar_height)
        .flex_none()
        .flex_row()
        .items_center()
        .justify_between()
        .gap(t.space_12)
        .px_(t.space_12)
        .text_size(t.text_xs)
        .bg(rgba_of(t.darker_background))
        .border_t(t.metric_3)
        .border_color(rgba_of(t.border))
        .child(std::move(left))
        .child(std::move(right));
}

} // namespace desktop::views
