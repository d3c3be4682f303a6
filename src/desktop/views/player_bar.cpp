#include "desktop/views/player_bar.hpp"

#include "desktop/library/artwork.hpp"
#include "desktop/shell/context_menu.hpp"
#include "desktop/detail/episode_detail.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/shell/palette_items.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/playback/seek_bar.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/playback/seek_drag.hpp"
#include "desktop/playback/sleep_timer.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/player_bar_labels.hpp"
#include "desktop/views/small_button.hpp"
#include "desktop/views/tile_picture.hpp"
#include "desktop/shell/window_layout.hpp"
#include "ui/display_text.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace desktop::views {

namespace {

using builders::IconName;
using theme::rgba_of;

// A narrow window asks less for the title, so that the seek row grows from its minimum first.
constexpr float now_playing_width = 280;
constexpr float narrow_now_playing_width = 180;
// A short bar takes room from the title first, down to this (the artwork and a few letters in a
// narrow window).
constexpr float now_playing_min_width = 140;
constexpr float narrow_now_playing_min_width = 120;
constexpr float artwork_size = 36;
constexpr float time_label_width = 52;
constexpr float seek_bar_height = 20;
// Two time labels and a bar worth dragging: the title gives way before the seek row does. A
// narrow window down to 640 px has room for a shorter bar only.
constexpr float seek_row_min_width = 220;
constexpr float narrow_seek_row_min_width = 150;

// The sleep-timer menu opens at the pointer's x, standing on the player bar: anchored at the
// pointer itself it would be pushed up over the button that opened it, and a second click
// meant to close it would choose a timer instead.
ui::Point sleep_menu_anchor(const Desktop& d, ui::Point pointer, ui::Size viewport) {
    const theme::Theme& t = d.theme;
    std::size_t entries = 0, separators = 0;
    for (const auto& item : context_menu_items(d, ContextMenuState{})) (item.separator ? separators : entries) += 1;
    const float height = window_layout::context_menu_height(entries, separators, t);
    const float bar_top = viewport.height - t.status_bar_height - t.player_bar_height;
    return {pointer.x, std::min(pointer.y, bar_top) - height - t.space_4};
}

// The labels that change by themselves while an episode plays (Play and Pause, the countdown)
// keep the width of the widest text they change to, and the countdown's figures are drawn in
// the monospace font, whose digits are all as wide: nothing beside them, the seek bar least of
// all, moves when Play becomes Pause or a second goes by.
std::vector<ui::Highlight> monospace_figures(std::string_view text, const theme::Theme& t) {
    std::vector<ui::Highlight> out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto figure = [&](std::size_t k) { return k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == ':'); };
        if (!figure(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        bool digits = false;
        for (; figure(end); ++end) digits = digits || text[end] != ':';
        if (digits) out.push_back({i, end, {.family = t.mono_font}});
        i = end;
    }
    return out;
}

ui::Element steady_label(std::string text, std::vector<std::string> variants, const theme::Theme& t) {
    std::vector<ui::TextVariant> widths;
    for (auto& v : variants) {
        auto figures = monospace_figures(v, t);
        widths.push_back({std::move(v), std::move(figures)});
    }
    auto figures = monospace_figures(text, t);
    return ui::text(std::move(text)).highlights(std::move(figures)).whitespace_nowrap().reserve_width_of(std::move(widths));
}

// The sleep-timer button keeps the width of the widest label it can show in this window (off,
// a countdown of two-digit minutes, each timer the menu offers while it waits to start), and the
// speed button that of the widest step: the seek bar and its times stay where they are as a
// timer is set, counts down, fires or goes off, and as the speed changes.
std::vector<std::string> sleep_timer_widths(bool narrow) {
    using Tag = player::SleepTimerState::Tag;
    auto label = [narrow](const player::SleepTimerState& s) {
        return narrow ? sleep_timer_short_label(s) : sleep_timer_button_label(s);
    };
    std::vector<std::string> out{label({}), label({Tag::CountingDown, 3599000, player::SleepTimer::of_minutes(60), false})};
    for (const player::SleepTimer& timer : player::sleep_timer_choices(true)) out.push_back(label({Tag::Armed, 0, timer, false}));
    return out;
}

std::vector<ui::TextVariant> speed_widths() {
    std::vector<ui::TextVariant> out;
    double speed = 1.0;
    do {
        out.push_back({speed_label(speed), {}});
        speed = next_speed_step(speed, true);
    } while (speed != 1.0 && out.size() < 8);
    return out;
}

std::optional<std::string_view> other_library_name(const Desktop& d) {
    if (!d.player_library_id || *d.player_library_id == d.library_id) return std::nullopt;
    for (const auto& entry : d.registry.libraries)
        if (entry.id == *d.player_library_id) return std::string_view(entry.name);
    return std::nullopt;
}

ui::Element handoff_bar(const Desktop& d, const RenderCx& rc, const handoff::NowPlaying& offer) {
    const theme::Theme& t = d.theme;
    return ui::div()
        .id("handoff-bar")
        .flex_row()
        .items_center()
        .gap(t.space_12)
        .px_(t.space_12)
        .py(t.space_8)
        .flex_shrink_0()
        .bg(rgba_of(t.dark_background))
        .child(ui::div()
                   .flex_1()
                   .min_w(0)
                   .text_size(t.text_sm)
                   .text_color(rgba_of(t.light_foreground))
                   .child(ui::text(fmt::format("{} · {} · {}", ui::isolate_line(offer.device.name), ui::isolate_line(offer.episode.title),
                                               palette::clock_text(static_cast<std::int64_t>(
                                                   std::min<std::uint64_t>(offer.position_ms, INT64_MAX)))))
                              .truncate()))
        .child(small_button("continue-here", IconName::Play, "Continue here", std::nullopt, t)
                   .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) {
                       continue_here(desk, cx);
                       desk.refocus_pending = true;
                       cx.notify();
                   })));
}

