#pragma once

// Matching the native title bar and frame to the live theme. The values are those the window
// manager takes (a dark-mode flag and three COLORREFs); a per-window record of what was last
// applied turns the call made on every render into a no-op while nothing changes. Where the
// platform has no such window manager the values are computed and recorded all the same, so
// the rest of the program behaves alike everywhere.

#include <cstdint>
#include <map>
#include <optional>

#include "desktop/theme/theme.hpp"
#include "desktop/theme/theme_choice.hpp"

namespace window_chrome {

// Red in the low byte, then green, then blue; the high byte 0.
std::uint32_t colorref(theme::Color c);

struct ChromeValues {
    std::uint32_t dark_mode = 0;     // 1 for a dark theme
    std::uint32_t caption = 0;       // surface
    std::uint32_t caption_text = 0;  // foreground
    std::uint32_t border = 0;        // border, alpha not applied

    bool operator==(const ChromeValues&) const = default;
};

ChromeValues chrome_values(const theme::Theme& t);

struct ChromeRecord {
    ChromeValues values;
    theme::Appearance appearance = theme::Appearance::Light;
    std::uint32_t dpi = 96;
};

// Keyed by the native window handle; UI thread only.
using ChromeMap = std::map<std::uintptr_t, ChromeRecord>;

// What one call did: whether the four attributes were (or would be) sent, and whether the
// window icons were (or would be) reloaded at `dpi`.
struct ChromeUpdate {
    bool attributes_set = false;
    bool icons_reloaded = false;
    ChromeValues values;
    std::uint32_t dpi = 96;
};

// `handle` is the window's native handle, none when it has none; `dpi` as the system reports
// it (values below 97, 0 for a failed query included, count as 96).
ChromeUpdate apply(ChromeMap& map, std::optional<std::uintptr_t> handle, const theme::Theme& t,
                   theme::Appearance appearance, std::uint32_t dpi);

} // namespace window_chrome
