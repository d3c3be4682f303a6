/*
 * Exercises the HTTP client, http::get and http::perform, against a scripted local server, looking
 * both at the response or error returned and at the requests the server recorded. An answer of any
 * tested status counts as a success, and so does a transfer stopped by a callback; errors carry an
 * http::ClientError kind, which callers can look up apart from the text. Several tests reuse one
 * Request for consecutive transfers, so settings made for an earlier step still hold in later ones
 * unless they are reset.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "net/http.hpp"
#include "net/url.hpp"
#include "support/held_answers.hpp"
#include "support/http_server.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HttpReply;
using test_support::ScriptedServer;

TEST(Http, GetReturnsStatusHeadersAndBody) {
    ScriptedServer server;
    HttpReply reply = HttpReply::text("hello", "text/plain");
    reply.status = 201;
    // The two names differ only in case. Both values must come back separately and in the order
    // sent, under the lower-case name.
    reply.headers.emplace_back("X-Twice", "one");
    reply.headers.emplace_back("x-twice", "two");
    server.on("/a", reply);

    // X-Empty checks that a header with an empty value is sent as such and not left out; the
    // server has to see it with the value "".
    auto r = http::get(server.url("/a?q=1"), {{"User-Agent", "Test/1"}, {"X-Empty", ""}});
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->effective_url, server.url("/a?q=1"));
    EXPECT_EQ(r->header("content-type"), "text/plain");
    EXPECT_EQ(r->content_length(), 5u);
    std::vector<std::string> twice;
    for (const auto& h : r->headers) {
        if (h.name == "x-twice") twice.push_back(h.value);
    }
    EXPECT_EQ(twice, (std::vector<std::string>{"one", "two"}));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line(), "GET /a?q=1 HTTP/1.1");
    EXPECT_EQ(seen[0].header("user-agent"), "Test/1");
    EXPECT_EQ(seen[0].header("x-empty"), "");
    // Compression is not offered unless the request asks for it, because a body is decoded only
    // when accept_encoding was set.
    EXPECT_FALSE(seen[0].header("accept-encoding").has_value());
}

// Redirects are not followed by default: the 302 comes back with its Location and the target is
// not asked. A 404 is likewise a value, so callers must look at the status themselves.
TEST(Http, NonSuccessAndRedirectsAreAnswers) {
    ScriptedServer server;
    server.on("/moved", HttpReply::redirect(302, "/elsewhere"));
    auto moved = http::get(server.url("/moved"));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->header("location"), "/elsewhere");
    EXPECT_EQ(server.requests_for("/elsewhere").size(), 0u);

    auto missing = http::get(server.url("/nothing"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);
}

TEST(Http, FollowModeChecksEveryTarget) {
    ScriptedServer server;
    // The relative target resolves against /start to /next, which then redirects by absolute path
    // to /dir/last: two redirects in all.
    server.on("/start", HttpReply::redirect(301, "next"));
    server.on("/next", HttpReply::redirect(307, "/dir/last"));
    server.on("/dir/last", HttpReply::text("done"));
    server.on("/loop", HttpReply::redirect(302, "/loop"));
    server.on("/ftp", HttpReply::redirect(302, "ftp://127.0.0.1/x"));

    http::Request req;
    req.url = server.url("/start");
    req.redirects = http::Redirects::follow;
    std::vector<long> heads;
    // Collects the status of each head passed to the callback; the 301 and 307 on the way must not
    // reach it.
    req.on_head = [&](const http::Response& head) {
        heads.push_back(head.status);
        return true;
    };
    auto r = http::perform(req);
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(r->body, "done");
    EXPECT_EQ(heads, std::vector<long>{200}); // only the final answer is shown to the caller
    // The request is used again below, where heads are no longer of interest.
    req.on_head = nullptr;
    EXPECT_EQ(r->redirects, 2u);
    EXPECT_EQ(r->effective_url, server.url("/dir/last"));

    req.url = server.url("/loop");
    // The limit counts followed redirects, not requests: the first request and three more make
    // four, and the redirect in the fourth answer is refused.
    req.max_redirects = 3;
    auto loop = http::perform(req);
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error().full(), "more than 3 redirects");
    EXPECT_EQ(*loop.error().find<http::ClientError>(), http::ClientError::redirect);
    EXPECT_EQ(server.requests_for("/loop").size(), 4u);

    req.url = server.url("/ftp");
    auto ftp = http::perform(req);
    ASSERT_FALSE(ftp.has_value());
    // The target is checked before it is used, with a text of its own; an ftp address given as the
    // starting URL fails as "unsupported protocol: ftp" instead.
    EXPECT_EQ(ftp.error().full(),
              "redirect target is not usable: only HTTP and HTTPS feed/media URLs are supported");
}

TEST(Http, PostSendsBodyAndSeeOtherTurnsIntoGet) {
    ScriptedServer server;
    server.on("/submit", HttpReply::redirect(303, "/result"));
    server.on("/result", HttpReply::text("ok"));
    server.on("/echo", [](const test_support::HttpRequest& req) { return HttpReply::text(req.method + ":" + req.body); });

    http::Request req;
    req.method = "POST";
    req.url = server.url("/echo");
    req.body = R"({"a":1})";
    req.headers.push_back({"Content-Type", "application/json"});
    auto echo = http::perform(req);
    ASSERT_TRUE(echo.has_value()) << echo.error().full();
    EXPECT_EQ(echo->body, R"(POST:{"a":1})");
    EXPECT_EQ(server.requests_for("/echo")[0].header("content-type"), "application/json");

    // Method, body and headers are still those of the echo request, so this is a POST that meets a
    // 303. The follow-up must switch to GET and drop the body.
    req.url = server.url("/submit");
    req.redirects = http::Redirects::follow;
    auto r = http::perform(req);
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(r->body, "ok");
    auto result = server.requests_for("/result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].method, "GET");
    EXPECT_EQ(result[0].body, "");
}

// The server sends gzip bytes whatever the client offered. Decoding therefore depends on
// accept_encoding in the request and not on the reply's Content-Encoding alone.
TEST(Http, DecodesGzipOnlyWhenOffered) {
    ScriptedServer server;
    HttpReply reply = HttpReply::text(test_support::gzip("compressed text"));
    reply.headers.emplace_back("Content-Encoding", "gzip");
    server.on("/z", reply);

    http::Request req;
    req.url = server.url("/z");
    req.accept_encoding = "gzip";
    auto r = http::perform(req);
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(r->body, "compressed text");
    EXPECT_EQ(server.requests()[0].header("accept-encoding"), "gzip");

    // Without the offer the body is handed over as it came, still compressed.
    req.accept_encoding.clear();
    auto raw = http::perform(req);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->body, test_support::gzip("compressed text"));
}

TEST(Http, CallbacksStreamAndStop) {
    ScriptedServer server;
    HttpReply big = HttpReply::text(std::string(300000, 'x'));
    // Sent in pieces of 10000 bytes, so the callback can stop the transfer well before all 300000
    // have arrived.
    big.chunk_size = 10000;
    server.on("/big", big);

    http::Request req;
    req.url = server.url("/big");
    std::size_t received = 0;
    // Returning false ends the transfer. The size of a piece is not fixed, so the checks below
    // take a range: at least the 50000 that trigger the stop, but less than the whole.
    req.on_body = [&](std::string_view piece) {
        received += piece.size();
        return received < 50000;
    };
    auto r = http::perform(req);
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_TRUE(r->stopped);
    // Pieces handed to on_body are not collected in the response as well.
    EXPECT_TRUE(r->body.empty());
    EXPECT_GE(received, 50000u);
    EXPECT_LT(received, 300000u);

    http::Request head_only;
    head_only.url = server.url("/big");
    // Returns false for the 200, which stops before the body is stored. Status and declared length
    // are already known from the head at that point.
    head_only.on_head = [](const http::Response& response) { return response.status != 200; };
    auto h = http::perform(head_only);
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(h->stopped);
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(h->content_length(), 300000u);
    EXPECT_TRUE(h->body.empty());
}

// Each route or address provokes one kind of failure. The table checks the kind, the text, and
// whether the error is marked HeadReceived, which tells a server that had begun to answer from one
// that had not.
TEST(Http, FailuresCarryTheirKind) {
    ScriptedServer server;
    HttpReply reset = HttpReply::text(std::string(1400, 'r'));
    // The connection breaks after 500 of 1400 bytes; the full body would fit the 1500-byte cap, so
    // the cap cannot be what ends it.
    reset.reset_after = 500;
    server.on("/reset", reset);
    HttpReply short_body = HttpReply::text("only this");
    // Promises 1200 bytes but sends 9. The promise stays below the cap, so the failure is the
    // early end and not the size.
    short_body.content_length = 1200;
    server.on("/short", short_body);
    HttpReply slow_head = HttpReply::text("late");
    // Far beyond the 400 ms allowed for time-out rows, so the limit runs out before any head
    // arrives.
    slow_head.head_delay = 2000ms;
    server.on("/slow-head", slow_head);
    HttpReply slow_body = HttpReply::text(std::string(10, 's'));
    // Ten single bytes 100 ms apart take about a second. Data keeps arriving, so it is the limit
    // on the total time that ends this one, after the head.
    slow_body.chunk_size = 1;
    slow_body.chunk_delay = 100ms;
    server.on("/slow-body", slow_body);
    HttpReply declared_big = HttpReply::text(std::string(2000, 'b'));
    server.on("/declared-big", declared_big);
    // Same 2000 bytes as the declared case but with no length given, so the cap has to be noticed
    // while reading; both must report the same text.
    HttpReply undeclared_big = declared_big;
    undeclared_big.close_delimited = true;
    server.on("/undeclared-big", undeclared_big);
    HttpReply broken_gzip = HttpReply::text("this is not gzip at all");
    broken_gzip.headers.emplace_back("Content-Encoding", "gzip");
    server.on("/broken-gzip", broken_gzip);
    HttpReply silent;
    silent.no_reply = true;
    server.on("/silent", silent);

    // Lives outside the loop so that it still exists when the "refused" row runs.
    test_support::RefusingPort refusing;
    const std::string closed_port_url = refusing.url("/");

    struct Case {
        const char* name;
        std::string url;
        http::ClientError kind;
        // Null where only the start of the message is fixed; the loop then checks the "tls: " or
        // gzip prefix chosen by the kind.
        const char* text;
        bool head_received;
    } cases[] = {
        {"reset", server.url("/reset"), http::ClientError::reset, "io: connection reset", true},
        {"short body", server.url("/short"), http::ClientError::partial, "response ended before Content-Length", true},
        {"slow head", server.url("/slow-head"), http::ClientError::timeout, "timeout: waiting for the response", false},
        {"slow body", server.url("/slow-body"), http::ClientError::timeout, "timeout: receiving the body", true},
        {"declared too large", server.url("/declared-big"), http::ClientError::too_large,
         "response body exceeds 1500 bytes", true},
        {"too large", server.url("/undeclared-big"), http::ClientError::too_large, "response body exceeds 1500 bytes",
         true},
        {"broken gzip", server.url("/broken-gzip"), http::ClientError::decompression, nullptr, true},
        {"no answer", server.url("/silent"), http::ClientError::empty_reply, "io: empty reply from server", false},
        {"refused", closed_port_url, http::ClientError::connect, "connection failed", false},
        {"tls to a plain server", "https://127.0.0.1:" + std::to_string(server.port()) + "/x", http::ClientError::tls,
         nullptr, false},
        {"ftp", "ftp://127.0.0.1/x", http::ClientError::refused_protocol, "unsupported protocol: ftp", false},
        {"not a url", "no address", http::ClientError::bad_url, "invalid URL: relative URL without a base", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request req;
        req.url = c.url;
        // Only the two slow replies are meant to run out of time; a loaded machine must not
        // turn any other case into a time-out.
        req.total_timeout = c.kind == http::ClientError::timeout ? 400ms : 10000ms;
        req.max_body = 1500;
        // Offered in all rows because the broken gzip row needs it: without the offer its body
        // would be returned raw and the transfer would succeed.
        req.accept_encoding = "gzip";
        auto r = http::perform(req);
        ASSERT_FALSE(r.has_value()) << r->status;
        const auto* kind = r.error().find<http::ClientError>();
        // Must be an ASSERT, since the pointer is dereferenced next.
        ASSERT_NE(kind, nullptr) << r.error().full();
        EXPECT_EQ(*kind, c.kind) << r.error().full();
        if (c.text != nullptr) {
            EXPECT_EQ(r.error().full(), c.text);
        } else if (c.kind == http::ClientError::tls) {
            EXPECT_TRUE(r.error().full().starts_with("tls: ")) << r.error().full();
        } else {
            EXPECT_TRUE(r.error().full().starts_with("gzip decompression failed: ")) << r.error().full();
        }
        EXPECT_EQ(r.error().has<http::HeadReceived>(), c.head_received) << r.error().full();
    }
}

// A cancel ends a transfer wherever it is, also one whose server has not said a word yet, and
// a transfer asked for once the flag is set does not start.
TEST(Http, ACancelEndsATransferTheServerHoldsBack) {
    ScriptedServer server;
    // Keeps the answer to /held back until release(), so that transfer can end in time only
    // through the cancel.
    test_support::HeldAnswers held;
    HttpReply big = HttpReply::text(std::string(64 * 1024, 'x'));
    big.chunk_size = 1024;
    big.chunk_delay = 50ms;
    server.on("/held", held.handler(HttpReply::text("late")));
    server.on("/slow-body", big);
    for (const char* path : {"/held", "/slow-body"}) {
        SCOPED_TRACE(path);
        std::atomic<bool> cancel{false};
        std::promise<void> body_begun;
        // set_value may be called only once on a promise and throws the second time, while on_body
        // runs for each piece; the flag lets only the first piece through.
        bool begun = false;
        http::Request request{.url = server.url(path)};
        request.cancel = &cancel;
        request.on_body = [&](std::string_view) {
            if (!begun) body_begun.set_value();
            begun = true;
            return true;
        };
        // Declared after the flag, promise and request it uses. If an ASSERT leaves the loop
        // early, the future is destroyed first, and its destructor waits for the thread, so those
        // objects outlive the transfer.
        auto transfer = std::async(std::launch::async, [&] { return http::perform(request); });
        // Cancelling is held off until the transfer is known to be under way: for /held once the
        // server has the request, for /slow-body once the first piece has come in.
        if (std::string_view(path) == "/held") {
            ASSERT_TRUE(held.wait_held(1, 10s));
        } else {
            ASSERT_EQ(body_begun.get_future().wait_for(10s), std::future_status::ready);
        }
        cancel = true;
        // Generous: the held server answers only once released below; the slow body would
        // take three seconds and end in a success.
        ASSERT_EQ(transfer.wait_for(10s), std::future_status::ready) << "the transfer waited for the server";
        auto r = transfer.get();
        ASSERT_FALSE(r);
        // An error without a kind falls back to io, so the comparison fails instead of
        // dereferencing null.
        EXPECT_EQ(r.error().find<http::ClientError>() ? *r.error().find<http::ClientError>() : http::ClientError::io,
                  http::ClientError::cancelled);
        EXPECT_EQ(r.error().full(), "transfer cancelled");
    }
    // The answer is still held, so the /held transfer cannot have ended by receiving it.
    EXPECT_EQ(held.held(), 1u);
    // Taken after both transfers, so that one more request from the already cancelled transfer
    // below would show in the count.
    const auto before = server.requests().size();
    std::atomic<bool> cancelled{true};
    http::Request again{.url = server.url("/slow-body")};
    again.cancel = &cancelled;
    auto r = http::perform(again);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "transfer cancelled");
    EXPECT_EQ(server.requests().size(), before) << "no request is sent";
    held.release();
}

TEST(Http, SendsTheSerialisedAddressUnchanged) {
    // Characters that the URL rules leave unescaped must reach the server as they are.
    ScriptedServer server;
    // Registered without the query, which takes no part in choosing the route.
    server.on("/a[b]|c!$&'()*+,;=:@", HttpReply::text("odd"));
    auto address = url::parse(server.url("/a[b]|c!$&'()*+,;=:@?x=[1]|'`{} y"));
    ASSERT_TRUE(address.has_value());
    // In the query of an http address the apostrophe and the space are escaped, to %27 and %20,
    // while brackets, bar, backtick and braces stay. In the path the apostrophe stays too.
    EXPECT_EQ(address->search(), "?x=[1]|%27`{}%20y");
    auto r = http::get(address->href());
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(r->body, "odd");
    // Compares the request target as the server received it, so any escaping or unescaping added
    // by the client on the way would show.
    EXPECT_EQ(server.requests()[0].target, address->pathname() + address->search());
}

} // namespace