ui::Element seek_row(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const bool seekable = d.audio.duration_ms && *d.audio.duration_ms >= 1;
    const std::int64_t shown =
        std::max<std::int64_t>(d.seek_drag ? static_cast<std::int64_t>(std::min<std::uint64_t>(*d.seek_drag, INT64_MAX))
                                           : d.audio.position_ms,
                               0);
    auto time_label = [&](std::string id, std::string text) {
        return ui::div()
            .id(std::move(id))
            .w(time_label_width)
            .flex_shrink_0()
            .text_right()
            .font_family(t.mono_font)
            .text_size(t.text_xs)
            .text_color(rgba_of(t.dark_foreground))
            .child(ui::text(text).whitespace_nowrap());
    };

    seek_bar::Paint paint{seekable, seekable ? *d.audio.duration_ms : 0, shown, d.seek_drag.has_value()};
    const ui::Rgba track = rgba_of(t.chip), fill = rgba_of(t.accent), thumb = rgba_of(t.foreground);
    auto bounds_cell = d.seek_bar;
    ui::Element canvas = ui::canvas(
        [bounds_cell](ui::Rect bounds, ui::PaintContext&) {
            *bounds_cell = bounds;
            return 0;
        },
        [paint, track, fill, thumb](ui::Rect bounds, int&, ui::PaintContext& cx) {
            const seek_bar::Shapes s = seek_bar::shapes(paint, bounds);
            cx.paint_quad({s.track, track, {}, {}, ui::Corners::all(s.radius)});
            if (s.fill) cx.paint_quad({*s.fill, fill, {}, {}, ui::Corners::all(s.radius)});
            if (s.thumb) cx.paint_quad({*s.thumb, thumb, {}, {}, ui::Corners::all(s.thumb->width / 2)});
        });
    ui::Element bar = ui::div().id("seek-bar").flex_1().min_w(0).h(seek_bar_height).child(canvas.size_full());
    if (seekable) {
        bar.cursor_pointer().on_mouse_down(ui::MouseButton::Left, [root = rc.root](const ui::MouseDownEvent& e, ui::EventContext& ecx) {
            bool started = false;
            root.update([&](Desktop& desk, DesktopCx& cx) { started = seek_bar_press(desk, e.position.x, cx); });
            if (started) ecx.stop_propagation();
        });
    }
    const std::string duration = seekable ? palette::clock_text(static_cast<std::int64_t>(
                                                std::min<std::uint64_t>(*d.audio.duration_ms, INT64_MAX)))
                                          : std::string("—");
    return ui::div()
        .id("seek-row")
        .flex_1()
        .min_w(rc.panes.narrow ? narrow_seek_row_min_width : seek_row_min_width)
        .overflow_hidden()
        .flex_row()
        .items_center()
        .gap(t.space_8)
        .child(time_label("player-position", palette::clock_text(shown)))
        .child(std::move(bar))
        .child(time_label("player-duration", duration));
}

} // namespace

