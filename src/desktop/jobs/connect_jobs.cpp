/*
 * Joins this device to a sync account, starting from a browser callback or from pasted
 * credentials. For the browser, listen_on_loopback opens the port first; callback_listener then
 * accepts connections in turn and hands each to serve_callback, which reads the request head, has
 * it judged against the expected state and replies. The first credentials end that loop: the
 * listener moves to a thread running late_callbacks, while finish_connection enrols the library.
 * Pasted credentials go straight to finish_connection. The cancel flag is read between short
 * waits, so setting it from another thread ends the sign-in without closing the socket.
 */
#include "desktop/jobs/connect_jobs.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/store.hpp"
#include "core/sync_client/sync_client.hpp"
#include "core/sync_client/sync_pairing.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace worker {

namespace {

using Clock = std::chrono::steady_clock;

// Gives poll a timeout between 0 and `step`. A passed deadline must become 0, because poll takes a
// negative timeout as "wait forever". With a step of 50, 200 ms left gives 50 and 30.9 ms left
// gives 30, as the cast drops the fraction.
int millis_until(Clock::time_point deadline, std::chrono::milliseconds step) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min(left, step).count());
}

// Decides from the address the kernel reports for the other end, not from anything the peer sends.
// A failed lookup or another address family counts as not loopback.
bool loopback_peer(int connection) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

