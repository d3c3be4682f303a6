/*
 * Runs artwork::download_artwork against a scripted local server and compares the outcome with
 * tables of expected sizes, content types and error texts. Replies are registered by path first,
 * then each row fetches one path, so a failure can be traced to the row's name. Two limits are
 * kept apart: the length a server declares and the number of bytes it really sends. The last test
 * starts no server, because its address is refused for its scheme.
 */
#include "core/artwork/download.hpp"
#include "fixtures.hpp"
#include "net/address.hpp"
#include "net/http.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::HttpReply;
using test_support::ScriptedServer;

TEST(ArtworkDownload, BodyHeadersAndCaps) {
    ScriptedServer server;
    const std::string png = artwork_fixtures::make_image(artwork::ArtworkFormat::Png, 4, 4);
    auto reply = [](std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpReply r;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    };
    HttpReply declared_big = reply("x");
    // The body is one byte while the declared length is one above the cap, so a refusal can only
    // come from the header and not from counting received bytes.
    declared_big.content_length = artwork::MAX_ARTWORK_BYTES + 1;
    HttpReply declared_max = reply(std::string(artwork::MAX_ARTWORK_BYTES, 'x'));
    HttpReply over_body = reply(std::string(artwork::MAX_ARTWORK_BYTES + 1, 'x'));
    // With the body ended by closing the connection, the excess has to be found while reading.
    // That is why this row expects the "read artwork" error and not the "exceeds 5 MiB" one.
    over_body.close_delimited = true;
    HttpReply letters_length = reply("abc");
    letters_length.close_delimited = true;
    letters_length.headers = {{"Content-Length", "abc"}};
    // The control byte makes the header value unreadable. The row expects the picture to arrive
    // whole with no content type, so a bad type alone does not fail a download.
    HttpReply binary_type = reply(png, {{"Content-Type", "image/png\x01"}});
    server.on("/a.png", reply(png, {{"Content-Type", "image/png; q=1"}}));
    server.on("/big", declared_big);
    server.on("/max", declared_max);
    server.on("/over", over_body);
    server.on("/letters", letters_length);
    server.on("/empty", reply(""));
    server.on("/binary-type", binary_type);
    server.on("/missing", HttpReply::status_only(404));
    server.on("/moved", HttpReply::redirect(301, "/a.png"));
    server.on("/to-file", HttpReply::redirect(302, "file:///etc/hosts"));

    struct Case {
        const char* name;
        std::string path;
        std::optional<std::size_t> size; // none: fails with `error`
        std::optional<std::string> content_type;
        const char* error;
    };
    const Case cases[] = {
        {"png", "/a.png", png.size(), "image/png; q=1", nullptr},
        {"redirected", "/moved", png.size(), "image/png; q=1", nullptr},
        {"exactly 5 MiB", "/max", artwork::MAX_ARTWORK_BYTES, std::nullopt, nullptr},
        {"empty body", "/empty", 0, std::nullopt, nullptr},
        {"unreadable content type", "/binary-type", png.size(), std::nullopt, nullptr},
        {"declared too large", "/big", std::nullopt, std::nullopt, "artwork exceeds 5 MiB"},
        {"body too large", "/over", std::nullopt, std::nullopt, "read artwork (5 MiB maximum)"},
        {"not found", "/missing", std::nullopt, std::nullopt, "download artwork"},
        {"redirect off http", "/to-file", std::nullopt, std::nullopt, "download artwork"},
    };
    for (const auto& c : cases) {
        auto r = artwork::download_artwork(server.url(c.path));
        if (c.size) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().full();
            EXPECT_EQ(r->bytes.size(), *c.size) << c.name;
            EXPECT_EQ(r->content_type, c.content_type) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name << ": " << r.error().full();
        }
    }
    auto reqs = server.requests_for("/a.png");
    // Stops the test here if nothing was recorded, since the next lines index the first element.
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].header("accept"), "image/png, image/jpeg, image/webp");
    EXPECT_EQ(reqs[0].header("user-agent"), feed::user_agent());
    // One request for a refused download means that the refusal is not retried.
    EXPECT_TRUE(server.requests_for("/big").size() == 1);
}

TEST(ArtworkDownload, ContentLengthForms) {
    // Declared lengths are read with an optional plus sign; other texts are ignored and only
    // the body cap applies.
    struct Case {
        const char* name;
        std::string length;
        bool refused;
    };
    // 5 x 1024 x 1024 is 5242880, so the first two rows sit on the cap and one byte above it.
    const Case cases[] = {
        {"plus at the cap", "+5242880", false},
        {"plus above", "+5242881", true},
        {"negative ignored", "-1", false},
        {"sign alone ignored", "+", false},
        {"too large for 64 bits ignored", "99999999999999999999999", false},
    };
    for (const auto& c : cases) {
        // A fresh server for each row lets them all use the same path with a different header.
        ScriptedServer server;
        HttpReply r;
        r.body = "xyz";
        r.close_delimited = true;
        r.headers = {{"Content-Length", c.length}};
        server.on("/a", r);
        // The client may reject an invalid length itself; only our verdict on valid ones matters.
        auto got = artwork::download_artwork(server.url("/a"));
        if (c.refused) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().full(), "artwork exceeds 5 MiB") << c.name;
        } else if (!got) {
            // Success needs no check here. A failure is accepted too, for example because three
            // bytes fall short of the declared 5242880, as long as it is not the size refusal.
            EXPECT_NE(got.error().full(), "artwork exceeds 5 MiB") << c.name;
        }
    }
}

TEST(ArtworkDownload, InvalidAddressSendsNothing) {
    auto r = artwork::download_artwork("ftp://127.0.0.1/a.png");
    ASSERT_FALSE(r);
    // Comparing full() and not message() also proves that no further cause, such as a connection
    // error, is attached.
    EXPECT_EQ(r.error().full(), "only HTTP and HTTPS feed/media URLs are supported");
}

} // namespace
