/*
 * Drives net::get_following_redirects against a scripted local server and checks the final
 * address, body, media type or error message, and through the server's request log which addresses
 * were asked. Replies are registered before the fetch that needs them. A separate table covers
 * text::utf8_without_bom, which takes a string and needs no server.
 */
#include "net/document.hpp"

#include "support/http_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using test_support::HttpReply;
using test_support::ScriptedServer;

// The size cap handed to each fetch; bodies of exactly this size and of one byte more test both
// sides of it.
constexpr std::uint64_t mib = 1048576;

TEST(DocumentFetch, FollowsTenRedirectsAndRefusesTheEleventh) {
    struct Case {
        const char* name;
        int redirects;
        bool ok;
    };
    for (const Case c : {Case{"ten", 10, true}, Case{"eleven", 11, false}}) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        // Builds the chain /r0 to /r1 and so on, with 302 on even steps and 307 on odd ones, so
        // both statuses must be followed. The last address, /r10 or /r11, gets the real answer.
        for (int i = 0; i < c.redirects; ++i)
            server.on(fmt::format("/r{}", i), HttpReply::redirect(i % 2 ? 307 : 302, fmt::format("/r{}", i + 1)));
        server.on(fmt::format("/r{}", c.redirects), HttpReply::text("{}", "application/json"));
        auto doc = net::get_following_redirects(server.url("/r0"), mib, "chapters");
        if (c.ok) {
            ASSERT_TRUE(doc) << doc.error().full();
            EXPECT_EQ(doc->final_url, server.url("/r10"));
            EXPECT_EQ(doc->body, "{}");
        } else {
            ASSERT_FALSE(doc);
            EXPECT_EQ(doc.error().full(), "chapters redirects more than 10 times");
            EXPECT_TRUE(server.requests_for("/r11").empty()); // the eleventh target is never asked
            // The requests are /r0 to /r10: the first one and ten followed redirects. The redirect
            // that /r10 answers with is the eleventh and ends the fetch.
            EXPECT_EQ(server.requests().size(), 11u);
        }
    }
}

// "next.json" replaces only the last segment of /a/b/start, giving /a/b/next.json. The media type
// comes back in lower case and without its charset parameter.
TEST(DocumentFetch, RelativeLocationResolvesInTheSameFolder) {
    ScriptedServer server;
    server.on("/a/b/start", HttpReply::redirect(302, "next.json"));
    server.on("/a/b/next.json", HttpReply::text("x", "Application/JSON; charset=utf-8"));
    auto doc = net::get_following_redirects(server.url("/a/b/start"), mib, "chapters");
    ASSERT_TRUE(doc) << doc.error().full();
    EXPECT_EQ(doc->final_url, server.url("/a/b/next.json"));
    EXPECT_EQ(doc->media_type, "application/json");
    auto req = server.requests_for("/a/b/next.json");
    ASSERT_EQ(req.size(), 1u);
    // rfind with position 0 tests for a prefix, so the version is left open; a missing header
    // becomes "" and fails the check.
    EXPECT_EQ(req[0].header("user-agent").value_or("").rfind("Orbelwick/", 0), 0u);
}

TEST(DocumentFetch, Failures) {
    ScriptedServer server;
    server.on("/ftp", HttpReply::redirect(301, "ftp://example.com/x"));
    server.on("/nolocation", HttpReply::status_only(302));
    server.on("/304", HttpReply::status_only(304));
    // A 300 is not followed even though it carries a Location; /fine exists so that a request to
    // it would show up in the log.
    server.on("/300", HttpReply::redirect(300, "/fine"));
    server.on("/fine", HttpReply::text("fine"));
    HttpReply big = HttpReply::text("");
    // The body is empty, so only the declared length can cause the refusal, one byte above the
    // cap.
    big.content_length = mib + 1;
    big.no_reply = false;
    server.on("/declared-big", big);
    HttpReply exact = HttpReply::text(std::string(mib, 'a'));
    server.on("/exact", exact);
    HttpReply over = HttpReply::text(std::string(mib + 1, 'a'));
    // With no length declared, the excess shows only while the body is read, hence a different
    // message from the declared case.
    over.close_delimited = true;
    server.on("/over", over);
    HttpReply bad_length = HttpReply::text("body");
    bad_length.headers.push_back({"X-Unused", "1"});
    server.on("/bad-length", bad_length);

    struct Case {
        const char* name;
        std::string url;
        std::string error; // empty: succeeds
    };
    const Case cases[] = {
        {"ftp start", "ftp://example.com/x", "only HTTP and HTTPS feed/media URLs are supported"},
        {"ftp target", server.url("/ftp"), "chapters redirect target is not http/https"},
        {"no location", server.url("/nolocation"), "redirect response has no Location header"},
        {"304 not followed", server.url("/304"), "chapters request failed with HTTP status 304"},
        {"300 not followed", server.url("/300"), "chapters request failed with HTTP status 300"},
        {"404", server.url("/missing"), "chapters request failed with HTTP status 404"},
        {"declared over the cap", server.url("/declared-big"), "chapters exceeds 1 MiB"},
        {"exactly the cap", server.url("/exact"), ""},
        {"undeclared over the cap", server.url("/over"), "read chapters (1 MiB maximum)"},
        {"no server", "http://127.0.0.1:1/x", "download chapters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument names the document in the messages, as in "chapters exceeds 1 MiB".
        auto doc = net::get_following_redirects(c.url, mib, "chapters");
        if (c.error.empty()) {
            EXPECT_TRUE(doc) << doc.error().full();
        } else {
            ASSERT_FALSE(doc);
            // Compares message() alone, so further detail in full() does not affect the table;
            // full() is printed to help when a row fails.
            EXPECT_EQ(doc.error().message(), c.error) << doc.error().full();
        }
    }
    EXPECT_TRUE(server.requests_for("/fine").empty());
}

TEST(Utf8WithoutBom, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Only one leading mark is removed, so a second one stays as text. A byte that is not valid
    // UTF-8, such as FF, turns into U+FFFD, written EF BF BD.
    const Case cases[] = {
        {"bom then braces", "\xEF\xBB\xBF{}", "{}"},
        {"bom alone", "\xEF\xBB\xBF", ""},
        {"two boms keep one", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"lone FF", "\xFF", "\xEF\xBF\xBD"},
        {"plain", "abc", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::utf8_without_bom(c.in), c.out) << c.name;
}

} // namespace
