/*
 * Tests the smaller copies that artwork::make_variants writes beside a picture and the choice
 * among them by cached_path_for_size. The name of a copy is derived from the picture's path and a
 * size, so both functions find the same files through variant_path with no other record. The tests
 * write a picture, make its variants and read them back to check size, kind and pixels. Later
 * tests cover existing, empty and missing files. The choice of path is tested with plain text
 * files, as it does not need real pictures.
 */
#include "fixtures.hpp"
#include "core/artwork/variants.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using artwork::ArtworkFormat;
using artwork_fixtures::dimensions;
using artwork_fixtures::make_image;
namespace fs = std::filesystem;

TEST(ArtworkVariantPath, NamesBesideTheFile) {
    struct Case {
        const char* name;
        const char* path;
        std::uint32_t size;
        const char* expected;
    };
    // The size goes before the last extension, so "a.b.png" becomes "a.b.256.png". A leading dot
    // does not start an extension, so for ".hidden" the size goes at the end.
    const Case cases[] = {
        {"two dots", "/a/a.b.png", 256, "/a/a.b.256.png"},
        {"no extension", "/a/cover", 128, "/a/cover.128"},
        {"leading dot only", "/a/.hidden", 512, "/a/.hidden.512"},
        {"uuid", "/c/0f8fad5b-d9cb-469f-a165-70867728950e.png", 128,
         "/c/0f8fad5b-d9cb-469f-a165-70867728950e.128.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(artwork::variant_path(c.path, c.size), c.expected) << c.name;
}

TEST(ArtworkVariants, SizesKindsAndOnlySmallerThanImage) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        ArtworkFormat format;
        int w, h, bands;
        // Pairs a variant size with the width and height it must have; sizes left out must not be
        // written.
        std::vector<std::pair<std::uint32_t, std::pair<int, int>>> expected;
    };
    // The longer side becomes the variant size and the other is scaled and rounded: 300x1000 at
    // 256 gives 300 x 256 / 1000 = 76.8, so 77. For 2000x3 at 128 the height would be 0.19 and is
    // held at 1. A size equal to the longer side is left out, so 512x512 gets no 512 copy.
    const Case cases[] = {
        {"png 1000x500", ArtworkFormat::Png, 1000, 500, 3,
         {{128, {128, 64}}, {256, {256, 128}}, {512, {512, 256}}}},
        {"jpeg 300x300", ArtworkFormat::Jpeg, 300, 300, 3, {{128, {128, 128}}, {256, {256, 256}}}},
        {"webp 512x512", ArtworkFormat::WebP, 512, 512, 3, {{128, {128, 128}}, {256, {256, 256}}}},
        {"png rgba tall 300x1000", ArtworkFormat::Png, 300, 1000, 4,
         {{128, {38, 128}}, {256, {77, 256}}, {512, {154, 512}}}},
        {"png 2000x3 stays a pixel high", ArtworkFormat::Png, 2000, 3, 3,
         {{128, {128, 1}}, {256, {256, 1}}, {512, {512, 1}}}},
        {"png 100x100", ArtworkFormat::Png, 100, 100, 3, {}},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The counter gives each row its own file, so variants of one row cannot be taken for
        // those of another.
        const auto path = (dir / ("art" + std::to_string(i++) + "." + std::string(artwork::extension(c.format)))).string();
        test_support::write_file(path, make_image(c.format, c.w, c.h, c.bands));
        auto written = artwork::make_variants(path);
        ASSERT_TRUE(written) << c.name << ": " << written.error().full();
        EXPECT_EQ(*written, c.expected.size()) << c.name;
        for (std::uint32_t n : artwork::ARTWORK_VARIANT_SIZES) {
            const auto vpath = artwork::variant_path(path, n);
            auto want = std::find_if(c.expected.begin(), c.expected.end(), [&](auto& e) { return e.first == n; });
            if (want == c.expected.end()) {
                // Looks on disk as well, since the returned count alone would not show which sizes
                // were written.
                EXPECT_FALSE(fs::exists(vpath)) << c.name << " " << n;
                continue;
            }
            const std::string bytes = test_support::read_file(vpath);
            auto kind = artwork::sniff_format(artwork::as_bytes(bytes));
            ASSERT_TRUE(kind) << c.name << " " << n;
            EXPECT_EQ(*kind, c.format) << c.name << " " << n;
            EXPECT_EQ(dimensions(bytes), want->second) << c.name << " " << n;
        }
        auto again = artwork::make_variants(path);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, 0u) << c.name << ": a second call writes nothing";
    }
    // No staged file is left behind.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

