/*
 * Compares feed::plain_http_address, a quick path that may decline to answer, with
 * feed::validate_url, the complete check. Each row says whether the quick path should answer; when
 * it does, both results must be equal. Declining is no verdict on the address: the row with port
 * 443 is well formed and still goes to the full rule.
 */
#include "feed/plain_link.hpp"

#include <gtest/gtest.h>

#include "net/address.hpp"

namespace {

// The shortcut must never disagree with the full rule: whenever it answers, its answer is
// what validate_url gives.
void expect_agrees(std::string_view text, bool expect_shortcut) {
    auto plain = feed::plain_http_address(text);
    EXPECT_EQ(plain.has_value(), expect_shortcut) << text;
    // With no answer there is nothing to compare, and reading *plain would be undefined.
    if (!plain) return;
    auto full = feed::validate_url(text);
    ASSERT_TRUE(full) << text << ": " << full.error().full();
    EXPECT_EQ(*plain, *full) << text;
}

// Near pairs mark the edges. An apostrophe passes in a path but not in a query, %20 passes but the
// encoded dots of %2e%2E do not, and port 8443 passes while the default ports are declined. Digits
// are fine in an inner label such as c9, but a numeric last label, as in e.123, is declined
// because URL parsers may read such a host as an IPv4 address.
TEST(PlainLink, AgreesWithTheFullRule) {
    struct Case {
        const char* text;
        bool shortcut;
    } cases[] = {
        {"https://cdn.example.com/show/ep1.mp3", true},
        {"http://example.com", true},
        {"http://example.com?x=1", true},
        {"https://e.com/a?x=1&y=2#frag", true},
        {"https://e.com:8443/a", true},
        {"https://a-b.c9.example/x_y~z!$&'()*+,;=:@%20", true},
        {"https://e.com//double//slash/", true},
        {"https://e.com/a?q=/?:@!$&()*+,;=", true},
        {"https://e.com:443/a", false},
        {"http://e.com:80/a", false},
        {"https://e.com:0443/a", false},
        {"https://e.com:/a", false},
        {"https://E.com/a", false},
        {"HTTPS://e.com/a", false},
        {"https://u:p@e.com/a", false},
        {"https://e.com/a/../b", false},
        {"https://e.com/a/./b", false},
        {"https://e.com/a/%2e%2E/b", false},
        {"https://e.com/a b", false},
        {" https://e.com/a", false},
        {"https://e.com/a\t", false},
        {"https://e.com/caf\xC3\xA9", false},
        {"https://e.com/a\\b", false},
        {"https://e.com/a{b}", false},
        {"https://e.com/a^b", false},
        {"https://e.com/?a'b", false},
        {"https://e.com/?a\"b", false},
        {"https://192.168.0.1/a", false},
        {"https://0x7f.1/a", false},
        {"https://e.123/a", false},
        {"https://xn--caf-dma.com/", false},
        {"https://-e.com/", false},
        {"https://ab--c.com/", false},
        {"https://e.com./", false},
        {"https://e..com/", false},
        {"https://[::1]/", false},
        {"https:///e.com", false},
        {"https:e.com/a", false},
        {"ftp://e.com/a", false},
        {"//e.com/a", false},
        {"/a/b", false},
        {"", false},
        {"https://e.com/a#b c", false},
    };
    for (const auto& c : cases) expect_agrees(c.text, c.shortcut);
}

} // namespace
