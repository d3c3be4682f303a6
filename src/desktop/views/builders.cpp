/*
 * Builds the small pieces that views are put together from: icons, artwork tiles, text blocks, key
 * hints and buttons. The functions keep no state; they read colours and spacing from the theme
 * they are given and store the values in the element, so a theme change shows only once the
 * elements are built again.
 */
#include "desktop/views/builders.hpp"

#include <algorithm>
#include <cmath>

namespace builders {

using ui::Element;
using ui::div;
using ui::img;

namespace {

// The row labels of the settings panels are 112 wide; their rows put 4 + 8 + 2 before the value.
constexpr float BODY_TEXT_INDENT = 4 + 8 + 2 + 112;

} // namespace

Element icon(IconName name, float size, theme::Color color) { return ui::icon_svg(icon_path(name), size, rgba_of(color)); }

// Returns a function rather than an element because the icon is needed only if the image fails.
// Colour and size are captured by value, so a later call does not depend on the theme still being
// there.
std::function<Element()> artwork_fallback(theme::Color color, float icon_size) {
    return [color, icon_size] {
        return div().size_full().flex_row().items_center().justify_center().child(icon(IconName::Artwork, icon_size, color));
    };
}

Element artwork_tile(std::optional<std::string_view> path, float size, float icon_size, const theme::Theme& t) {
    Element tile = div()
                       .size(size)
                       .flex_shrink_0()
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .rounded(t.radius_alt)
                       .bg(rgba_of(t.sunken))
                       .border(1)
                       .border_color(rgba_of(t.border))
                       .overflow_hidden();
    // With a path, the icon appears only as the image's fallback; without one it is placed
    // directly. Both use the same size and muted colour, so a missing and a broken cover look
    // alike.
    if (path) {
        tile.child(img(*path).size_full().object_fit(ui::ObjectFit::Cover).with_fallback(artwork_fallback(t.muted, icon_size)));
    } else {
        tile.child(icon(IconName::Artwork, icon_size, t.muted));
    }
    return tile;
}

Element artwork_tile(const std::optional<std::filesystem::path>& path, float size, float icon_size,
                     const theme::Theme& t) {
    // The empty optional is spelled out with its type to pick the string_view overload; a bare
    // std::nullopt would fit both overloads and be ambiguous.
    if (!path) return artwork_tile(std::optional<std::string_view>(), size, icon_size, t);
    const std::string text = path->string();
    return artwork_tile(std::optional<std::string_view>(text), size, icon_size, t);
}

// Rounds up so the picture is never smaller than the area it fills: size 41 at scale 1.5 gives
// 61.5, hence 62 pixels.
std::uint32_t artwork_pixels(float scale_factor, float size) {
    // A NaN, infinite, zero or negative scale counts as 1.
    const float scale = std::isfinite(scale_factor) && scale_factor > 0 ? scale_factor : 1.0f;
    const double px = std::ceil(static_cast<double>(scale) * static_cast<double>(size));
    // The limits are doubles because a float cannot hold 4294967295; it would round to 4294967296,
    // which no longer fits the result type. A size of 0 still gives 1 pixel.
    return static_cast<std::uint32_t>(std::clamp(px, 1.0, 4294967295.0));
}

// on_accent switches border, fill and text together, since repair_contrast() derives those three
// from one colour.
Element key_hint(std::string_view label, const theme::Theme& t, bool on_accent) {
    return div()
        .pt(t.space_2)
        .pb(t.space_2)
        .pl(t.space_4)
        .pr(t.space_4)
        .rounded(t.radius)
        .border(1)
        .border_color(rgba_of(on_accent ? t.on_accent_border : t.border))
        .bg(rgba_of(on_accent ? t.on_accent_tint : t.sunken))
        .font_family(t.mono_font)
        .text_size(t.text_xs)
        .line_height(1.25f) // no taller than a line of the text beside it
        .whitespace_nowrap()
        .text_color(rgba_of(on_accent ? t.on_accent : t.muted))
        .child(ui::text(label));
}

// min_w(0) lets the block become narrower than its text inside a flex row, so that the line clamp
// can take effect.
Element text_owned(int max_lines, float size, theme::Color color, std::string s) {
    return div()
        .w_full()
        .min_w(0)
        .text_size(size)
        .text_color(rgba_of(color))
        .line_clamp(max_lines)
        .overflow_hidden()
        .child(ui::text(s));
}

Element text_centered(float size, theme::Color color, float max_width, std::string s) {
    return text(size, color, max_width, s);
}

Element text(float size, theme::Color color, std::optional<float> max_width, std::string_view s) {
    Element block = div().w_full().min_w(0).text_size(size).text_color(rgba_of(color)).text_center();
    if (max_width) block.max_w(*max_width);
    block.child(ui::text(s));
    return block;
}

Element caption_text(std::string s, const theme::Theme& t) {
    return div().text_size(t.text_sm).text_color(rgba_of(t.dark_foreground)).child(ui::text(s));
}

Element section_label(std::string_view s, const theme::Theme& t) {
    return div()
        .padding({.top = t.space_10, .right = t.space_12, .bottom = t.space_4, .left = t.space_12})
        .text_size(t.text_xs)
        .text_color(rgba_of(t.dark_foreground))
        .child(ui::text(s));
}

// The indent adds up to 126, which lines the text up with the values of the settings rows instead
// of their labels.
Element body_text(std::string s, theme::Color color, const theme::Theme& t) {
    return div().pl(BODY_TEXT_INDENT).min_w(0).text_size(t.text_xs).text_color(rgba_of(color)).child(ui::text(s));
}

// The label gets no size or colour here, and the hint always uses its plain colours, so this pair
// is not meant for an accent fill.
Element hint_with_label(std::string_view key, std::string_view label, const theme::Theme& t) {
    return div().flex_row().items_center().gap(t.space_4).child(key_hint(key, t, false)).child(ui::text(label));
}

// Gives only the frame and its styling; the caller adds the content and the click handler.
Element control_button(std::string id, const theme::Theme& t) {
    return div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(t.space_4)
        .px_(t.control_padding_x)
        .py(t.control_padding_y)
        .rounded(t.radius)
        .border(1)
        .border_color(rgba_of(t.border))
        .bg(rgba_of(t.hover))
        .text_size(t.text_xs)
        .text_color(rgba_of(t.light_foreground))
        .cursor_pointer()
        .hover([fill = rgba_of(t.pressed), text = rgba_of(t.foreground)](ui::Style& s) {
            // Both colours were copied when the button was built, so hovering never reads the
            // theme.
            s.background = fill;
            s.text.color = text;
        });
}

} // namespace builders
