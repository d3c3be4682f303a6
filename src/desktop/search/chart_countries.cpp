/*
 * Looks up a country's display name by exact, case-sensitive code; an unlisted code comes back
 * with its ASCII letters capitalised.
 */
#include "desktop/search/chart_countries.hpp"

namespace desktop {

std::string chart_country_name(std::string_view code) {
    for (const auto& c : CHART_COUNTRIES)
        if (c.code == code) return std::string(c.name);
    std::string upper(code);
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return upper;
}

} // namespace desktop
