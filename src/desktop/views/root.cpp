#include "desktop/views/root.hpp"

#include "desktop/detail/episode_detail.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/shell/keys.hpp"
#include "desktop/playback/seek_drag.hpp"
#include "desktop/shell/palette.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/sidebar.hpp"
#include "desktop/theme/window_theme.hpp"

namespace desktop::views {

namespace {

// In this order: the theme (and with it the title bar), the palette's Enter, which may ask for
// the focus back, the focus, then what the frame measures.
void prepare_frame(Desktop& d, DesktopCx& cx, ui::Window& window) {
    if (d.theme_pending) {
        d.theme_pending = false;
        apply_theme(d, window);
    }
    if (d.palette_submit_pending) {
        d.palette_submit_pending = false;
        if (d.palette_open) {
            auto items = palette_items(d);
            // An index beyond the entries (the list shrank since the key) runs nothing.
            if (d.palette_selection < items.size()) run_palette_item(d, std::move(items[d.palette_selection]), cx);
        }
    }
    if (d.refocus_pending) {
        d.refocus_pending = false;
        window.focus(d.focus);
    }
    prepare_detail_notes(d);
    d.scale_factor = window.scale_factor();
    d.compact_layout = window.viewport_size().width < d.theme.compact_width;
    settle_sidebar_scroll(d);
}

} // namespace

ui::Element render_root(const WeakDesktop& root, ui::Window& window) {
    DesktopView view = root.upgrade();
    if (!view) return ui::div().size_full();
    view.update([&](Desktop& d, DesktopCx& cx) { prepare_frame(d, cx, window); });

    const Desktop& d = view.read();
    RenderCx rc{window, root,
                window_layout::pane_layout(window.viewport_size().width, lists_episodes(d), d.compact_detail_open, d.theme)};
    ui::Element frame = render_main_window(d, rc);
    frame.id("desktop-root").track_focus(d.focus).key_context("Desktop");
    // The seek bar's drag follows the pointer anywhere in the window and ends at the release,
    // wherever it happens.
    frame.on_mouse_move([root](const ui::MouseMoveEvent& e, ui::EventContext&) {
        root.update([&](Desktop& desk, DesktopCx& cx) { seek_bar_drag(desk, e, cx); });
    });
    frame.on_mouse_up(ui::MouseButton::Left, [root](const ui::MouseUpEvent& e, ui::EventContext&) {
        root.update([&](Desktop& desk, DesktopCx& cx) { seek_bar_release(desk, e.position.x, cx); });
    });
    frame.on_key_down([root](const ui::KeyDownEvent& e, ui::EventContext& ecx) {
        bool handled = false;
        root.update([&](Desktop& desk, DesktopCx& cx) { handled = on_key_down(desk, e, cx); });
        if (handled) ecx.stop_propagation();
    });
    return frame;
}

} // namespace desktop::views
