/*
 * Checks the rules for continuing a partial download: which validator may be sent, whether a
 * partial answer fits what is already held, and how the stored record is written, read and
 * discarded. The record is a small JSON file beside the part, and content that cannot be accepted
 * comes back as no record rather than as an error. The table tests loop over named cases and print
 * the name on failure. Error texts are compared in full, so rewording a message in the code under
 * test breaks these tests.
 */
#include "core/downloads/resume.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using resume::Metadata;

// An answer passes when its Content-Range parses, lies within bounds, starts at the held byte
// count and agrees with the response length, the stored total and the validators. Length, stored
// total and validators may be absent, and an absent one is not a mismatch. Success yields the
// total taken from Content-Range.
TEST(ResumeRange, CheckOfAResumedAnswer) {
    const Metadata stored{"https://h.example/a.mp3", "\"v1\"", "Tue, 15 Nov 1994 08:12:31 GMT", 200};
    const Metadata same{"https://h.example/a.mp3", "\"v1\"", "Tue, 15 Nov 1994 08:12:31 GMT", std::nullopt};
    struct Case {
        const char* name;
        std::uint64_t held;
        const char* range;
        std::optional<std::uint64_t> length;
        Metadata stored;
        Metadata answer;
        std::optional<std::uint64_t> total; // none: fails with `error`
        const char* error;
    };
    // With no validators and no stored total, these cases can fail just on the range text itself
    // or on the held count.
    const Metadata bare{"u", std::nullopt, std::nullopt, std::nullopt};
    // Both ends of a range are inclusive: 100-199 is 199 - 100 + 1 = 100 bytes, so a length of 99
    // is inconsistent, and with a total of 10 the last valid end is 9. The size bound is inclusive
    // too: 2147483648 passes and 2147483649 fails. Number errors keep the parser's own wording,
    // and a leading plus sign counts as part of a number while a blank does not.
    const Case cases[] = {
        {"consistent", 100, "bytes 100-199/200", 100, stored, same, 200, nullptr},
        {"no length", 100, "bytes 100-199/200", std::nullopt, stored, same, 200, nullptr},
        {"length off by one", 100, "bytes 100-199/200", 99, stored, same, std::nullopt,
         "server returned an inconsistent resume range"},
        {"start is not what is held", 50, "bytes 100-199/200", 100, stored, same, std::nullopt,
         "server returned an inconsistent resume range"},
        {"total changed", 100, "bytes 100-299/300", std::nullopt, stored, same, std::nullopt,
         "server returned an inconsistent resume range"},
        {"unknown total", 100, "bytes 100-199/*", std::nullopt, stored, same, std::nullopt,
         "invalid digit found in string"},
        {"empty start", 0, "bytes -199/200", std::nullopt, bare, bare, std::nullopt,
         "cannot parse integer from empty string"},
        {"plus sign accepted", 0, "bytes +0-+0/+1", std::nullopt, bare, bare, 1, nullptr},
        {"blank inside", 0, "bytes 0 -0/1", std::nullopt, bare, bare, std::nullopt, "invalid digit found in string"},
        {"huge", 0, "bytes 0-0/99999999999999999999", std::nullopt, bare, bare, std::nullopt,
         "number too large to fit in target type"},
        {"one past 2 GiB", 0, "bytes 0-0/2147483649", std::nullopt, bare, bare, std::nullopt,
         "invalid Content-Range bounds or size"},
        {"exactly 2 GiB", 0, "bytes 0-0/2147483648", std::nullopt, bare, bare, 2147483648ULL, nullptr},
        {"other unit", 0, "items 0-0/1", std::nullopt, bare, bare, std::nullopt, "invalid Content-Range unit"},
        {"upper-case unit", 0, "Bytes 0-0/1", std::nullopt, bare, bare, std::nullopt, "invalid Content-Range unit"},
        {"too short", 0, "bytes", std::nullopt, bare, bare, std::nullopt, "invalid Content-Range unit"},
        {"no slash", 0, "bytes 0-1", std::nullopt, bare, bare, std::nullopt, "invalid Content-Range"},
        {"no dash", 0, "bytes 0/1", std::nullopt, bare, bare, std::nullopt, "invalid Content-Range bounds"},
        {"end before start", 5, "bytes 5-4/10", std::nullopt, bare, bare, std::nullopt,
         "invalid Content-Range bounds or size"},
        {"end at total", 5, "bytes 5-10/10", std::nullopt, bare, bare, std::nullopt,
         "invalid Content-Range bounds or size"},
        {"etag changed", 100, "bytes 100-199/200", 100, stored,
         Metadata{"u", "\"v2\"", std::nullopt, std::nullopt}, std::nullopt, "media validator changed during resume"},
        {"last-modified changed", 100, "bytes 100-199/200", 100, stored,
         Metadata{"u", std::nullopt, "Wed, 16 Nov 1994 08:12:31 GMT", std::nullopt}, std::nullopt,
         "media validator changed during resume"},
        {"answer without validators", 100, "bytes 100-199/200", 100, stored, bare, 200, nullptr},
    };
    for (const auto& c : cases) {
        auto r = resume::check_partial_response(c.held, c.stored, c.range, c.length, c.answer);
        if (c.total) {
            // This must stop the test on failure, because the next line dereferences the result.
            // The streamed error is evaluated just when the assertion fails, so a successful
            // result is not asked for its error.
            ASSERT_TRUE(r) << c.name << ": " << r.error().full();
            EXPECT_EQ(*r, *c.total) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().full(), c.error) << c.name;
        }
    }
}

