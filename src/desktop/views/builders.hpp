#pragma once

// The small element builders every view of the main window shares, so that icons, artwork
// tiles, key chips and message texts look the same everywhere. Each call builds a fresh
// element from its arguments; nothing here keeps state or touches a file.
//
//     row.child(builders::icon(builders::IconName::Search, t.icon_sm, t.dark_foreground))
//        .child(builders::key_hint("Ctrl+K", t, false));

#include "desktop/theme/icons.hpp"
#include "desktop/theme/theme.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace builders {

// The colour bridge is the theme's.
using theme::rgba_of;

// The icon names are the theme's too, so that the palette names its icons without the views.
using theme::IconName;
using theme::icon_path;

// A square icon of `size` that does not shrink; the drawing supplies the shape, `color` the
// paint (alpha included).
ui::Element icon(IconName icon, float size, theme::Color color);

// What a tile shows in place of an image that cannot be loaded: a box filling the tile that
// centres the artwork icon at `icon_size` in `color`. Every call of the closure builds anew.
std::function<ui::Element()> artwork_fallback(theme::Color color, float icon_size);

// A square, rounded, clipped tile of `size` with a hairline border: the image at `path` scaled
// to cover it, or the artwork icon at `icon_size` in the muted colour when there is no path or
// the file cannot be shown. An empty path counts as a path (its load fails).
ui::Element artwork_tile(std::optional<std::string_view> path, float size, float icon_size, const theme::Theme& t);
ui::Element artwork_tile(const std::optional<std::filesystem::path>& path, float size, float icon_size,
                     const theme::Theme& t);

// The device pixels to ask the artwork cache for when a tile is `size` logical pixels wide:
// max(1, ceil(scale × size)), with a scale that is not finite and positive counting as 1.
std::uint32_t artwork_pixels(float scale_factor, float size);

// A keyboard-key chip ("Esc", "Ctrl+K") in the monospace font; `on_accent` when it stands
// inside an accent-coloured button. It sizes itself to the text.
ui::Element key_hint(std::string_view text, const theme::Theme& t, bool on_accent);

// Text blocks as wide as their parent (minimum width 0, so they shrink in rows).
// At most `max_lines` lines, the last cut with "…", left aligned.
ui::Element text_owned(int max_lines, float size, theme::Color color, std::string text);
// Centred lines, at most `max_width` wide; wraps, never cuts. The message texts of the empty
// and error panels.
ui::Element text_centered(float size, theme::Color color, float max_width, std::string text);
// Centred lines, at most `max_width` wide when one is given; wraps, never cuts.
ui::Element text(float size, theme::Color color, std::optional<float> max_width, std::string_view text);

// A caption: the caption size in the dimmed text colour.
ui::Element caption_text(std::string text, const theme::Theme& t);
// A section label of the sidebar: small dimmed text with the label padding.
ui::Element section_label(std::string_view text, const theme::Theme& t);
// Small wrapping body text of the settings panels, indented to line up with the values of the
// rows beside their 112-pixel labels.
ui::Element body_text(std::string text, theme::Color color, const theme::Theme& t);
// A key chip followed by what the key does ("Esc" "Close"); the label inherits the text style.
ui::Element hint_with_label(std::string_view key, std::string_view label, const theme::Theme& t);
// The frame of a small bordered control button (toolbars, the settings button, overlay close
// buttons): a row of icon, label and key chip on the hover fill, stronger while hovered.
ui::Element control_button(std::string id, const theme::Theme& t);

} // namespace builders
