/*
 * Runs a seek drag as a small state machine held in d.seek_drag, which has a value only while a
 * drag lasts. A press sets it, moves update it, and both a release and a move without the left
 * button go through finish, which clears it and seeks.
 */
#include "desktop/playback/seek_drag.hpp"

#include "desktop/playback/playback.hpp"
#include "desktop/playback/seek_bar.hpp"

#include <algorithm>

namespace desktop {

namespace {
std::optional<std::uint64_t> drag_position(const Desktop& d, float pointer_x) {
    auto at = seek_bar::position_at(d.audio.duration_ms, *d.seek_bar, pointer_x);
    if (!at) return std::nullopt;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*at, 0));
}

// The position is taken by value because callers pass the content of seek_drag, which is reset
// first.
void finish(Desktop& d, std::uint64_t position, DesktopCx& cx) {
    d.seek_drag.reset();
    const auto target = static_cast<std::int64_t>(std::min<std::uint64_t>(position, INT64_MAX));
    seek_to(d, target, cx);
    cx.notify();
}
} // namespace

bool seek_bar_press(Desktop& d, float pointer_x, DesktopCx& cx) {
    auto at = drag_position(d, pointer_x);
    if (!at) return false;
    d.seek_drag = *at;
    cx.notify();
    return true;
}

void seek_bar_drag(Desktop& d, const ui::MouseMoveEvent& e, DesktopCx& cx) {
    if (!d.seek_drag) return;
    if (e.pressed_button != ui::MouseButton::Left) {
        finish(d, *d.seek_drag, cx);
        return;
    }
    // A pointer that cannot be converted keeps the last position, and an unchanged one causes no
    // repaint.
    if (auto at = drag_position(d, e.position.x); at && *at != *d.seek_drag) {
        d.seek_drag = *at;
        cx.notify();
    }
}

void seek_bar_release(Desktop& d, float pointer_x, DesktopCx& cx) {
    if (!d.seek_drag) return;
    finish(d, drag_position(d, pointer_x).value_or(*d.seek_drag), cx);
}

} // namespace desktop
