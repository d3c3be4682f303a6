/*
 * Checks the building blocks beneath artwork handling: signature sniffing, validation of bytes
 * against a declared type, the cache file test, staged files and the SipHash function. Sniffing is
 * tested on bare signatures, while validation needs real pictures from the fixtures because it
 * also decodes them. Most tests walk a table whose rows carry either an expected result or an
 * exact error text. The file tests work in a temporary directory and look at what is left on disk
 * afterwards.
 */
#include "fixtures.hpp"
#include "core/artwork/format.hpp"
#include "core/artwork/siphash.hpp"
#include "core/artwork/staged_file.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using artwork::ArtworkFormat;
using artwork_fixtures::make_image;
namespace fs = std::filesystem;

// Takes numbers so that signatures may contain zero bytes and bytes above 0x7F. A plain literal
// converted to a string would end at the first zero, which would cut the ico row to nothing.
std::string bytes_of(std::initializer_list<int> values, std::string tail = {}) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s + tail;
}

TEST(ArtworkSniff, SignatureTable) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ArtworkFormat> format; // none: refused
        const char* error;
    };
    const char* refused = "artwork must be PNG, JPEG, or WebP";
    // Two refusals are told apart. Signatures of other known picture formats get the "must be PNG,
    // JPEG, or WebP" text, while unknown or incomplete ones get "no recognized image signature".
    // Near misses mark the borders: P7 is a known format but P8 is not, RIFF needs WEBP after its
    // length field, and four bytes of the PNG signature are too few.
    const Case cases[] = {
        {"png", bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), ArtworkFormat::Png, nullptr},
        {"jpeg", bytes_of({0xFF, 0xD8, 0xFF, 0xE0}), ArtworkFormat::Jpeg, nullptr},
        {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 ", ArtworkFormat::WebP, nullptr},
        {"gif89", "GIF89a....", std::nullopt, refused},
        {"gif87", "GIF87a....", std::nullopt, refused},
        {"tiff big", bytes_of({'M', 'M', 0, 0x2A}), std::nullopt, refused},
        {"tiff little", bytes_of({'I', 'I', 0x2A, 0}), std::nullopt, refused},
        {"dds", "DDS xxxx", std::nullopt, refused},
        {"bmp", "BMxxxx", std::nullopt, refused},
        {"ico", bytes_of({0, 0, 1, 0, 1}), std::nullopt, refused},
        {"hdr", "#?RADIANCE\n", std::nullopt, refused},
        {"avif", bytes_of({0, 0, 0, 0x1C}, "ftypavif"), std::nullopt, refused},
        {"exr", bytes_of({0x76, 0x2F, 0x31, 0x01}), std::nullopt, refused},
        {"qoi", "qoif....", std::nullopt, refused},
        {"pnm P1", "P1\n1 1\n0", std::nullopt, refused},
        {"pnm P7", "P7\nWIDTH", std::nullopt, refused},
        {"farbfeld", "farbfeld....", std::nullopt, refused},
        {"riff not webp", "RIFF\x10\x20\x30\x40WAVEfmt ", std::nullopt, "artwork has no recognized image signature"},
        {"short png", bytes_of({0x89, 'P', 'N', 'G'}), std::nullopt, "artwork has no recognized image signature"},
        {"P8", "P8", std::nullopt, "artwork has no recognized image signature"},
        {"text", "<html>", std::nullopt, "artwork has no recognized image signature"},
        {"empty", "", std::nullopt, "artwork has no recognized image signature"},
    };
    for (const auto& c : cases) {
        auto r = artwork::sniff_format(artwork::as_bytes(c.bytes));
        if (c.format) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().full();
            EXPECT_EQ(*r, *c.format) << c.name;
        } else {
            // An ASSERT is needed before error() is read, and it ends the whole test, so later
            // rows do not run after such a failure.
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
    }
}

