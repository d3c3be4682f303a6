/*
 * Small value types for positions, sizes and colours, compared member by member with exact float
 * equality. Building one checks nothing: a negative width or a channel above 1 is kept as given.
 * Rect derives its edges from a corner and a size, and the colour builders turn packed integers
 * into floats.
 */
#pragma once

// Plain geometry and colour values of the element layer. Coordinates are logical window pixels
// (32-bit floats) with the origin at the window's top-left corner.

#include <algorithm>
#include <cstdint>

namespace ui {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    float left() const { return x; }
    float top() const { return y; }
    float right() const { return x + width; }
    float bottom() const { return y + height; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    Point center() const { return {x + width / 2, y + height / 2}; }
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    // One flat side is enough, so a 0 by 5 result of intersect counts as empty.
    bool empty() const { return width <= 0 || height <= 0; }
    // Takes the larger of the starts and the smaller of the ends. Without overlap the difference
    // is negative and becomes 0: x 0..10 against 20..25 gives l 20, r 10 and width 0.
    Rect intersect(const Rect& o) const {
        float l = std::max(x, o.x), t = std::max(y, o.y);
        float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {l, t, std::max(0.f, r - l), std::max(0.f, b - t)};
    }
    Rect offset(float dx, float dy) const { return {x + dx, y + dy, width, height}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Per-side values: padding, margin, border widths.
struct Edges {
    // The order top, right, bottom, left is the one brace initialisers fill.
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    static Edges all(float v) { return {v, v, v, v}; }
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
    // Only positive sides count, so negative margins alone give false.
    bool any() const { return top > 0 || right > 0 || bottom > 0 || left > 0; }
    friend bool operator==(const Edges&, const Edges&) = default;
};

struct Corners {
    float top_left = 0;
    float top_right = 0;
    float bottom_right = 0;
    float bottom_left = 0;
    static Corners all(float v) { return {v, v, v, v}; }
    bool any() const { return top_left > 0 || top_right > 0 || bottom_right > 0 || bottom_left > 0; }
    friend bool operator==(const Corners&, const Corners&) = default;
};

// RGBA, each channel 0..1. Colours are straight (not premultiplied) alpha.
struct Rgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
    // Multiplies, so fades combine: alpha 0.8 faded by 0.5 is 0.4, and faded again 0.2.
    Rgba fade(float factor) const { return {r, g, b, a * factor}; }
    bool transparent() const { return a <= 0; }
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// 0xRRGGBB, opaque.
constexpr Rgba rgb(std::uint32_t hex) {
    // 0xff8000 gives r 255/255 = 1, g 128/255, about 0.502, and b 0.
    return {static_cast<float>((hex >> 16) & 0xff) / 255.f, static_cast<float>((hex >> 8) & 0xff) / 255.f,
            static_cast<float>(hex & 0xff) / 255.f, 1.f};
}
// 0xRRGGBBAA.
constexpr Rgba rgba(std::uint32_t hex) {
    return {static_cast<float>((hex >> 24) & 0xff) / 255.f, static_cast<float>((hex >> 16) & 0xff) / 255.f,
            static_cast<float>((hex >> 8) & 0xff) / 255.f, static_cast<float>(hex & 0xff) / 255.f};
}
constexpr Rgba transparent_black() { return {0, 0, 0, 0}; }
constexpr Rgba black() { return {0, 0, 0, 1}; }
constexpr Rgba white() { return {1, 1, 1, 1}; }

} // namespace ui
