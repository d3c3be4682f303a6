#include "desktop/theme/window_chrome.hpp"

#include <algorithm>
#include <cmath>

namespace window_chrome {

namespace {

std::uint32_t channel(float c) {
    // NaN would survive std::clamp; it reads as 0 like any value below the range.
    float v = c > 1.0f ? 1.0f : (c > 0.0f ? c : 0.0f);
    return static_cast<std::uint32_t>(std::lround(v * 255.0f)); // halves away from zero
}

} // namespace

std::uint32_t colorref(theme::Color c) { return channel(c.r) | (channel(c.g) << 8) | (channel(c.b) << 16); }

ChromeValues chrome_values(const theme::Theme& t) {
    return {t.is_dark ? 1u : 0u, colorref(t.surface), colorref(t.foreground), colorref(t.border)};
}

ChromeUpdate apply(ChromeMap& map, std::optional<std::uintptr_t> handle, const theme::Theme& t,
                   theme::Appearance appearance, std::uint32_t dpi) {
    ChromeUpdate out;
    if (!handle) return out;
    out.values = chrome_values(t);
    out.dpi = dpi < 97 ? 96 : dpi;

    auto it = map.find(*handle);
    if (it != map.end() && it->second.values == out.values && it->second.appearance == appearance &&
        it->second.dpi == out.dpi) {
        return out;
    }
    out.attributes_set = true;
    out.icons_reloaded = it == map.end() || it->second.dpi != out.dpi;
    // Failures of the window manager are not retried until a value changes, so the record is
    // written whatever happened.
    map[*handle] = ChromeRecord{out.values, appearance, out.dpi};
    return out;
}

} // namespace window_chrome
