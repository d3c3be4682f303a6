/*
 * Tests artwork::fetch_preview, which downloads a picture and keeps it in an "artwork-previews"
 * folder beside the media folder. A preview is named by a hash of its URL and by the kind found in
 * its bytes, so a second call can be answered from disk. The tests count requests at the server
 * and list the folder to see what was fetched, kept or deleted. They also cover the emptying of a
 * full folder and the cleanup after a failed write.
 */
#include "fixtures.hpp"
#include "core/artwork/preview.hpp"
#include "support/file_size_limit.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using test_support::HttpReply;

// Shared setup with its own directory and server. The order of the members matters: dir comes
// before the paths built from it, and png before the constructor body that serves it. The preview
// folder is only named here, not created.
struct Previews {
    test_support::TempDir dir;
    fs::path media = dir / "media";
    fs::path folder = dir / "artwork-previews";
    test_support::ScriptedServer server;
    std::string png = artwork_fixtures::make_image(artwork::ArtworkFormat::Png, 20, 20);
    Previews() {
        HttpReply r;
        // PNG bytes are served under a .jpg address, so a name taken from the URL would differ
        // from one taken from the content.
        r.body = png;
        server.on("/cover.jpg", r);
        server.on("/COVER.jpg", r);
        server.on("/gif", HttpReply::text("GIF89a....", "image/gif"));
    }
};

TEST(ArtworkPreview, NamedByTheUrlHashAndTheCheckedKind) {
    // Reference: SipHash-1-3 with a zero key of the URL and one FF byte.
    EXPECT_EQ(artwork::preview_hash("https://example.com/cover.jpg"), "a9ac96e0b8a64034");
    Previews p;
    const std::string url = p.server.url("/cover.jpg");
    auto first = artwork::fetch_preview(p.media, url);
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->filename().string(), artwork::preview_hash(url) + ".png") << "the kind names it, not the URL";
    EXPECT_EQ(first->parent_path(), fs::canonical(p.folder));
    EXPECT_TRUE(test_support::read_file(*first) == p.png);
    auto second = artwork::fetch_preview(p.media, url);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(p.server.requests_for("/cover.jpg").size(), 1u) << "the second call makes no request";

    // The URL text is hashed as given: letter case and a trailing blank make other names.
    EXPECT_NE(artwork::preview_hash(url), artwork::preview_hash(p.server.url("/COVER.jpg")));
    EXPECT_NE(artwork::preview_hash(url), artwork::preview_hash(url + " "));
    // A leftover .part file would mean that the download was not moved to its final name.
    for (const auto& e : fs::directory_iterator(p.folder)) EXPECT_FALSE(e.path().filename().string().ends_with(".part"));
}

TEST(ArtworkPreview, AFolderWithTheNameIsNoPreview) {
    Previews p;
    const std::string url = p.server.url("/cover.jpg");
    // A directory bears the name a cached JPEG would have. Going by existence alone would return
    // it, so the expected result is one real request and a .png file.
    fs::create_directories(p.folder / (artwork::preview_hash(url) + ".jpg"));
    auto got = artwork::fetch_preview(p.media, url);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(got->extension(), ".png");
    EXPECT_EQ(p.server.requests_for("/cover.jpg").size(), 1u);
}

TEST(ArtworkPreview, FolderIsEmptiedAtFourHundredEntries) {
    for (std::size_t existing : {399u, 400u}) {
        Previews p;
        fs::create_directories(p.folder / "subfolder");
        // Starts at 1 because the subfolder already counts as one entry: 399 means the subfolder
        // and 398 files.
        for (std::size_t i = 1; i < existing; ++i) test_support::write_file(p.folder / fmt::format("{:04}.png", i), "x");
        auto got = artwork::fetch_preview(p.media, p.server.url("/cover.jpg"));
        ASSERT_TRUE(got) << got.error().full();
        std::size_t left = 0;
        for (const auto& e : fs::directory_iterator(p.folder)) {
            (void)e;
            ++left;
        }
        // With 399 entries the new preview is simply added, making 400. With 400 the 399 files go
        // first, and the subfolder plus the new preview leave 2.
        if (existing == 399) EXPECT_EQ(left, 400u) << "nothing deleted";
        else EXPECT_EQ(left, 2u) << "only the subfolder and the new preview";
        EXPECT_TRUE(fs::exists(*got));
    }
}

TEST(ArtworkPreview, AFullDiskLeavesNoPartialFile) {
    Previews p;
    Result<fs::path> fetched;
    {
        // A limit of zero bytes makes writing fail as a full disk would. It is lifted at the end
        // of the block, before the results are checked.
        test_support::FileSizeLimit full_disk(0);
        fetched = artwork::fetch_preview(p.media, p.server.url("/cover.jpg"));
    }
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().full().find("File too large"), std::string::npos) << fetched.error().full();
    ASSERT_TRUE(fs::is_directory(p.folder));
    EXPECT_TRUE(fs::is_empty(p.folder)) << "neither the preview nor its partial file";
}

TEST(ArtworkPreview, Errors) {
    Previews p;
    struct Case {
        const char* name;
        fs::path media;
        std::string url;
        const char* error;
    };
    const Case cases[] = {
        {"media folder named like the previews", p.dir / "artwork-previews", p.server.url("/cover.jpg"),
         "media and preview directories must differ"},
        {"root media folder", "/", p.server.url("/cover.jpg"), "media and preview directories must differ"},
        {"refused kind", p.media, p.server.url("/gif"), "artwork must be PNG, JPEG, or WebP"},
        {"not found", p.media, p.server.url("/none"), "download artwork"},
    };
    for (const auto& c : cases) {
        auto r = artwork::fetch_preview(c.media, c.url);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
}

} // namespace
