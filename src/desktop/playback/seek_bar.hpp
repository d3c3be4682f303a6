#pragma once

// The seek bar's arithmetic: where a pointer position lands in the episode, and what the bar
// paints for a position. Every conversion saturates and a NaN lands at 0, so no pointer, bounds
// or duration can make the bar send a seek to a nonsense position.

#include "ui/geometry.hpp"

#include <cstdint>
#include <optional>

namespace seek_bar {

// The position under the pointer: the pointer's share of the bar (clamped to 0..1) of the
// duration, rounded half away from zero. None unless the duration is known and above 0 and the
// bar has been laid out wider than 1 px.
std::optional<std::int64_t> position_at(std::optional<std::uint64_t> duration_ms, const std::optional<ui::Rect>& bounds,
                                        float pointer_x);

// The share of the duration a position stands for, 0..1 (0 without a duration above 0).
float played_fraction(std::int64_t position_ms, std::uint64_t duration_ms);

struct Metrics {
    float track = 3;
    float track_dragging = 5;
    float thumb = 10;
    float thumb_dragging = 13;
    float min_fill = 0.5f;      // a fill is painted only when wider
    float min_thumb_bar = 12;   // the thumb is painted only on a bar at least this wide
};

struct Paint {
    bool seekable = false;        // a duration of at least 1 ms is known
    std::uint64_t duration_ms = 0;
    std::int64_t position_ms = 0; // the drag position while dragging, else the playing one
    bool dragging = false;
};

struct Shapes {
    ui::Rect track;
    float radius = 0; // of the track and the fill
    std::optional<ui::Rect> fill;
    std::optional<ui::Rect> thumb; // a circle: its radius is half its width
};

// Track over the whole width, the fill from the left up to the position, the thumb centred on
// the fill's end but kept inside the bar.
Shapes shapes(const Paint& paint, ui::Rect bounds, const Metrics& m = {});

} // namespace seek_bar
