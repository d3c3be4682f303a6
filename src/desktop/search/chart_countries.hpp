#pragma once

// The countries whose top charts the Browse view offers, and the name shown for a country code.

#include <array>
#include <string>
#include <string_view>

namespace desktop {

struct ChartCountry {
    std::string_view code; // two lower-case letters, the directory_country setting
    std::string_view name;
};

inline constexpr std::array<ChartCountry, 10> CHART_COUNTRIES{{
    {"us", "United States"},
    {"gb", "United Kingdom"},
    {"ca", "Canada"},
    {"au", "Australia"},
    {"ie", "Ireland"},
    {"de", "Germany"},
    {"fr", "France"},
    {"es", "Spain"},
    {"br", "Brazil"},
    {"jp", "Japan"},
}};

// The country's name for one of the chart countries, else the code in upper case (ASCII).
std::string chart_country_name(std::string_view code);

} // namespace desktop
