/*
 * Checks two parts of artwork lookup: turning a display scale and a nominal size into whole
 * pixels, and remembering which file serves a cover at a size. The scale test is a plain table.
 * The lookup test works on real files in a temporary directory and changes them between calls, so
 * a stale answer shows that the memo was used. Its steps build on each other, with clear() marking
 * where the disk is looked at again.
 */
#include "desktop/state/artwork_paths.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ArtworkPixelSize, ScaleTimesSizeRoundedUp) {
    struct Case {
        float scale;
        float size;
        std::uint32_t pixels;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 1.1 times 52 is 57.2, so 58 pixels. A scale that is zero, negative, infinite or NaN counts
    // as 1 and gives the size back.
    const Case cases[] = {
        {1.0f, 52, 52},    {1.1f, 52, 58},   {1.25f, 52, 65},  {1.5f, 52, 78},  {2.0f, 52, 104},
        {1.0f, 76, 76},    {1.25f, 76, 95},  {2.0f, 76, 152},
        {1.0f, 152, 152},  {1.25f, 152, 190}, {1.5f, 152, 228}, {2.0f, 152, 304},
        {0.0f, 52, 52},    {-2.0f, 52, 52},  {inf, 152, 152},  {-inf, 52, 52},
        {std::nanf(""), 152, 152},
        {0.01f, 52, 1},    // never below 1
        {1e30f, 52, std::numeric_limits<std::uint32_t>::max()}, // saturates
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::artwork_pixel_size(c.scale, c.size), c.pixels) << c.scale << " x " << c.size;
}

TEST(ArtworkPaths, AsksTheCacheOncePerPathAndSizeUntilCleared) {
    test_support::TempDir dir;
    const auto cover = dir / "cover.png";
    test_support::write_file(cover, "full");
    desktop::ArtworkPaths paths;

    EXPECT_FALSE(paths.file_for(nullptr, 52));
    EXPECT_EQ(paths.file_for(&cover, 52), cover.string());
    // The null call above left no entry, so only the cover at 52 is counted.
    EXPECT_EQ(paths.size(), 1u);

    // A variant written now is not seen until the memo is cleared.
    const auto small = dir / "cover.128.png";
    test_support::write_file(small, "small");
    EXPECT_EQ(paths.file_for(&cover, 52), cover.string());
    EXPECT_EQ(paths.file_for(&cover, 104), small.string()); // another size asks anew
    paths.clear();
    EXPECT_EQ(paths.file_for(&cover, 52), small.string());

    // A file that went away is remembered as gone the same way.
    const auto missing = dir / "missing.jpg";
    EXPECT_FALSE(paths.file_for(&missing, 52));
    test_support::write_file(missing, "late");
    EXPECT_FALSE(paths.file_for(&missing, 52));
    paths.clear();
    EXPECT_EQ(paths.file_for(&missing, 52), missing.string());
}
