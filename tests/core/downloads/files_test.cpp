/*
 * Checks how an episode id and an audio address become file names, and how those names become the
 * paths a download uses. The id gives the stem, escaped and limited in length; the address gives
 * the extension, with "audio" as the fallback. download_paths then places the final file and its
 * three hidden companions in the canonical media folder.
 */
#include "core/downloads/files.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(DownloadFileName, StemEscapesEveryByteButSafeAscii) {
    std::string two_byte_40, two_byte_60;
    for (int i = 0; i < 40; ++i) two_byte_40 += "é";
    for (int i = 0; i < 60; ++i) two_byte_60 += "é";
    struct Case {
        const char* name;
        std::string id;
        std::string stem;
    };
    // The limit of 96 counts bytes of the id before escaping. Each "é" is two bytes, so 48 of the
    // 60 fit, and each is written as the six characters "_c3_a9".
    std::string escaped_48;
    for (int i = 0; i < 48; ++i) escaped_48 += "_c3_a9";
    const Case cases[] = {
        {"slash", "ab/c", "ab_2fc"},
        {"empty", "", "episode"},
        {"safe characters kept", "A-z_09", "A-z_09"},
        {"dot and blank", "a. b", "a_2e_20b"},
        {"200 letters cut to 96", std::string(200, 'x'), std::string(96, 'x')},
        {"40 two-byte characters", two_byte_40, [&] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "_c3_a9";
             return s;
         }()},
        {"60 two-byte characters cut after byte 96", two_byte_60, escaped_48},
    };
    for (const auto& c : cases) {
        const auto name = downloads::file_name(c.id, "https://h.example/x.mp3");
        EXPECT_EQ(name, c.stem + ".mp3") << c.name;
    }
    // The 80 bytes of this id are under the limit, so nothing is cut: 40 times 6 characters, plus
    // 4 for ".mp3".
    EXPECT_EQ(downloads::file_name(two_byte_40, "https://h.example/x.mp3").size(), 240u + 4u);
}

// Known audio extensions are lowercased and kept. Anything else falls back to "audio", including a
// dot found only in the query, the fragment, the host or a folder.
TEST(DownloadFileName, ExtensionFromTheLastPathSegment) {
    struct Case {
        const char* name;
        const char* url;
        const char* ext;
    };
    const Case cases[] = {
        {"upper case with query", "https://cdn.example/a/Show.MP3?token=1.wav", "mp3"},
        {"trailing slash", "https://cdn.example/a/show.mp3/", "audio"},
        {"feed", "https://cdn.example/feed.xml", "audio"},
        {"not a url", "show.mp3", "audio"},
        {"no dot", "https://cdn.example/episode", "audio"},
        {"empty extension", "https://cdn.example/episode.", "audio"},
        {"fragment never counts", "https://cdn.example/episode#x.mp3", "audio"},
        {"dot in folder", "https://cdn.example/v1.mp3/episode", "audio"},
        {"opus", "http://cdn.example/e.opus", "opus"},
        {"m4a", "https://cdn.example/e.M4A", "m4a"},
        {"host only", "https://cdn.example", "audio"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downloads::file_name("e", c.url), std::string("e.") + c.ext) << c.name;
    }
}

TEST(DownloadPaths, FourFilesInTheCanonicalMediaFolder) {
    test_support::TempDir dir;
    const auto media = dir / "nested" / "media";
    auto paths = downloads::download_paths(media, "x", "https://h.example/a.mp3");
    ASSERT_TRUE(paths) << paths.error().full();
    // canonical() needs an existing folder, so this also relies on download_paths having created
    // both missing levels.
    const auto base = fs::canonical(media);
    EXPECT_EQ(paths->final_path, base / "x.mp3");
    EXPECT_EQ(paths->part_path, base / ".x.mp3.part");
    EXPECT_EQ(paths->metadata_path, base / ".x.mp3.resume.json");
    EXPECT_EQ(paths->lock_path, base / ".x.mp3.lock");

    // A regular file stands where a parent folder is needed, so the media folder cannot be created
    // and the call must return an error.
    test_support::write_file(dir / "file", "x");
    EXPECT_FALSE(downloads::download_paths(dir / "file" / "media", "x", "https://h.example/a.mp3"));
}

} // namespace
