// The theme reader takes whatever an external colours file holds; it must never fail, and
// every colour it yields must be drawable.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/theme/theme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    theme::Theme t = theme::parse_theme_text(text, 0, "Segoe UI", "Consolas");
    const theme::Color* roles = theme::roles_begin(t);
    for (int i = 0; i < theme::ROLE_COUNT; ++i) {
        const theme::Color& c = roles[i];
        for (float v : {c.r, c.g, c.b, c.a}) {
            if (!(v >= 0.0f && v <= 1.0f)) std::abort();
        }
    }
    if (!(theme::parse_theme_text(text, 0, "Segoe UI", "Consolas") == t)) std::abort();
    return 0;
}