std::optional<ui::Element> render_player_bar(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    if (!d.audio.episode_id) {
        if (const handoff::NowPlaying* offer = handoff_offer(d)) return handoff_bar(d, rc, *offer);
        return std::nullopt;
    }
    const player::AudioSnapshot& a = d.audio;
    const auto& chapters = detail_media::chapters_for(d.detail, *a.episode_id);

    const PlayingShow playing = playing_show(d);
    const std::optional<std::string> artwork = tile_picture(d, playing.artwork_path, artwork_size);
    std::optional<std::string_view> show;
    if (playing.show_title) show = *playing.show_title;

    ui::Element now_playing =
        ui::div()
            .id("player-now-playing")
            .w(rc.panes.narrow ? narrow_now_playing_width : now_playing_width)
            .min_w(rc.panes.narrow ? narrow_now_playing_min_width : now_playing_min_width)
            .flex_shrink(1)
            .flex_row()
            .items_center()
            .gap(t.space_8)
            .cursor_pointer()
            .child(builders::artwork_tile(artwork ? std::optional<std::string_view>(*artwork) : std::nullopt, artwork_size,
                                          t.icon_md, t)
                       .id("player-artwork"))
            .child(ui::div()
                       .flex_1()
                       .min_w(0)
                       .flex_col()
                       .gap(t.space_2)
                       .child(ui::div()
                                  .id("player-title")
                                  .text_size(t.text_sm)
                                  .text_color(rgba_of(t.foreground))
                                  .child(ui::text(ui::display_line(a.title)).truncate()))
                       .child(ui::div()
                                  .id("player-state")
                                  .text_size(t.text_xs)
                                  .text_color(rgba_of(t.dark_foreground))
                                  .child(ui::text(ui::display_line(player_state_line(a, chapters, show, other_library_name(d))))
                                             .truncate())))
            .on_click([root = rc.root, id = *a.episode_id](const ui::ClickEvent&, ui::EventContext&) {
                root.update([&](Desktop& desk, DesktopCx& cx) {
                    desk.selected_episode = id;
                    queue_missing_artwork(desk);
                    desk.refocus_pending = true;
                    cx.notify();
                });
            });

    const bool show_play = a.paused || a.ended;
    // A narrow window has no room for the keys beside the labels; the keys still work.
    auto key = [&](std::string_view k) -> std::optional<std::string_view> {
        if (rc.panes.narrow) return std::nullopt;
        return k;
    };
    ui::Element transport =
        ui::div()
            .id("player-transport")
            .flex_row()
            .items_center()
            .gap(t.space_4)
            .flex_shrink_0()
            .child(small_button("back", IconName::SkipBack, "15s", key("←"), t)
                       .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) { skip_back(desk, cx); })))
            .child(small_button_with_label("pause", show_play ? IconName::Play : IconName::Pause,
                                           steady_label(show_play ? "Play" : "Pause", {"Play", "Pause"}, t), key("Space"), t)
                       .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) { toggle_pause(desk, cx); })))
            .child(small_button("forward", IconName::SkipForward, "30s", key("→"), t)
                       .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) { skip_forward(desk, cx); })));

    ui::Element speed = small_button_with_label("speed", std::nullopt,
                                                ui::text(speed_label(a.speed)).whitespace_nowrap().reserve_width_of(speed_widths()),
                                                key("]"), t)
                            .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) { step_speed(desk, true, cx); }));
    ui::Element sleep =
        small_button_with_label("sleep-timer", std::nullopt,
                                steady_label(rc.panes.narrow ? sleep_timer_short_label(a.sleep_timer)
                                                             : sleep_timer_button_label(a.sleep_timer),
                                             sleep_timer_widths(rc.panes.narrow), t),
                                key("z"), t)
            .on_click([root = rc.root](const ui::ClickEvent& e, ui::EventContext& ecx) {
                ecx.stop_propagation();
                root.update([&](Desktop& desk, DesktopCx& cx) {
                    toggle_sleep_timer_menu(desk, sleep_menu_anchor(desk, e.up.position, ecx.window().viewport_size()), cx);
                });
            });

    // A narrow window spaces the bar's parts closer and shows the sleep timer's short form, so
    // that the whole bar fits down to 640 px.
    const float spacing = rc.panes.narrow ? t.space_8 : t.space_16;
    return ui::div()
        .id("player-bar")
        .h(t.player_bar_height)
        .flex_none()
        .flex_row()
        .items_center()
        .gap(spacing)
        .px_(rc.panes.narrow ? t.space_12 : t.space_16)
        .bg(rgba_of(t.panel))
        .border_t(t.metric_3)
        .border_color(rgba_of(t.border))
        .child(std::move(now_playing))
        .child(std::move(transport))
        .child(seek_row(d, rc))
        .child(std::move(speed))
        .child(std::move(sleep));
}

} // namespace desktop::views
