#pragma once

// Where a screenshot test writes its PNG: ORBELWICK_SCREENSHOT_DIR when set, else the build
// folder's test artifacts (never the folder the test happens to run in).

#include <cstdlib>
#include <filesystem>
#include <string>

namespace desktop::testing {

inline std::string shot_path(const std::string& name) {
    const char* dir = std::getenv("ORBELWICK_SCREENSHOT_DIR");
    const std::filesystem::path out = dir ? dir : ORBELWICK_TEST_ARTIFACTS;
    std::filesystem::create_directories(out);
    return (out / (name + ".png")).string();
}

} // namespace desktop::testing