TEST(ArtworkValidate, DeclaredTypeAgainstSignature) {
    const std::string png = make_image(ArtworkFormat::Png, 8, 8);
    const std::string jpeg = make_image(ArtworkFormat::Jpeg, 8, 8);
    const std::string webp = make_image(ArtworkFormat::WebP, 8, 8);
    const std::string gif = "GIF89a\x01\x00\x01\x00";
    struct Case {
        const char* name;
        // A reference to one of the strings above, which must therefore outlive the table.
        const std::string& bytes;
        std::optional<std::string> type;
        const char* error; // nullptr: accepted
    };
    // The type is compared without letter case, surrounding blanks or parameters, and error texts
    // show it in lower case: "Image/GIF" is reported as image/gif. A missing type and
    // application/octet-stream claim nothing, so the signature decides, but an empty type is
    // refused. The last row shows that a refused signature is reported as such even when the
    // declared type is a supported one.
    const Case cases[] = {
        {"png no type", png, std::nullopt, nullptr},
        {"png exact", png, "image/png", nullptr},
        {"png capitals, parameter, blanks", png, "  IMAGE/PNG ; charset=binary", nullptr},
        {"png octet-stream", png, "application/octet-stream", nullptr},
        {"png as jpeg", png, "image/jpeg", "artwork signature does not match its Content-Type"},
        {"png as gif", png, "Image/GIF", "unsupported artwork Content-Type: image/gif"},
        {"png empty type", png, "", "unsupported artwork Content-Type: "},
        {"jpeg as jpg", jpeg, "image/jpg", nullptr},
        {"jpeg as jpeg", jpeg, "image/jpeg", nullptr},
        {"webp", webp, "image/webp", nullptr},
        {"gif sent as png", gif, "image/png", "artwork must be PNG, JPEG, or WebP"},
    };
    for (const auto& c : cases) {
        auto r = artwork::validate_artwork(artwork::as_bytes(c.bytes), c.type);
        if (!c.error) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().full();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
    }
}

TEST(ArtworkValidate, SizeBoundsAndDecodeLimits) {
    const char* limits = "invalid artwork or artwork exceeds decode/dimension limits";
    std::string png = make_image(ArtworkFormat::Png, 40, 30);
    std::string jpeg = make_image(ArtworkFormat::Jpeg, 40, 30);
    std::string webp = make_image(ArtworkFormat::WebP, 40, 30);
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    std::string oversized = png;
    // Zero bytes are appended to a valid PNG, so its signature is still good and the expected
    // error is about size alone.
    oversized.resize(artwork::MAX_ARTWORK_BYTES + 1, '\0');
    // The side limit is tested at 4096 and 4097 pixels, with one band and a short other side to
    // keep the pictures small. The truncated rows keep their signature and so pass sniffing; they
    // must fail in the decoder, which shows that validation reads the pixels and not just the
    // header.
    const Case cases[] = {
        {"empty", "", "artwork must contain 1 byte to 5 MiB"},
        {"above 5 MiB", oversized, "artwork must contain 1 byte to 5 MiB"},
        {"too wide", make_image(ArtworkFormat::Png, 4097, 10, 1), limits},
        {"too tall", make_image(ArtworkFormat::Png, 10, 4097, 1), limits},
        {"largest accepted", make_image(ArtworkFormat::Png, 4096, 4, 1), nullptr},
        {"truncated png", png.substr(0, png.size() * 2 / 3), limits},
        {"truncated jpeg", jpeg.substr(0, jpeg.size() * 2 / 3), limits},
        {"truncated webp", webp.substr(0, webp.size() * 2 / 3), limits},
        {"png header only", png.substr(0, 8), limits},
    };
    for (const auto& c : cases) {
        auto r = artwork::validate_artwork(artwork::as_bytes(c.bytes), std::nullopt);
        if (!c.error) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().full();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name << ": " << r.error().full();
        }
    }
}

TEST(ArtworkValidate, DecoderMemoryLimitCountsBands) {
    // 4096 x 4096 RGBA is exactly 64 MiB of pixels; a 16-bit image of that size needs twice.
    // Build the header of a 16-bit RGBA PNG by hand so the test does not encode 128 MiB.
    std::string png = make_image(ArtworkFormat::Png, 1, 1, 4);
    // IHDR starts at byte 8 (length) + 4 ("IHDR"): width, height, bit depth.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // PNG stores numbers with the high byte first: 4096 is 0x1000 and is written as 00 00 10
        // 00.
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, 4096);
    put32(20, 4096);
    // Sixteen bits double the need: 4096 x 4096 x 4 bands x 2 bytes is 134217728, twice the
    // 67108864 byte limit. Both sides are still within 4096, so the dimension limit cannot be what
    // refuses it.
    png[24] = 16;
    // The IHDR CRC is now wrong; recompute it so only the size decides.
    std::uint32_t crc = 0xffffffffu;
    // The checksum covers the chunk type and its 13 data bytes, which are bytes 12 to 28. The
    // length field before them is left out, and the checksum itself starts at byte 29.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= static_cast<unsigned char>(png[i]);
        // One bit of the reflected CRC-32 for each turn. Subtracting the low bit from zero gives a
        // mask of all ones or all zeros, so the polynomial is applied only when that bit was set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // CRC-32 ends with an inversion of the register, which began as all ones.
    put32(29, ~crc);
    auto r = artwork::validate_artwork(artwork::as_bytes(png), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid artwork or artwork exceeds decode/dimension limits");
    // The general message is shared with the side limit and with broken data. Only the limit's
    // byte count in the full text proves that memory was the reason.
    EXPECT_NE(r.error().full().find("67108864"), std::string::npos) << r.error().full();
}