// A strong ETag wins over the date. Without one, Last-Modified is used if it parses as a
// mail-style date, and otherwise there is no validator and so nothing to resume with.
TEST(ResumeValidator, StrongETagElseRfc2822LastModified) {
    struct Case {
        const char* name;
        std::optional<std::string> etag;
        std::optional<std::string> last_modified;
        std::optional<std::string> expected;
    };
    const std::string date = "Tue, 15 Nov 1994 08:12:31 GMT";
    // A strong ETag needs an opening and a separate closing quote, so two quotes with nothing
    // between them count and one lone quote does not. The date is checked against the calendar,
    // which rules out 31 November, but is returned exactly as received, since the server compares
    // it with its own text.
    const Case cases[] = {
        {"strong etag", "\"abc\"", date, "\"abc\""},
        {"empty strong etag", "\"\"", std::nullopt, "\"\""},
        {"weak etag falls back", "W/\"abc\"", date, date},
        {"unquoted etag falls back", "abc", date, date},
        {"single quote char", "\"", std::nullopt, std::nullopt},
        {"date without weekday", std::nullopt, "15 Nov 1994 08:12:31 +0100", "15 Nov 1994 08:12:31 +0100"},
        {"date without seconds", std::nullopt, "Tue, 15 Nov 1994 08:12 EST", "Tue, 15 Nov 1994 08:12 EST"},
        {"iso date is not rfc 2822", std::nullopt, "1994-11-15T08:12:31Z", std::nullopt},
        {"no such day", std::nullopt, "Tue, 31 Nov 1994 08:12:31 GMT", std::nullopt},
        {"garbage", std::nullopt, "yesterday", std::nullopt},
        {"weak etag and no date", "W/\"abc\"", std::nullopt, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Metadata m{"u", c.etag, c.last_modified, std::nullopt};
        EXPECT_EQ(m.if_range_validator(), c.expected) << c.name;
    }
}

// Fixes the exact bytes on disk: key order, no blanks, and escaping of quotes and backslashes. The
// etag holds a backslash, which must be doubled in the file and single again after reading.
TEST(ResumeMetadata, CompactJsonRoundTrip) {
    test_support::TempDir dir;
    const auto path = dir / ".x.mp3.resume.json";
    const Metadata full{"https://h.example/a \"b\".mp3", "\"e\\1\"", "Tue, 15 Nov 1994 08:12:31 GMT", 12345};
    ASSERT_TRUE(resume::write_metadata(path, full));
    EXPECT_EQ(test_support::read_file(path),
              R"({"url":"https://h.example/a \"b\".mp3","etag":"\"e\\1\"","last_modified":"Tue, 15 Nov 1994 08:12:31 GMT","total":12345})");
    // The record is written under a temporary name first, and a successful write must not leave
    // that file behind.
    EXPECT_FALSE(fs::exists(dir / ".x.mp3.resume.tmp"));
    EXPECT_EQ(resume::read_metadata(path), full);

    const Metadata bare{"u", std::nullopt, std::nullopt, std::nullopt};
    // Writing to the same path again replaces the longer record completely; leftover bytes would
    // fail the exact comparison below.
    ASSERT_TRUE(resume::write_metadata(path, bare));
    // Absent fields are written as null rather than left out.
    EXPECT_EQ(test_support::read_file(path), R"({"url":"u","etag":null,"last_modified":null,"total":null})");
    EXPECT_EQ(resume::read_metadata(path), bare);
    EXPECT_EQ(resume::read_metadata(dir / "missing.json"), std::nullopt);
}

// Beyond the syntax, url must be present as a string, a key must not repeat, and total must be a
// non-negative whole number or null. A record that breaks a rule is dropped as a whole, not read
// in part.
TEST(ResumeMetadata, ReadsOnlyOneWellFormedObject) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Metadata> expected;
    };
    // The opening text takes 18 bytes and the closing two, so the object ends at byte 70020, past
    // the 65536-byte bound.
    std::string padded = R"({"url":"u","pad":")" + std::string(70000, 'x') + R"("})";
    // The object is 11 bytes long, so the blanks bring the text to exactly 65536 bytes, the
    // largest size that must still be read.
    std::string spaced = R"({"url":"u"})" + std::string(65536 - 11, ' ');
    const Case cases[] = {
        {"minimal", R"({"url":"u"})", Metadata{"u", std::nullopt, std::nullopt, std::nullopt}},
        {"blanks around", " \n{ \"url\" : \"u\" , \"total\" : 7 }\n ", Metadata{"u", std::nullopt, std::nullopt, 7}},
        {"unknown key skipped", R"({"url":"u","extra":{"a":[1,2]},"etag":"\"x\""})",
         Metadata{"u", "\"x\"", std::nullopt, std::nullopt}},
        {"null total", R"({"url":"u","total":null})", Metadata{"u", std::nullopt, std::nullopt, std::nullopt}},
        {"no url", R"({"etag":"\"x\""})", std::nullopt},
        {"null url", R"({"url":null})", std::nullopt},
        {"trailing text", R"({"url":"u"}x)", std::nullopt},
        {"two objects", R"({"url":"u"}{"url":"u"})", std::nullopt},
        {"duplicate key", R"({"url":"u","url":"v"})", std::nullopt},
        {"negative total", R"({"url":"u","total":-1})", std::nullopt},
        {"fractional total", R"({"url":"u","total":1.5})", std::nullopt},
        {"total as text", R"({"url":"u","total":"5"})", std::nullopt},
        {"array", R"([{"url":"u"}])", std::nullopt},
        {"empty", "", std::nullopt},
        {"object ends past 64 KiB", padded, std::nullopt},
        {"blanks up to 64 KiB", spaced, Metadata{"u", std::nullopt, std::nullopt, std::nullopt}},
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        // The same file is overwritten for each case, so a case does not depend on the ones before
        // it.
        test_support::write_file(dir / "m.json", c.text);
        EXPECT_EQ(resume::read_metadata(dir / "m.json"), c.expected) << c.name;
    }
}

// Discarding gives up the resume state, while a finished file and the lock, which may be held at
// that moment, have to survive.
TEST(ResumeDiscard, RemovesPartAndMetadataOnly) {
    test_support::TempDir dir;
    auto paths = downloads::download_paths(dir.path(), "x", "https://h.example/x.mp3");
    ASSERT_TRUE(paths);
    // Runs before any of the files exist, so a missing part or record must count as success.
    EXPECT_TRUE(resume::discard_partial_files(*paths)) << "nothing to delete is fine";
    for (const auto& p : {paths->final_path, paths->part_path, paths->metadata_path, paths->lock_path})
        test_support::write_file(p, "x");
    ASSERT_TRUE(resume::discard_partial_files(*paths));
    EXPECT_TRUE(fs::exists(paths->final_path));
    EXPECT_TRUE(fs::exists(paths->lock_path));
    EXPECT_FALSE(fs::exists(paths->part_path));
    EXPECT_FALSE(fs::exists(paths->metadata_path));
    // The name is a dot, the id, the extension from the address and a fixed suffix; a change here
    // would orphan records already on disk.
    EXPECT_EQ(paths->metadata_path.filename().string(), ".x.mp3.resume.json");
}

} // namespace
