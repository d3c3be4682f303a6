/*
 * Checks URL parsing, editing and the percent and form encoders, comparing whole serialised
 * addresses rather than single parts. The table tests give each row its own trace name, so a
 * failing row can be told from its neighbours. A row that parses when it should not, or the
 * reverse, ends its test through an ASSERT, and the rows after it do not run. The setter test is
 * one chain in which each step edits the URL left by the step before, so its order matters.
 */
#include <gtest/gtest.h>

#include "net/url.hpp"

namespace {

TEST(Url, ResolvesReferencesAgainstABase) {
    // The reference forms that redirects and feed attributes carry.
    struct Case {
        const char* name;
        const char* base;
        const char* input;
        const char* href;
    } cases[] = {
        {"file name", "http://h.test/a/b/feed.xml", "other.xml", "http://h.test/a/b/other.xml"},
        {"parent", "http://h.test/a/b/feed.xml", "../up.xml", "http://h.test/a/up.xml"},
        {"above root", "http://h.test/a/feed.xml", "../../../x", "http://h.test/x"},
        {"absolute path", "http://h.test/a/b/feed.xml", "/root.xml?x=1", "http://h.test/root.xml?x=1"},
        {"scheme relative", "https://h.test/a", "//cdn.test/img.png", "https://cdn.test/img.png"},
        {"absolute", "https://h.test/a", "HTTP://Other.Test:80/Z", "http://other.test/Z"},
        {"query only", "http://h.test/a/b?old", "?new", "http://h.test/a/b?new"},
        {"fragment only", "http://h.test/a/b?q", "#top", "http://h.test/a/b?q#top"},
        {"empty", "http://h.test/a/b?q#f", "", "http://h.test/a/b?q"},
        {"backslashes", "http://h.test/a/", "..\\c\\d", "http://h.test/c/d"},
        {"keeps port", "http://h.test:8080/a/b", "c", "http://h.test:8080/a/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = url::parse(c.base);
        ASSERT_TRUE(base.has_value());
        auto r = url::parse(c.input, &*base);
        ASSERT_TRUE(r.has_value()) << r.error().full();
        EXPECT_EQ(r->href(), c.href);
    }
}

TEST(Url, RefusesWithAReason) {
    struct Case {
        const char* name;
        const char* input;
        const char* reason;
    } cases[] = {
        {"no scheme", "example.com/feed", "relative URL without a base"},
        {"port out of range", "http://h.test:65536/", "invalid port: out of range"},
        {"port letters", "http://h.test:8o/", "invalid port"},
        {"empty host", "http:///", "missing host"},
        {"forbidden host", "http://a<b/", "host contains a forbidden character"},
        {"ipv4 range", "http://1.2.3.256/", "invalid IPv4 address: part out of range"},
        {"ipv6", "http://[1::2::3]/", "invalid IPv6 address: more than one compression"},
        {"idna", "http://xn--a.test/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = url::parse(c.input);
        // The message reads r->href() only when the assertion fails, which is just when r holds a
        // URL.
        ASSERT_FALSE(r.has_value()) << r->href();
        EXPECT_EQ(r.error().full(), c.reason);
    }
}

TEST(Url, Setters) {
    auto u = *url::parse("https://h.test/a/b/?q=1#frag");
    // The setter resolves dot segments: ".." takes "x y" away and leaves "/z", while the query and
    // fragment stay.
    u.set_path("/x y/../z");
    EXPECT_EQ(u.href(), "https://h.test/z?q=1#frag");
    u.set_query("a b=c");
    EXPECT_EQ(u.href(), "https://h.test/z?a%20b=c#frag");
    // A lone "?" leaves a query that is present but empty, so the mark stays in the address; the
    // empty string below removes the query altogether.
    u.set_query("?");
    EXPECT_EQ(u.href(), "https://h.test/z?#frag");
    u.set_query("");
    u.clear_fragment();
    EXPECT_EQ(u.href(), "https://h.test/z");
    u.set_path("");
    EXPECT_EQ(u.href(), "https://h.test/");

    auto opaque = *url::parse("mailto:someone@h.test");
    opaque.set_path("/other");
    EXPECT_EQ(opaque.href(), "mailto:someone@h.test");
}

TEST(Url, Encoders) {
    // "%zz" has no hex digits and "%4" is cut short, so both stay as plain text.
    EXPECT_EQ(url::percent_decode("a%20b%2fc%zz%4"), "a b/c%zz%4");
    EXPECT_EQ(url::form_encode("rock & roll/ä~"), "rock+%26+roll%2F%C3%A4%7E");
    EXPECT_EQ(url::form_encode({{"term", "a b"}, {"media", "podcast"}}), "term=a+b&media=podcast");
}

TEST(Url, IllFormedUtf8ReadsAsReplacementCharacter) {
    // 0xFF can start no UTF-8 sequence and 0xC3 lacks its second byte. Each becomes U+FFFD, whose
    // bytes EF BF BD are then percent-encoded.
    auto r = url::parse("http://h.test/\xff?\xc3");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->href(), "http://h.test/%EF%BF%BD?%EF%BF%BD");
}

} // namespace
