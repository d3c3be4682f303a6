// The threads that join an account, over real sockets and the local sync server: the loopback
// listener as a browser meets it (redirects, a wrong state, repeats after a success, a client
// that drips its request), its cancel and time limit, the pasted credentials, and the checks
// that keep a library untouched until the account has accepted the token.

#include "core/sync_client/sync_client.hpp"
#include "desktop/jobs/connect_jobs.hpp"
#include "fixtures.hpp"
#include "support/sync_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using account::DeviceCredentials;

namespace {

// A store that keeps tokens as plain files, as on a machine without a key store.
sync_client::FileTokenStore plain_tokens() {
    // The callback succeeds with an empty optional, so "there is no key" reaches the store as an
    // answer and not as a failed lookup.
    return sync_client::FileTokenStore(
        [](bool) -> Result<std::optional<std::array<std::uint8_t, 32>>> { return std::optional<std::array<std::uint8_t, 32>>(); });
}

// Redeems a sign-in code the way the account site would, giving the credentials it hands on.
DeviceCredentials credentials_for(test_support::SyncServer& server, const std::string& library) {
    // A code from the local server is redeemed once for each call, so two calls give two separate
    // sets of credentials. The address comes from the same server object that issued the code;
    // another server would not know it.
    json::Object body;
    body.set("code", server.issue_code(library));
    body.set("name", "test browser");
    auto reply = sync_client::request(sync_client::SyncClient(server.url()), "POST", "/v1/devices", std::nullopt,
                                      json::Value(std::move(body)));
    // Thrown because the ASSERT macros return without a value and so cannot be used in a function
    // that returns one. The exception ends the test that called.
    if (!reply) throw std::runtime_error(reply.error().message);
    return {*reply->find("device_id")->as_string(), *reply->find("token")->as_string()};
}

// Gives an open socket that the caller must close, or -1 when nothing accepts on that loopback
// port. Tests tell an open port from a closed one by this.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (at most `limit`).
std::string read_all(int fd, std::chrono::milliseconds limit = 5s) {
    // Waits in slices of 50 ms so that the deadline is looked at again even when the peer stays
    // silent. On a timeout the bytes gathered so far are returned, so a caller can get a partial
    // or empty answer.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed, which is the usual end of an answer; a negative value is a
        // socket error. Both end the reading.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// One request as a browser sends it; the whole answer.
std::string browse(std::uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    // A word that cannot be mistaken for an HTTP answer, and that differs from the empty string of
    // a connection which was accepted and closed without a reply. Tests compare against it to see
    // that the port is closed.
    if (fd < 0) return "refused";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = read_all(fd);
    ::close(fd);
    return reply;
}

// Gives the redirect target, or an empty string without the header, so that a comparison fails
// with a readable difference. The 10 is the length of "Location: ": with the header at 20 and its
// line end at 50, the result is the 20 characters from 30 on.
std::string location_of(const std::string& reply) {
    const auto at = reply.find("Location: ");
    if (at == std::string::npos) return "";
    return reply.substr(at + 10, reply.find("\r\n", at) - at - 10);
}

// One listener running on its own thread, with all it needs around it. The order of the members
// matters: they are destroyed last to first, and the future of std::async waits for its thread
// when destroyed. So the thread has ended before the token store, the library and the server it
// uses go away. Put result above them and the thread could outlive them.
struct Listening {
    test_support::SyncServer server;
    jobs_test::Library library;
    sync_client::FileTokenStore tokens = plain_tokens();
    std::string state = account::new_state();
    // The job holds a copy of this pointer, so a test can set the flag while the listener runs on
    // the other thread.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint16_t port = 0;
    std::future<worker::ConnectResult> result;

    // Binds the port on the calling thread and only then starts the job, so a test can connect as
    // soon as this returns, whether or not the thread has got to its first accept.
    void start(worker::CallbackLimits limits = {}) {
        auto listener = worker::listen_on_loopback();
        ASSERT_TRUE(listener) << listener.error().full();
        port = listener->port;
        worker::CallbackListenerJob job;
        job.state = state;
        job.reply = {"Test PC", "https://account.example"};
        job.database_path = library.path;
        job.server_address = server.url();
        job.device_name = "Test PC";
        // A plain pointer into this struct: it must stay valid until the job ends, which the
        // member order above sees to.
        job.tokens = &tokens;
        job.listener = std::make_shared<worker::LoopbackListener>(std::move(*listener));
        job.cancel = cancel;
        // An arbitrary number that must come back unchanged in the result.
        job.attempt = 7;
        job.limits = limits;
        // The async policy is needed. With the default one the job might be deferred until get(),
        // and a request sent before that would wait for an answer nobody gives. The lambda is
        // mutable so that the job can be moved out of it.
        result = std::async(std::launch::async, [job = std::move(job)]() mutable { return worker::callback_listener(std::move(job)); });
    }

    // Sends the redirect a browser would follow back from the account site. The token and device
    // ID are percent-encoded; the state goes in as given, so a test can pass a wrong one.
    std::string callback(const DeviceCredentials& c, const std::string& with_state) {
        return browse(port, "GET /callback?token=" + account::percent_encode(c.token) + "&state=" + with_state +
                                "&device_id=" + account::percent_encode(c.device_id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
};

} // namespace

TEST(CallbackListener, ConnectsWithTheCallbackAndAnswersRepeatsAsUsed) {
    Listening l;
    // A short late window, because the end of this test waits for the port to close.
    l.start({.late_window = 2s});
    const DeviceCredentials creds = credentials_for(l.server, l.server.default_library());

    // The stray request and the wrong state come before the real callback on purpose: each gets
    // its redirect, and the listener must still be waiting afterwards.
    EXPECT_EQ(location_of(browse(l.port, "GET /favicon.ico HTTP/1.1\r\n\r\n")),
              "https://account.example/connect/failed?reason=invalid_request");
    EXPECT_EQ(location_of(l.callback(creds, std::string(64, '0'))),
              "https://account.example/connect/failed?reason=state_mismatch")
        << "a wrong state does not end the wait";
    const std::string reply = l.callback(creds, l.state);
    EXPECT_EQ(location_of(reply), "https://account.example/connected?device=Test%20PC&kind=desktop");
    // The redirect goes to the account site, so the state must not travel along in it.
    EXPECT_EQ(reply.find(l.state), std::string::npos);

    // The result is ready while the late window is still running: the repeat further down is sent
    // after this and still gets an answer.
    auto result = l.result.get();
    EXPECT_TRUE(result.connected()) << result.failure->full();
    EXPECT_EQ(result.source, worker::ConnectSource::Browser);
    EXPECT_EQ(result.attempt, 7u);
    auto token = l.tokens.load_device_token(l.library.path);
    // Two questions in one: whether the store could be read, and whether it holds a token for this
    // library.
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(**token, creds.token);

    EXPECT_EQ(location_of(l.callback(creds, l.state)), "https://account.example/connect/failed?reason=already_used");
    // Looked at until it closes, well before the 30 s a listener stays by default.
    const auto given_up = std::chrono::steady_clock::now() + 20s;
    std::string late = browse(l.port, "GET / HTTP/1.1\r\n\r\n");
    // Requests inside the late window are still answered, so the loop asks again until the first
    // refusal.
    while (late != "refused" && std::chrono::steady_clock::now() < given_up) {
        std::this_thread::sleep_for(50ms);
        late = browse(l.port, "GET / HTTP/1.1\r\n\r\n");
    }
    EXPECT_EQ(late, "refused") << "the port closes after the late window";
}

TEST(CallbackListener, ASlowClientCannotHoldTheListenerPastCancel) {
    Listening l;
    // The cancel below comes after about 150 ms, well inside this limit, so the dripping client
    // still holds its connection when the flag is set.
    l.start({.connection = 400ms});
    const int dripping = connect_to(l.port);
    ASSERT_GE(dripping, 0);
    // A byte now and then, never a whole line.
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        while (!stop) {
            (void)::send(dripping, "G", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(150ms);
    l.cancel->store(true);
    // Bounded, since get() alone would wait for as long as the listener is held.
    ASSERT_EQ(l.result.wait_for(5s), std::future_status::ready) << "the listener is still held";
    auto result = l.result.get();
    ASSERT_FALSE(result.connected());
    EXPECT_EQ(result.failure->message(), "Cancelled.");
    stop = true;
    drip.join();
    ::close(dripping);
}

TEST(CallbackListener, ADripIsCutAtTheConnectionLimitAndTheWaitGoesOn) {
    Listening l;
    l.start({.connection = 300ms});
    const int dripping = connect_to(l.port);
    ASSERT_GE(dripping, 0);
    // Sends "GET /GET /GET /" within about 60 ms and then nothing, so no line is ever finished and
    // only the 300 ms limit can end the connection.
    for (int i = 0; i < 3; ++i) {
        (void)::send(dripping, "GET /", 5, MSG_NOSIGNAL);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(location_of(read_all(dripping, 3s)), "https://account.example/connect/failed?reason=invalid_request");
    ::close(dripping);
    // An over-long head is refused as well, and the listener still serves the real callback.
    EXPECT_EQ(location_of(browse(l.port, "GET /callback?" + std::string(40000, 'a') + " HTTP/1.1\r\n\r\n")),
              "https://account.example/connect/failed?reason=invalid_request");
    const DeviceCredentials creds = credentials_for(l.server, l.server.default_library());
    EXPECT_EQ(location_of(l.callback(creds, l.state)), "https://account.example/connected?device=Test%20PC&kind=desktop");
    EXPECT_TRUE(l.result.get().connected());
}

TEST(CallbackListener, GivesUpAfterItsWait) {
    Listening l;
    l.start({.wait = 200ms});
    auto result = l.result.get();
    ASSERT_FALSE(result.connected());
    // The text is fixed: it speaks of 10 minutes although this wait was set to 200 ms.
    EXPECT_EQ(result.failure->full(), "No answer from the browser within 10 minutes.");
    // The late window belongs to a success. After giving up, the port is closed by the time the
    // result is there.
    EXPECT_EQ(browse(l.port, "GET / HTTP/1.1\r\n\r\n"), "refused");
}

TEST(CallbackListener, ATokenTheAccountRefusesWritesNothing) {
    Listening l;
    l.start();
    const DeviceCredentials forged{"dev-999", "not-a-token"};
    EXPECT_EQ(location_of(l.callback(forged, l.state)), "https://account.example/connected?device=Test%20PC&kind=desktop")
        << "the browser has its answer before the account is asked";
    auto result = l.result.get();
    ASSERT_FALSE(result.connected());
    EXPECT_EQ(result.failure->full(), "The sync server did not accept this device. Turn on sync again, or copy the "
                                      "device ID and token from your account page again.");
    // Reading the store must succeed and find nothing; a read error would not show that the token
    // was left out.
    auto token = l.tokens.load_device_token(l.library.path);
    ASSERT_TRUE(token);
    EXPECT_FALSE(*token) << "no token was written";
    EXPECT_EQ(l.library.count("SELECT COUNT(*) FROM sync_meta WHERE key = 'device_id'"), 0);
}

// All the calls share one library, one token store and one set of credentials, so the success at
// the end also shows that the failures before it left nothing in the way.
TEST(FinishConnection, Failures) {
    test_support::SyncServer server;
    jobs_test::Library library;
    auto tokens = plain_tokens();
    const DeviceCredentials creds = credentials_for(server, server.default_library());

    auto refused = worker::finish_connection("http://sync.example.com", creds, library.path, "pc", tokens);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "refusing a plain http:// server address except on loopback");

    // Nothing listens on port 9 of this machine.
    auto unreachable = worker::finish_connection("http://127.0.0.1:9", creds, library.path, "pc", tokens);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().full(), "Could not reach the sync server. Check your connection and try again.");

    // This reply is a success in HTTP terms, but its only library is not the default one. It
    // serves one request; the call after it sees the server's real list again.
    server.fail_next("/v1/libraries",
                     test_support::HttpReply::text(R"({"libraries":[{"id":"x","name":"X","is_default":false}]})",
                                                   "application/json"));
    auto no_default = worker::finish_connection(server.url(), creds, library.path, "pc", tokens);
    ASSERT_FALSE(no_default);
    EXPECT_EQ(no_default.error().full(), "the account has no default listening library");
    auto token = tokens.load_device_token(library.path);
    ASSERT_TRUE(token);
    EXPECT_FALSE(*token);

    ASSERT_TRUE(worker::finish_connection(server.url(), creds, library.path, "pc", tokens));
    auto status = sync_client::status(library.store, tokens, library.path);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->has_token);
    EXPECT_EQ(status->device_id, creds.device_id);
    EXPECT_EQ(status->library_id, server.default_library());
}

// The job runs on this thread, so its result is already in the channel when start_pasted_token
// returns and try_recv needs no waiting. The second try_recv finds the channel empty, which proves
// there was exactly one result.
TEST(PastedToken, SendsOneResultOfItsOwnSource) {
    test_support::SyncServer server;
    jobs_test::Library library;
    auto tokens = plain_tokens();
    worker::PastedTokenJob job{credentials_for(server, server.default_library()), server.url(), library.path, "pc", &tokens};
    auto [tx, rx] = base::make_channel<worker::ConnectResult>();
    ASSERT_TRUE(worker::start_pasted_token(jobs_test::run_in_place, tx, job));
    auto result = rx.try_recv();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->connected());
    EXPECT_EQ(result->source, worker::ConnectSource::Pasted);
    EXPECT_FALSE(rx.try_recv());
}
