/*
 * Exercises feed downloading by scripting an HTTP server on the loopback address, fetching its
 * URLs and checking both the parsed result and the requests that arrived. The request log
 * separates a failure that ended at once from one that was retried. Replies are registered with
 * on() before the fetch that needs them: a single reply is served repeatedly, a vector is played
 * in order, and a callable builds its reply from the request. Tests that use a server create their
 * own, so request counts start at zero. One test skips the network and hands constructed errors
 * straight to feed::classify_transfer_error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "feed/fetch.hpp"
#include "net/http.hpp"
#include "support/http_server.hpp"

namespace {

using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::ScriptedServer;

// A small playable feed whose enclosure is relative, so the base address shows; `padding`
// lengthens it with a comment.
std::string rss(std::size_t padding = 0) {
    // The accented letter is written as its two UTF-8 bytes. The space after it also ends the hex
    // escape, which would otherwise absorb any following hex digits.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Caf\xc3\xa9 Show</title>"
        "<item><title>First</title><guid>ep-1</guid>"
        "<enclosure url=\"ep1.mp3\" type=\"audio/mpeg\" length=\"10\"/></item>";
    // With zero padding the seven delimiter characters are left out too, so rss(0) is eight bytes
    // shorter than rss(1), not one.
    if (padding > 0) text += "<!--" + std::string(padding, 'x') + "-->";
    text += "</channel></rss>\n";
    return text;
}

// Builds a feed of exactly `size` bytes for probing the limit. `size` must be greater than the
// bare length: an equal value drops the comment and comes out seven bytes short, and a smaller one
// wraps around in unsigned arithmetic.
std::string rss_of_size(std::size_t size) {
    // Measured with one padding byte, then reduced by one, so the comment delimiters are counted.
    // If this gives B, a request for B + 5 becomes rss(5), which is B + 5 bytes long.
    std::size_t bare = rss(1).size() - 1;
    return rss(size - bare);
}

HttpReply feed_reply(std::string body) { return HttpReply::text(std::move(body), "application/rss+xml"); }

TEST(FetchFeed, FetchesParsesAndSendsTheUserAgent) {
    ScriptedServer server;
    server.on("/feeds/show.xml", feed_reply(rss()));
    // The surrounding spaces and the fragment are deliberate: the request line checked below shows
    // that neither reaches the server.
    auto feed = feed::fetch_feed("  " + server.url("/feeds/show.xml#top") + " ");
    ASSERT_TRUE(feed.has_value()) << feed.error().full();
    EXPECT_EQ(feed->title, "Caf\xc3\xa9 Show");
    ASSERT_EQ(feed->episodes.size(), 1u);
    // The relative ep1.mp3 replaces the last path segment of the feed address, giving
    // /feeds/ep1.mp3.
    EXPECT_EQ(feed->episodes[0].enclosure_url, server.url("/feeds/ep1.mp3"));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line(), "GET /feeds/show.xml HTTP/1.1");
    EXPECT_EQ(seen[0].header("user-agent"), "Orbelwick/0.2.3 (Linux)");
    EXPECT_EQ(seen[0].header("accept-encoding"), "gzip");
}

TEST(FetchFeed, FollowsRelativeRedirectsByHand) {
    ScriptedServer server;
    // Five hops, each Location relative to the address that sent it.
    server.on("/a/start", HttpReply::redirect(301, "hop2"));
    // Resolved against /a/hop2, the two dots climb out of /a, giving /b/c/hop3. The later hops
    // cover an absolute path with a query and an address that inherits only the scheme, which is
    // why that one has to spell out the server's port.
    server.on("/a/hop2", HttpReply::redirect(302, "../b/c/hop3"));
    server.on("/b/c/hop3", HttpReply::redirect(303, "/d/hop4?x=1"));
    server.on("/d/hop4", HttpReply::redirect(307, "//127.0.0.1:" + std::to_string(server.port()) + "/e/hop5"));
    server.on("/e/hop5", HttpReply::redirect(308, "../final/show.xml"));
    server.on("/final/show.xml", feed_reply(rss()));
    auto feed = feed::fetch_feed(server.url("/a/start"));
    ASSERT_TRUE(feed.has_value()) << feed.error().full();
    // Relative addresses inside the feed resolve against the address that finally answered.
    EXPECT_EQ(feed->episodes[0].enclosure_url, server.url("/final/ep1.mp3"));
    auto seen = server.requests();
    // Five redirect answers plus the feed itself. Index 3 is therefore the request for /d/hop4,
    // whose query must survive.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[3].target, "/d/hop4?x=1");
    for (const auto& r : seen) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("user-agent"), "Orbelwick/0.2.3 (Linux)");
    }

    // A sixth redirect answer fails, and is not retried.
    server.on("/final/show.xml", HttpReply::redirect(302, "/six"));
    server.on("/six", feed_reply(rss()));
    // The same chain now meets a redirect where the feed used to be, making it the sixth. The
    // target /six holds a valid feed, so only the hop limit can make this fail.
    auto six = feed::fetch_feed(server.url("/a/start"));
    ASSERT_FALSE(six.has_value());
    EXPECT_EQ(six.error().full(), "feed redirects more than five times");
    EXPECT_EQ(server.requests_for("/six").size(), 0u);
    // The log still holds the first fetch, so two requests for the start address mean one per
    // fetch; a retry would have made it three.
    EXPECT_EQ(server.requests_for("/a/start").size(), 2u);
}

TEST(FetchFeed, RefusesUnusableRedirects) {
    ScriptedServer server;
    server.on("/ftp", HttpReply::redirect(301, "ftp://127.0.0.1/feed.xml"));
    server.on("/credentials", HttpReply::redirect(302, "http://user:pw@127.0.0.1/feed.xml"));
    server.on("/none", HttpReply::status_only(302));
    // A Location with bytes outside ASCII is reported exactly like a missing one, as the table
    // below expects.
    server.on("/non-ascii", HttpReply::redirect(302, "/caf\xc3\xa9.xml"));
    server.on("/broken", HttpReply::redirect(307, "http://[::1/feed.xml"));
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"/ftp", "feed redirect target is not a usable http/https address: only HTTP and HTTPS feed/media URLs are "
                 "supported"},
        {"/credentials", "feed redirect target is not a usable http/https address: URLs with embedded credentials are "
                         "not supported"},
        {"/none", "redirect response has no Location header"},
        {"/non-ascii", "redirect response has no Location header"},
        {"/broken", "redirect Location is invalid: invalid IPv6 address: unclosed bracket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = feed::fetch_feed(server.url(c.path));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().full(), c.error);
        // A refused redirect is final: the address that sent it is asked once and not retried.
        EXPECT_EQ(server.requests_for(c.path).size(), 1u);
    }
}

TEST(FetchFeed, StatusFailures) {
    ScriptedServer server;
    server.on("/304", HttpReply::status_only(304));
    server.on("/404", [](const HttpRequest&) {
        HttpReply r = HttpReply::text("gone");
        r.status = 404;
        return r;
    });
    server.on("/305", HttpReply::status_only(305));
    server.on("/500", HttpReply::status_only(500));
    // The body breaks off on the first attempt, which is retryable, so the second request is made
    // and receives the 304. That gives a different message from a 304 on the first attempt.
    HttpReply reset = feed_reply(rss());
    reset.reset_after = 40;
    // A transfer that breaks off first and is then answered 304 hits the retry rule.
    server.on("/reset-then-304", std::vector<HttpReply>{reset, HttpReply::status_only(304)});
    struct Case {
        const char* path;
        const char* error;
        std::size_t requests;
    } cases[] = {
        {"/304", "feed request unexpectedly returned 304", 1},
        {"/404", "feed request failed with HTTP status 404", 1},
        {"/305", "feed request failed with HTTP status 305", 1},
        {"/500", "feed request failed with HTTP status 500", 1},
        {"/reset-then-304", "unconditional feed retry unexpectedly returned HTTP status 304", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = feed::fetch_feed(server.url(c.path));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().full(), c.error);
        // Status failures must not carry the transient marker, even in the last row, where the
        // first attempt did break off in transfer.
        EXPECT_FALSE(r.error().has<feed::TransientTransferError>());
        EXPECT_EQ(server.requests_for(c.path).size(), c.requests);
    }

    // The lower-level call treats 304 as success without a feed: the outer result holds a value
    // and the inner optional is empty. fetch_feed turns the same answer into the error checked
    // above.
    auto first = feed::fetch_and_parse(server.url("/304"));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->has_value());
}

TEST(FetchFeed, SizeLimit) {
    ScriptedServer server;
    // 10,485,760 bytes. The limit is inclusive: a body of exactly this size is accepted and one
    // byte more is refused.
    const std::size_t limit = 10 * 1024 * 1024;
    server.on("/exact", feed_reply(rss_of_size(limit)));
    HttpReply over = feed_reply(rss_of_size(limit + 1));
    over.close_delimited = true; // no declared length: the limit applies while reading
    server.on("/over", over);
    HttpReply declared = feed_reply(rss());
    declared.content_length = limit + 1; // refused from the head alone, before any body byte
    server.on("/declared", declared);

    auto exact = feed::fetch_feed(server.url("/exact"));
    ASSERT_TRUE(exact.has_value()) << exact.error().full();
    EXPECT_EQ(exact->title, "Caf\xc3\xa9 Show");

    for (const char* path : {"/over", "/declared"}) {
        SCOPED_TRACE(path);
        auto r = feed::fetch_feed(server.url(path));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().full(), "feed exceeds the 10 MiB maximum");
        // Exceeding the limit is not a broken transfer, so no second request follows.
        EXPECT_EQ(server.requests_for(path).size(), 1u);
    }
}

TEST(FetchFeed, RetriesBodiesThatBreakOff) {
    ScriptedServer server;
    HttpReply reset = feed_reply(rss(4000));
    reset.reset_after = 1000;
    HttpReply short_body = feed_reply(rss());
    // Promises 100 bytes more than are sent, so the client sees the body end early although the
    // XML it received is complete.
    short_body.content_length = short_body.body.size() + 100;
    server.on("/reset", reset);
    server.on("/short", short_body);
    server.on("/reset-once", std::vector<HttpReply>{reset, feed_reply(rss())});
    // Two failures followed by a good reply succeed on the third request, the last one allowed.
    server.on("/short-twice", std::vector<HttpReply>{short_body, short_body, feed_reply(rss())});

    struct Case {
        const char* path;
        const char* error; // nullptr: the last attempt succeeds
        std::size_t requests;
    } cases[] = {
        {"/reset", "read feed (10 MiB maximum): feed transfer failed after 3 attempt(s): io: connection reset", 3},
        {"/short", "read feed (10 MiB maximum): feed transfer failed after 3 attempt(s): response ended before "
                   "Content-Length",
         3},
        {"/reset-once", nullptr, 2},
        {"/short-twice", nullptr, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = feed::fetch_feed(server.url(c.path));
        // Checked ahead of the branch so that the request count is verified for successes and
        // failures alike.
        EXPECT_EQ(server.requests_for(c.path).size(), c.requests);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.has_value()) << r.error().full();
            EXPECT_EQ(r->episodes.size(), 1u);
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().full(), c.error);
        // The marker is looked up inside the error because the outer text adds its own context.
        // The client's original error stays reachable through `source`.
        const auto* transient = r.error().find<feed::TransientTransferError>();
        ASSERT_NE(transient, nullptr);
        EXPECT_EQ(transient->attempts, 3u);
        EXPECT_NE(transient->source.find<http::ClientError>(), nullptr);
    }
}

TEST(FetchFeed, UndecodableGzipFallsBackToIdentity) {
    ScriptedServer server;
    server.on("/feed", [](const HttpRequest& req) {
        HttpReply r = feed_reply(rss());
        // The reply depends on what the client offers: undecodable data until it asks for
        // identity, then the plain feed.
        if (req.header("accept-encoding") != "identity") {
            r.body = "\x1f\x8b not really gzip";
            r.headers.emplace_back("Content-Encoding", "gzip");
        }
        return r;
    });
    HttpReply good_gzip = feed_reply(test_support::gzip(rss()));
    good_gzip.headers.emplace_back("Content-Encoding", "gzip");
    server.on("/gzip", good_gzip);

    auto r = feed::fetch_feed(server.url("/feed"));
    ASSERT_TRUE(r.has_value()) << r.error().full();
    std::vector<std::string> offered;
    for (const auto& req : server.requests_for("/feed")) offered.push_back(req.header("accept-encoding").value_or(""));
    // A decoding failure is first retried with gzip still offered; only the third and last attempt
    // switches to identity.
    EXPECT_EQ(offered, (std::vector<std::string>{"gzip", "gzip", "identity"}));

    auto decoded = feed::fetch_feed(server.url("/gzip"));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
    EXPECT_EQ(server.requests_for("/gzip").size(), 1u);
}

TEST(FetchFeed, TextAndAddressFailures) {
    ScriptedServer server;
    server.on("/bom", feed_reply("\xef\xbb\xbf" + rss()));
    std::string bad = rss();
    // The byte 0xFF never occurs in valid UTF-8, so it also serves as a unique mark from which the
    // expected error offset is computed below.
    bad[bad.find("First")] = '\xff';
    server.on("/latin1", feed_reply(bad));
    server.on("/empty", feed_reply(""));
    server.on("/html", HttpReply::text("<html><body>nope</body></html>", "text/html"));

    auto bom = feed::fetch_feed(server.url("/bom"));
    ASSERT_TRUE(bom.has_value()) << bom.error().full();

    test_support::RefusingPort refusing;
    const std::string closed = refusing.url("/feed");
    // Owns its strings, unlike the tables in other tests, because addresses and one message are
    // assembled at run time and pointers into those temporaries would dangle.
    struct Case {
        std::string address;
        std::string error;
    } cases[] = {
        {server.url("/latin1"), "feed must be UTF-8: invalid UTF-8 at byte " + std::to_string(bad.find('\xff'))},
        {server.url("/html"), "expected an RSS or Atom podcast feed"},
        {"ftp://127.0.0.1/feed", "only HTTP and HTTPS feed/media URLs are supported"},
        {"not an address", "enter a complete HTTP or HTTPS URL: relative URL without a base"},
        {"http://me@127.0.0.1/feed", "URLs with embedded credentials are not supported"},
        {closed, "download podcast feed: connection failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto r = feed::fetch_feed(c.address);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().full(), c.error);
    }
    // An empty answer reaches the parser, which refuses it.
    auto empty = feed::fetch_feed(server.url("/empty"));
    ASSERT_FALSE(empty.has_value());
    // Content that arrives whole but cannot be used is not fetched again, whether the parser or
    // the UTF-8 check rejects it.
    EXPECT_EQ(server.requests_for("/empty").size(), 1u);
    EXPECT_EQ(server.requests_for("/latin1").size(), 1u);
}

} // namespace

namespace {

// Only reset, partial and decompression count as transient. The others, including timeout and io,
// must come back without the wrapper and with their text unchanged.
TEST(FetchFeed, ClassifiesTransferFailures) {
    struct Case {
        http::ClientError kind;
        bool transient;
    } cases[] = {
        {http::ClientError::reset, true},    {http::ClientError::partial, true},
        {http::ClientError::decompression, true}, {http::ClientError::timeout, false},
        {http::ClientError::protocol, false}, {http::ClientError::io, false},
        {http::ClientError::too_large, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Error failure = Error::with_cause(c.kind, "client failure");
        // The second argument is the attempt count, which should appear both in the marker and in
        // the message.
        Error classified = feed::classify_transfer_error(failure, 2);
        const auto* transient = classified.find<feed::TransientTransferError>();
        EXPECT_EQ(transient != nullptr, c.transient);
        if (c.transient) {
            EXPECT_EQ(transient->attempts, 2u);
            EXPECT_EQ(transient->source.full(), "client failure");
            EXPECT_EQ(classified.full(), "feed transfer failed after 2 attempt(s): client failure");
        } else {
            EXPECT_EQ(classified.full(), "client failure");
        }
    }
    // A failure without a client kind is not the client's and is left alone.
    EXPECT_FALSE(feed::classify_transfer_error(Error("other")).has<feed::TransientTransferError>());
}

TEST(FetchFeed, SeveralFetchesAtOnce) {
    // Refresh, preview and import fetch on their own threads at the same time.
    ScriptedServer server;
    server.on("/feed", feed_reply(rss(20000)));
    server.on("/moved", HttpReply::redirect(301, "feed"));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i) {
        // The index is captured by value because the loop changes it while threads run. Results go
        // into an atomic counter, since a fatal assertion here would only leave the lambda and not
        // the test.
        threads.emplace_back([&, i] {
            auto r = feed::fetch_feed(server.url(i % 2 == 0 ? "/feed" : "/moved"));
            if (r && r->episodes.size() == 1) ++ok;
        });
    }
    // Joining comes before the checks so that the counter and the request log are final, and
    // before the captured locals go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6);
    // Three threads fetch /feed directly with one request each, and three go through /moved with
    // two each: 3 + 6 = 9.
    EXPECT_EQ(server.requests().size(), 9u);
}

} // namespace
