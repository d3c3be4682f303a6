/*
 * Converts between pointer positions, playing positions and painted rectangles, keeping no state
 * between calls. position_at goes from a pointer to milliseconds. shapes goes the other way:
 * played_fraction gives the width of the fill, and the fill's end gives the thumb's centre.
 */
#include "desktop/playback/seek_bar.hpp"

#include "base/numeric.hpp"

#include <cmath>

namespace seek_bar {

std::optional<std::int64_t> position_at(std::optional<std::uint64_t> duration_ms, const std::optional<ui::Rect>& bounds,
                                        float pointer_x) {
    if (!duration_ms || *duration_ms == 0 || !bounds) return std::nullopt;
    // Written so that a NaN width fails the test too.
    if (!(bounds->width > 1.0f)) return std::nullopt;
    // For 200000 ms and a bar 400 wide starting at x 100, a pointer at 300 gives 0.5 and so 100000
    // ms.
    float fraction = (pointer_x - bounds->x) / bounds->width;
    if (std::isnan(fraction)) fraction = 0;
    fraction = std::fmin(1.0f, std::fmax(0.0f, fraction));
    return base::saturating_round<std::int64_t>(static_cast<double>(*duration_ms) * static_cast<double>(fraction));
}

float played_fraction(std::int64_t position_ms, std::uint64_t duration_ms) {
    if (duration_ms == 0 || position_ms <= 0) return 0;
    const float f = static_cast<float>(position_ms) / static_cast<float>(duration_ms);
    // A position at or past the duration ends here too, so the fill never outgrows the track.
    if (!(f < 1.0f)) return 1.0f; // also a NaN
    return f;
}

Shapes shapes(const Paint& paint, ui::Rect bounds, const Metrics& m) {
    Shapes out;
    const float h = paint.dragging ? m.track_dragging : m.track;
    const float centre = bounds.y + bounds.height / 2;
    out.radius = h / 2;
    out.track = {bounds.x, centre - h / 2, bounds.width, h};
    if (!paint.seekable || paint.duration_ms == 0) return out;
    const float fill = played_fraction(paint.position_ms, paint.duration_ms) * bounds.width;
    if (fill > m.min_fill) out.fill = ui::Rect{bounds.x, centre - h / 2, fill, h};
    if (!(bounds.width >= m.min_thumb_bar)) return out;
    const float d = paint.dragging ? m.thumb_dragging : m.thumb;
    const float r = d / 2;
    // Held one radius away from both ends: with a 10 px thumb at position 0 the centre is 5 px in,
    // not on the edge.
    const float cx = std::fmin(std::fmax(bounds.x + fill, bounds.x + r), bounds.x + bounds.width - r);
    out.thumb = ui::Rect{cx - r, centre - r, d, d};
    return out;
}

} // namespace seek_bar