// Writes the whole reply before the deadline; failures are dropped.
void write_reply(int connection, const account::ReplyContext& reply, account::CallbackOutcome outcome,
                 Clock::time_point deadline) {
    const std::string text = account::reply_text(reply, outcome);
    std::size_t sent = 0;
    while (sent < text.size()) {
        pollfd p{connection, POLLOUT, 0};
        // A wait that runs out gives 0 and ends the reply, so a peer that takes no bytes for a
        // second loses the rest even when the deadline is further off.
        const int ready = ::poll(&p, 1, millis_until(deadline, std::chrono::milliseconds(1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process. MSG_DONTWAIT keeps the thread from blocking past the deadline. The call may
        // take just a part, so `sent` moves on by what was taken.
        const ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
    (void)::shutdown(connection, SHUT_WR);
}

// Failed stands for a cancel, a timeout, a socket error and a head the reader did not find
// complete; the caller treats them alike except that a cancel gets no reply.
enum class ReadEnd { Head, Failed };

// Reads the request head before the deadline, a look at `cancel` between waits.
ReadEnd read_head(int connection, account::RequestHeadReader& head, Clock::time_point deadline,
                  const std::atomic<bool>* cancel) {
    using Status = account::RequestHeadReader::Status;
    char buffer[4096];
    while (head.status() == Status::NeedMore) {
        if (cancel && cancel->load()) return ReadEnd::Failed;
        if (Clock::now() >= deadline) return ReadEnd::Failed;
        pollfd p{connection, POLLIN, 0};
        // The 50 ms step bounds how long a set cancel flag can go unseen while the peer is silent.
        const int ready = ::poll(&p, 1, millis_until(deadline, std::chrono::milliseconds(50)));
        if (ready < 0 && errno != EINTR) return ReadEnd::Failed;
        // A timeout and an interrupted wait both go back to the top, where cancel and deadline are
        // checked again.
        if (ready <= 0) continue;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return ReadEnd::Failed;
        }
        // Zero bytes means the peer has closed its sending side. The reader is told that no more
        // will come, and the loop has to be left here, since another recv would just return 0
        // again.
        if (n == 0) {
            head.finish();
            break;
        }
        head.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return head.status() == Status::Complete ? ReadEnd::Head : ReadEnd::Failed;
}

// Stamps the failure with the job's attempt number, so the result can be matched to the sign-in it
// belongs to.
ConnectResult browser_failure(const CallbackListenerJob& job, std::string text) {
    return ConnectResult{Error(std::move(text)), ConnectSource::Browser, job.attempt};
}

// The closure keeps the listener alive through the shared pointer until the thread runs, then
// moves the socket into late_callbacks, which closes it on return.
void start_late_window(std::shared_ptr<LoopbackListener> listener, const account::ReplyContext& reply,
                       const CallbackLimits& limits) {
    Job job;
    job.run = [listener, reply, limits] { late_callbacks(std::move(*listener), reply, limits); };
    // Without a thread the port simply closes with the last holder of the listener.
    (void)spawn_thread(std::move(job));
}

} // namespace

Result<void> finish_connection(std::string_view server_address, const account::DeviceCredentials& credentials,
                               const std::filesystem::path& database_path, std::string_view device_name,
                               sync_client::DeviceTokenStore& tokens) {
    (void)device_name;
    // The checked form of the address is used from here on, for the listing as well as the
    // enrolment.
    const std::string address = TRY(sync_client::validate_server_address(server_address));
    auto listed = sync_client::list_libraries(address, credentials.token);
    if (!listed) {
        const std::string chain = listed.error().full();
        std::fprintf(stderr, "Turn on sync: %s\n", chain.c_str());
        // The listing error is sorted by its text: "(Network)" anywhere in the chain means the
        // server was not reached, and other errors are put down to the credentials. Changing that
        // marker where the errors are made would silently change the message shown here. The full
        // chain goes to stderr.
        if (chain.find("(Network)") != std::string::npos)
            return base::fail("Could not reach the sync server. Check your connection and try again.");
        return base::fail("The sync server did not accept this device. Turn on sync again, or copy the device ID "
                          "and token from your account page again.");
    }
    // Points into `listed`, which therefore has to outlive the enrolment below.
    const sync_client::ServerLibrary* chosen = nullptr;
    for (const auto& library : *listed) {
        if (library.is_default) {
            chosen = &library;
            break;
        }
    }
    if (!chosen) return base::fail("the account has no default listening library");
    // The library is opened after the network listing, so a refused token or an account without a
    // default library leaves it untouched. The same held store serves the enrolment and the check
    // after it.
    auto held = TRY(libraries::open_held_store(database_path));
    Store& store = held.store;
    sync_client::DeviceEnrolment enrolment{credentials.device_id, credentials.token, chosen->id, chosen->name};
    TRY(sync_client::enroll_device(store, address, enrolment, tokens, database_path));
    const auto status = TRY(sync_client::status(store, tokens, database_path));
    if (!status.has_token) return base::fail("connected, but no token was stored");
    return {};
}

// An empty `failure` means the device is connected. The attempt is 0, as pasted credentials have
// no numbered browser attempt.
ConnectResult connect_pasted_token(const PastedTokenJob& job) {
    ConnectResult result{std::nullopt, ConnectSource::Pasted, 0};
    if (!job.tokens) {
        result.failure = Error("no device token store");
        return result;
    }
    if (auto done = finish_connection(job.server_address, job.credentials, job.database_path, job.device_name, *job.tokens);
        !done) {
        result.failure = std::move(done).error();
    }
    return result;
}

// The job sits behind a shared pointer so that the closure stays cheap to copy and the credentials
// exist once.
Result<void> start_pasted_token(const Spawner& spawn, base::Sender<ConnectResult> sender, PastedTokenJob job) {
    auto shared = std::make_shared<PastedTokenJob>(std::move(job));
    return spawn_one_message<ConnectResult>(
        spawn, std::move(sender), [shared] { return connect_pasted_token(*shared); },
        [](Error error) { return ConnectResult{std::move(error), ConnectSource::Pasted, 0}; });
}

Result<LoopbackListener> listen_on_loopback() {
    // Takes errno as an argument, so the value is read before building the error text can change
    // it.
    auto failure = [](int err) { return base::fail(base::file_io::errno_error(err).context("listen on 127.0.0.1")); };
    base::file_io::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return failure(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 asks the system for a free port, which is known only after bind; getsockname below
    // reads it back.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return failure(errno);
    if (::listen(fd.get(), 128) != 0) return failure(errno);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return base::fail(base::file_io::errno_error(errno).context("read the listener's port"));
    // The port arrives in network byte order and is turned round, so `port` can be printed into an
    // address as it is.
    return LoopbackListener{std::move(fd), ntohs(bound.sin_port)};
}

std::optional<account::DeviceCredentials> serve_callback(int connection, std::string_view expected_state,
                                                         const account::ReplyContext& reply, bool late,
                                                         std::chrono::milliseconds limit,
                                                         const std::atomic<bool>* cancel) {
    using account::CallbackOutcome;
    // One deadline covers both reading and replying, so a slow request leaves less time for its
    // answer.
    const Clock::time_point deadline = Clock::now() + limit;
    // Checked before the first recv: a peer from elsewhere is answered without its request being
    // looked at.
    if (!loopback_peer(connection)) {
        write_reply(connection, reply, CallbackOutcome::InvalidRequest, deadline);
        return std::nullopt;
    }
    account::RequestHeadReader head;
    if (read_head(connection, head, deadline, cancel) != ReadEnd::Head) {
        // A cancelled sign-in closes without an answer. After a timeout the reply still has a
        // chance, because poll with a timeout of 0 reports a socket that is writable at once.
        if (!(cancel && cancel->load())) write_reply(connection, reply, CallbackOutcome::InvalidRequest, deadline);
        return std::nullopt;
    }
    // A late request is read but not judged, so a repeated callback cannot yield credentials a
    // second time.
    if (late) {
        write_reply(connection, reply, CallbackOutcome::AlreadyUsed, deadline);
        return std::nullopt;
    }
    account::CallbackVerdict verdict = account::judge_callback(head.request_line(), expected_state);
    // The browser is answered before the credentials are returned, hence before enrolment starts;
    // the page tells how the callback was judged, not whether the device was connected.
    write_reply(connection, reply, verdict.outcome, deadline);
    return std::move(verdict.credentials);
}

ConnectResult callback_listener(CallbackListenerJob job) {
    if (!job.listener || !job.listener->fd) return browser_failure(job, "Could not listen for the browser: no listener");
    const int listener = job.listener->fd.get();
    // accept4 must return at once when nobody is waiting, or the loop could not look at cancel and
    // deadline. The flag stays on the socket, and late_callbacks relies on it too.
    const int flags = ::fcntl(listener, F_GETFL, 0);
    if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0)
        return browser_failure(job, std::string("Could not listen for the browser: ") + std::strerror(errno));

    const Clock::time_point deadline = Clock::now() + job.limits.wait;
    std::optional<account::DeviceCredentials> credentials;
    // A callback that is refused, malformed or too slow leaves `credentials` empty, and the wait
    // goes on with the time that remains. One bad request therefore does not end the sign-in.
    while (!credentials) {
        if (job.cancel && job.cancel->load()) return browser_failure(job, std::string(browser_cancelled));
        if (Clock::now() >= deadline) return browser_failure(job, std::string(browser_timed_out));
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            // No connection yet, an interrupted call, or a client that left before it was
            // accepted: none of these says anything about the listener, so the loop pauses and
            // tries again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                std::this_thread::sleep_for(job.limits.idle_step);
                continue;
            }
            return browser_failure(job, std::string("Could not listen for the browser: ") + std::strerror(errno));
        }
        base::file_io::Fd connection(accepted);
        // The connection is served on this thread, so the next one waits in the backlog meanwhile.
        // A null cancel pointer is passed on as null and means the read cannot be cancelled.
        credentials = serve_callback(connection.get(), job.state, job.reply, false, job.limits.connection, job.cancel.get());
    }
    // The browser has its answer; repeats of the callback get already_used for a while.
    start_late_window(std::move(job.listener), job.reply, job.limits);
    // The late window already runs on its own thread here, so repeats are answered while the
    // enrolment talks to the server. `job.listener` has been moved from and must not be used
    // again.
    ConnectResult result{std::nullopt, ConnectSource::Browser, job.attempt};
    if (!job.tokens) {
        result.failure = Error("no device token store");
    } else if (auto done = finish_connection(job.server_address, *credentials, job.database_path, job.device_name,
                                             *job.tokens);
               !done) {
        result.failure = std::move(done).error();
    }
    return result;
}

Result<void> start_callback_listener(const Spawner& spawn, base::Sender<ConnectResult> sender, CallbackListenerJob job) {
    auto shared = std::make_shared<CallbackListenerJob>(std::move(job));
    // Copied out first, because the work closure moves the job away and the error closure still
    // needs the number.
    const std::uint64_t attempt = shared->attempt;
    return spawn_one_message<ConnectResult>(
        spawn, std::move(sender), [shared] { return callback_listener(std::move(*shared)); },
        [attempt](Error error) {
            return ConnectResult{std::move(error).context("Could not listen for the browser"), ConnectSource::Browser,
                                 attempt};
        });
}

// Expects a listener that is already non-blocking; a blocking accept4 could hold the port past the
// window. Owning the listener by value is what closes the port on return.
void late_callbacks(LoopbackListener listener, account::ReplyContext reply, CallbackLimits limits) {
    const Clock::time_point deadline = Clock::now() + limits.late_window;
    const int fd = listener.fd.get();
    while (Clock::now() < deadline) {
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                std::this_thread::sleep_for(limits.idle_step);
                continue;
            }
            // Another accept error ends the window early, and the port closes with it.
            break;
        }
        base::file_io::Fd connection(accepted);
        (void)serve_callback(connection.get(), {}, reply, true, limits.connection);
    }
}

} // namespace worker