TEST(ArtworkCacheFile, UsableOnlyForRegularFilesWithinBounds) {
    test_support::TempDir dir;
    test_support::write_file(dir / "empty.png", "");
    test_support::write_file(dir / "one.png", "x");
    test_support::write_file(dir / "max.png", std::string(artwork::MAX_ARTWORK_BYTES, 'x'));
    test_support::write_file(dir / "over.png", std::string(artwork::MAX_ARTWORK_BYTES + 1, 'x'));
    fs::create_directory(dir / "folder.png");
    // The target gone.png is not created, so this link leads nowhere and must be unusable.
    fs::create_symlink(dir / "gone.png", dir / "broken.png");
    fs::create_symlink(dir / "one.png", dir / "link.png");
    struct Case {
        const char* name;
        bool usable;
    };
    const Case cases[] = {{"empty.png", false}, {"one.png", true},    {"max.png", true},
                          {"over.png", false},  {"folder.png", false}, {"broken.png", false},
                          {"missing.png", false}, {"link.png", true}};
    for (const auto& c : cases) {
        auto r = artwork::is_usable_cache_file((dir / c.name).string());
        EXPECT_EQ(r.has_value(), c.usable) << c.name;
    }
    // The answer is the normalised path: a link resolves to its target.
    EXPECT_EQ(*artwork::is_usable_cache_file((dir / "link.png").string()), fs::canonical(dir / "one.png").string());
}

TEST(ArtworkStagedFile, PublishesCompleteFileAndLeavesNothingWhenDropped) {
    test_support::TempDir dir;
    {
        // The inner block ends the staged file's life before the directory is listed, so cleanup
        // by its destructor is part of what is checked.
        auto staged = artwork::StagedFile::create(dir.path());
        ASSERT_TRUE(staged);
        const auto name = staged->path().filename().string();
        // Ten characters are the ".tmp" prefix and six more.
        EXPECT_EQ(name.size(), 10u);
        EXPECT_TRUE(name.starts_with(".tmp"));
        ASSERT_TRUE(staged->write_and_flush("abc"));
        ASSERT_TRUE(staged->publish(dir / "final.png"));
    }
    EXPECT_EQ(test_support::read_file(dir / "final.png"), "abc");
    {
        auto staged = artwork::StagedFile::create(dir.path());
        ASSERT_TRUE(staged);
        // Written but not published, so the destructor has a real file to remove.
        ASSERT_TRUE(staged->write_and_flush("never published"));
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // Comparing the whole listing shows both that the published name stayed and that neither
    // temporary name did.
    EXPECT_EQ(names, std::vector<std::string>{"final.png"});
}

TEST(ArtworkStagedFile, FailedPublishLeavesNoFile) {
    test_support::TempDir dir;
    {
        auto staged = artwork::StagedFile::create(dir.path());
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->write_and_flush("abc"));
        // The target's parent folder does not exist, so publishing fails and the staged file must
        // still be removed when the block ends.
        EXPECT_FALSE(staged->publish(dir / "no-such-folder" / "x.png"));
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ArtworkSipHash, MatchesReferenceValues) {
    // Reference values: SipHash-1-3 with a zero key, as computed by an independent implementation.
    struct Case {
        const char* name;
        std::string input;
        std::uint64_t hash;
    };
    std::string range64;
    // Built in a loop because the first byte is zero, which would end a literal.
    for (int i = 0; i < 64; ++i) range64 += static_cast<char>(i);
    // SipHash reads eight-byte words and puts the length into the last one. Seven bytes just fill
    // that last word, eight leave it with no input, and 64 bytes run through several full words.
    const Case cases[] = {
        {"one byte", "a", 0x407448d2b89b1813ULL},
        {"seven bytes", "abcdefg", 0x6db12aae9070f506ULL},
        {"eight bytes", "abcdefgh", 0x3f7b849c0b8e35eaULL},
        {"url", "https://example.com/cover.jpg", 0xa34faf8538109d14ULL},
        {"url with FF", "https://example.com/cover.jpg\xff", 0xa9ac96e0b8a64034ULL},
        {"bytes 0..63", range64, 0x75e05fd5bbc870c6ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(artwork::siphash13(c.input), c.hash) << c.name;
}

} // namespace