TEST(ArtworkVariants, ScaledPixelsFollowTheImage) {
    // The fixture's first band rises left to right and its second top to bottom, so a faithful
    // reduction keeps both ramps; the alpha image goes through the premultiplied path.
    test_support::TempDir dir;
    // Three bands take the plain path and four the one with alpha. Both are held to the same
    // colours, so alpha must not darken or shift them.
    for (int bands : {3, 4}) {
        const auto path = (dir / ("ramp" + std::to_string(bands) + ".png")).string();
        test_support::write_file(path, make_image(ArtworkFormat::Png, 1024, 768, bands));
        ASSERT_TRUE(artwork::make_variants(path));
        const std::string v = test_support::read_file(artwork::variant_path(path, 128));
        ASSERT_EQ(dimensions(v), std::make_pair(128, 96));
        // The points lie near both edges and in the middle, so a shift or a mirrored picture would
        // show.
        for (int x : {5, 64, 120}) {
            for (int y : {5, 48, 90}) {
                const auto px = artwork_fixtures::pixel(v, x, y);
                ASSERT_EQ(px.size(), static_cast<std::size_t>(bands));
                // The half takes the centre of the pixel: column 64 should be 64.5 x 255 / 128,
                // about 128.5. The tolerance of 4 leaves room for the filter and rounding.
                EXPECT_NEAR(px[0], (x + 0.5) * 255.0 / 128.0, 4.0) << bands << " bands at " << x << "," << y;
                EXPECT_NEAR(px[1], (y + 0.5) * 255.0 / 96.0, 4.0) << bands << " bands at " << x << "," << y;
            }
        }
    }
}

TEST(ArtworkVariants, ExistingVariantIsNeverRewritten) {
    test_support::TempDir dir;
    const auto path = (dir / "a.png").string();
    test_support::write_file(path, make_image(ArtworkFormat::Png, 600, 600));
    // An empty file takes the place of the 256 variant before any are made.
    test_support::write_file(artwork::variant_path(path, 256), "");
    auto written = artwork::make_variants(path);
    ASSERT_TRUE(written);
    // Only 128 and 512 are written, as 600 pixels allow all three sizes but one name is taken.
    EXPECT_EQ(*written, 2u);
    EXPECT_EQ(fs::file_size(artwork::variant_path(path, 256)), 0u);
    // The display path passes over the empty variant.
    EXPECT_EQ(artwork::cached_path_for_size(path, 200), artwork::variant_path(path, 512));
}

TEST(ArtworkVariants, UnusableFilesAndErrors) {
    test_support::TempDir dir;
    test_support::write_file(dir / "empty.png", "");
    fs::create_directory(dir / "folder.png");
    test_support::write_file(dir / "text.png", "hello, not an image");
    // 200 bytes keep the PNG signature, so this file passes sniffing and fails in decoding, unlike
    // text.png.
    test_support::write_file(dir / "cut.png", make_image(ArtworkFormat::Png, 300, 300).substr(0, 200));
    struct Case {
        const char* name;
        const char* error; // nullptr: 0 variants, no error
    };
    // A path with no usable file counts as nothing to do and succeeds with 0. A file that has
    // content but is no valid picture is an error.
    const Case cases[] = {
        {"missing.png", nullptr},
        {"empty.png", nullptr},
        {"folder.png", nullptr},
        {"text.png", "artwork has no recognized image signature"},
        {"cut.png", "invalid artwork or artwork exceeds decode/dimension limits"},
    };
    for (const auto& c : cases) {
        auto r = artwork::make_variants((dir / c.name).string());
        if (!c.error) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, 0u) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
    }
}

TEST(ArtworkDisplayPath, PrefersTheSmallestFittingVariant) {
    test_support::TempDir dir;
    const auto path = (dir / "c.png").string();
    const auto v128 = artwork::variant_path(path, 128);
    const auto v256 = artwork::variant_path(path, 256);
    const auto v512 = artwork::variant_path(path, 512);
    test_support::write_file(path, "full");
    test_support::write_file(v128, "128");
    test_support::write_file(v256, "256");
    struct Case {
        const char* name;
        std::uint32_t size;
        std::string expected;
    };
    // The 512 variant is not there yet, so 400 finds no variant large enough and falls back to the
    // full file.
    const Case with_two[] = {
        {"100 takes 128", 100, v128}, {"128 takes 128", 128, v128}, {"200 takes 256", 200, v256},
        {"400 takes the file", 400, path}, {"1000 takes the file", 1000, path},
    };
    for (const auto& c : with_two) EXPECT_EQ(artwork::cached_path_for_size(path, c.size), c.expected) << c.name;

    fs::remove(path);
    fs::remove(v128);
    // Without the full file the one remaining variant is used for any of these sizes, even for 300
    // and 2000, which are larger than it.
    for (std::uint32_t size : {64u, 300u, 2000u}) EXPECT_EQ(artwork::cached_path_for_size(path, size), v256) << size;
    fs::remove(v256);
    EXPECT_EQ(artwork::cached_path_for_size(path, 64), std::nullopt);
    EXPECT_EQ(artwork::cached_path_for_size(std::nullopt, 64), std::nullopt);
    test_support::write_file(v512, "512");
    // The same request gave nothing before the 512 file was written, so the disk is looked at anew
    // on each call.
    EXPECT_EQ(artwork::cached_path_for_size(path, 64), v512);
}

} // namespace
