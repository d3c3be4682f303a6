#pragma once

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace test_support {

// The project's README with its line breaks as spaces, so that a phrase is found wherever the
// text wraps it; none when it cannot be read.
inline std::optional<std::string> readme_on_one_line() {
    std::ifstream in(std::string(ORBELWICK_TEST_DATA) + "/../../README.md");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::string readme = text.str();
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    return readme;
}

} // namespace test_support
