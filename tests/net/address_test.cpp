/*
 * Runs tables of addresses through feed::validate_url and feed::normalize_url and compares the
 * exact address or the exact error text that comes back. Validation cleans up one address or
 * refuses it, and normalisation also removes trailing slashes so that two spellings of one feed
 * compare equal. The rows share no state; each call stands alone.
 */
#include <gtest/gtest.h>

#include "net/address.hpp"

namespace {

// The path keeps its case while scheme and host are lowered, so /Feed survives from
// PODS.Example.COM/Feed. Outer white space includes the ideographic space U+3000, and a port goes
// only when it is the scheme's default: 80 is dropped for http, 8080 stays.
TEST(Address, ValidateUrl) {
    struct Case {
        const char* name;
        const char* input;
        const char* result; // or the error chain
        bool ok;
    } cases[] = {
        {"white space", " \u3000\thttps://h.test/feed.xml\n ", "https://h.test/feed.xml", true},
        {"fragment dropped", "https://h.test/feed?x=1#part", "https://h.test/feed?x=1", true},
        {"lower case", "HTTPS://PODS.Example.COM/Feed", "https://pods.example.com/Feed", true},
        {"path added", "http://h.test", "http://h.test/", true},
        {"default port", "http://h.test:80/a", "http://h.test/a", true},
        {"other port", "http://h.test:8080/a", "http://h.test:8080/a", true},
        {"idna", "https://bücher.example/", "https://xn--bcher-kva.example/", true},
        {"dot segments", "http://h.test/a/./b/../c", "http://h.test/a/c", true},
        {"ftp", "ftp://h.test/feed", "only HTTP and HTTPS feed/media URLs are supported", false},
        {"mailto", "mailto:a@h.test", "only HTTP and HTTPS feed/media URLs are supported", false},
        {"file", "file:///etc/passwd", "only HTTP and HTTPS feed/media URLs are supported", false},
        {"word", "podcast", "enter a complete HTTP or HTTPS URL: relative URL without a base", false},
        {"empty", "   ", "enter a complete HTTP or HTTPS URL: relative URL without a base", false},
        {"bad port", "http://h.test:99999/", "enter a complete HTTP or HTTPS URL: invalid port: out of range", false},
        {"user", "https://user@h.test/", "URLs with embedded credentials are not supported", false},
        {"user and password", "https://user:pw@h.test/", "URLs with embedded credentials are not supported", false},
        {"password only", "https://:pw@h.test/", "URLs with embedded credentials are not supported", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ASSERT checks below leave the whole test on failure, so rows after a failing one do
        // not run; the trace names the row.
        auto r = feed::validate_url(c.input);
        if (c.ok) {
            ASSERT_TRUE(r.has_value()) << r.error().full();
            EXPECT_EQ(*r, c.result);
        } else {
            ASSERT_FALSE(r.has_value()) << *r;
            EXPECT_EQ(r.error().full(), c.result);
        }
    }
}

TEST(Address, NormalizeUrl) {
    struct Case {
        const char* name;
        const char* input;
        const char* result;
    } cases[] = {
        {"trailing slash", "https://h.test/feed/", "https://h.test/feed"},
        {"many slashes", "https://h.test/feed///", "https://h.test/feed"},
        {"double slash root", "https://h.test//", "https://h.test/"},
        {"root", "https://h.test/", "https://h.test/"},
        {"no path", "https://h.test", "https://h.test/"},
        {"query kept", "https://h.test/rss/?id=4#x", "https://h.test/rss?id=4"},
        {"host case", "https://H.Test/feed/", "https://h.test/feed"},
        {"inner slashes kept", "https://h.test/a//b/", "https://h.test/a//b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = feed::normalize_url(c.input);
        ASSERT_TRUE(r.has_value()) << r.error().full();
        EXPECT_EQ(*r, c.result);
    }
    EXPECT_EQ(*feed::normalize_url("https://h.test/feed"), *feed::normalize_url("HTTPS://H.TEST/feed/"));
    auto refused = feed::normalize_url("ftp://h.test/");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().full(), "only HTTP and HTTPS feed/media URLs are supported");
}

// The whole string is compared, so a change of version has to be made here too.
TEST(Address, UserAgent) { EXPECT_EQ(feed::user_agent(), "Orbelwick/0.2.3 (Linux)"); }

} // namespace
