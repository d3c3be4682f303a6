/*
 * Checks which addresses ui::open_url accepts and what it does with them. With
 * ORBELWICK_OPEN_URL_LOG set, addresses are written to that file and the scheme is not checked;
 * without it, a refused scheme comes back as an error.
 */
#include "support/temp_dir.hpp"
#include "ui/open_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(OpenUrl, OnlyWebAndMailAddressesReachTheSystem) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme is matched without regard to case, and something must follow it: "https:" and
    // "mailto:" alone are refused.
    std::vector<Case> cases = {
        {"https://example.org/show", true}, {"HTTP://example.org", true}, {"mailto:someone@example.org", true},
        {"file:///etc/passwd", false},      {"javascript:alert(1)", false}, {"--help", false},
        {"https:", false},                  {"mailto:", false},           {"ftp://example.org", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::url_may_be_opened(c.url), c.allowed) << c.url;
}

TEST(OpenUrl, LogFileTakesEveryAddressInstead) {
    test_support::TempDir dir;
    auto log = dir / "opened.txt";
    ::setenv("ORBELWICK_OPEN_URL_LOG", log.c_str(), 1);
    EXPECT_TRUE(ui::open_url("https://example.org/a").has_value());
    EXPECT_TRUE(ui::open_url("file:///not/checked/when/logging").has_value());
    EXPECT_TRUE(ui::open_url("https://example.org/b\nforged").has_value());
    ::unsetenv("ORBELWICK_OPEN_URL_LOG");
    // The line feed inside the third address is written as a space, so one address stays one line
    // in the log.
    EXPECT_EQ(test_support::read_file(log),
              "https://example.org/a\nfile:///not/checked/when/logging\nhttps://example.org/b forged\n");
}

TEST(OpenUrl, RefusedSchemeIsAnError) {
    ::unsetenv("ORBELWICK_OPEN_URL_LOG");
    // The variable is cleared first, since with logging on this same kind of address would be
    // accepted.
    auto r = ui::open_url("file:///etc/passwd");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "only http, https and mailto addresses can be opened");
}

} // namespace
