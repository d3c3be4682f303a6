/*
 * Serves handoff requests against the sync server and posts a last playback report at quit. The
 * loop takes requests off a channel one at a time, posts or fetches for each and sends one event
 * back. A takeover first turns its target into a local episode, speed and position through a
 * library connection, closes that, and only then talks to the server. The quit report runs apart
 * from the loop: it stops the player, reads where it stopped and posts that within a deadline.
 */
#include "desktop/jobs/handoff_worker.hpp"

#include "base/uuid.hpp"
#include "core/store/episodes.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "feed/fetch.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace worker {

namespace {

using desktop::HandoffEvent;
using desktop::HandoffRequest;
using desktop::TakeoverTarget;
using sync_client::SyncError;
using sync_client::SyncErrorKind;

// A failure found on this side, in the shape of a server answer so that it travels in the same
// events. No caller here passes SignedOut, so such a failure does not end the worker loop.
SyncError own_failure(std::string message, SyncErrorKind kind = SyncErrorKind::Server) {
    return SyncError{std::move(message), kind};
}

SyncError from(const Error& error) { return own_failure(error.full()); }

bool signed_out(const std::optional<SyncError>& failure) { return failure && failure->kind == SyncErrorKind::SignedOut; }

// Whether the server refused this device, read from whichever event was served. Reported holds an
// optional failure, while the other events hold an outcome that is either a value or an error.
bool carries_signed_out(const HandoffEvent& event) {
    return std::visit(
        [](const auto& e) -> bool {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, HandoffEvent::State>) {
                return !e.outcome && e.outcome.error().kind == SyncErrorKind::SignedOut;
            } else if constexpr (std::is_same_v<E, HandoffEvent::Reported>) {
                return signed_out(e.failure);
            } else {
                return !e.outcome && e.outcome.error().kind == SyncErrorKind::SignedOut;
            }
        },
        event.event);
}

struct Start {
    std::string episode_id; // local
    double speed = 1.0;
    // From 0 to INT64_MAX: resolve clamps both kinds of target.
    std::int64_t position_ms = 0;
};

// Which local episode, at what speed and position, a takeover is for.
std::expected<Start, SyncError> resolve(Store& store, const TakeoverTarget& target) {
    if (const auto* remote = std::get_if<TakeoverTarget::Remote>(&target.target)) {
        const handoff::NowPlaying& np = remote->now_playing;
        auto local = handoff::local_episode_for(store, np.episode.identity);
        if (!local) return std::unexpected(from(local.error()));
        // The episode is unknown here, so its feed is fetched and stored, and the lookup is then
        // repeated. The feed address is the part of the identity before the first 0x1e byte;
        // without that byte there is nothing to fetch.
        if (!*local) {
            const std::size_t separator = np.episode.identity.find('\x1e');
            if (separator == std::string::npos) return std::unexpected(own_failure("invalid episode identity"));
            const std::string feed_url = np.episode.identity.substr(0, separator);
            auto feed = feed::fetch_feed(feed_url);
            if (!feed) return std::unexpected(from(feed.error()));
            if (auto stored = store::store_feed(store, feed_url, *feed); !stored) return std::unexpected(from(stored.error()));
            local = handoff::local_episode_for(store, np.episode.identity);
            if (!local) return std::unexpected(from(local.error()));
            if (!*local) return std::unexpected(own_failure("episode is no longer in its feed"));
        }
        // The remote position is unsigned: a value above INT64_MAX would turn negative in the
        // cast, so it is cut to that limit first.
        return Start{std::move(**local), np.speed, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                        np.position_ms, static_cast<std::uint64_t>(INT64_MAX)))};
    }
    const auto& local = std::get<TakeoverTarget::Local>(target.target);
    auto row = store::find_episode_row(store, local.episode_id);
    if (!row) return std::unexpected(from(row.error()));
    if (!*row) return std::unexpected(own_failure("episode is no longer available"));
    auto show = store::subscription_settings(store, (*row)->subscription_id);
    if (!show) return std::unexpected(from(show.error()));
    auto global = store::playback_speed(store);
    if (!global) return std::unexpected(from(global.error()));
    // The speed handed over wins if it is to be kept, then the show's own, then the global one.
    // With keep_speed false, a show at 1.5 and a global speed of 1.2 give 1.5; a show without a
    // speed gives 1.2.
    const double speed = local.keep_speed ? local.speed : show->playback_speed.value_or(*global);
    return Start{local.episode_id, speed, std::max<std::int64_t>(local.position_ms, 0)};
}

// Tells the server the session it was just told of does not play after all.
void release(const HandoffContext& context, handoff::PlaybackPresence presence) {
    presence.playing = false;
    (void)handoff::post_action(context.connection, presence, false);
}

HandoffEvent serve(HandoffContext& context, HandoffRequest::FetchState) {
    return HandoffEvent{HandoffEvent::State{handoff::fetch_state(context.connection)}};
}

HandoffEvent serve(HandoffContext& context, const HandoffRequest::Report& report) {
    auto posted = handoff::post_action(context.connection, report.presence, false);
    return HandoffEvent{HandoffEvent::Reported{posted ? std::nullopt : std::optional<SyncError>(posted.error())}};
}

HandoffEvent serve(HandoffContext& context, const HandoffRequest::Takeover& takeover) {
    return HandoffEvent{serve_takeover(context, takeover.target, takeover.request_id)};
}

// Posts the report still waiting in the slot, if there is one. It is taken out under the lock, so
// it is posted at most once, and the lock is let go before the network call.
void post_final_report(HandoffContext& context) {
    std::optional<handoff::PlaybackPresence> presence;
    if (context.report_slot) {
        std::lock_guard lock(context.report_slot->mutex);
        presence = std::exchange(context.report_slot->presence, std::nullopt);
    }
    if (presence) (void)handoff::post_action(context.connection, *presence, false);
}

// Locks whose audio worker outlived its wait at quit: the library stays locked until the
// process ends, since the worker may still write.
void keep_until_exit(std::shared_ptr<libraries::LibraryLock> lock) {
    // Shared by all calls and only ever added to, so each lock put here keeps an owner while the
    // program runs.
    static std::mutex mutex;
    static std::vector<std::shared_ptr<libraries::LibraryLock>> kept;
    std::lock_guard guard(mutex);
    kept.push_back(std::move(lock));
}

} // namespace

// Resolves the target, builds the presence and announces it to the server. Every way out carries
// the request id, so the receiver can match the answer to its request.
HandoffEvent::TookOver serve_takeover(const HandoffContext& context, const TakeoverTarget& target,
                                      std::uint64_t request_id) {
    auto failed = [request_id](SyncError error) { return HandoffEvent::TookOver{request_id, std::unexpected(std::move(error))}; };
    handoff::PlaybackPresence presence;
    store::EpisodeRow row;
    {
        // The library may have been removed since the worker started for it: that is this
        // takeover's failure, not a new empty library.
        auto opened = Store::open(context.library_path, store::OpenOptions{.create = false});
        if (!opened) return failed(from(opened.error()));
        Store& store = *opened;
        auto start = resolve(store, target);
        if (!start) return failed(std::move(start.error()));
        auto found = store::find_episode_row(store, start->episode_id);
        if (!found) return failed(from(found.error()));
        if (!*found) return failed(own_failure("episode is unavailable"));
        row = std::move(**found);
        auto identity = handoff::episode_identity(store, row.id);
        if (!identity) return failed(from(identity.error()));
        if (!*identity) return failed(own_failure("episode is not synced"));
        auto saved = store::checkpoint_position(store, row.id);
        if (!saved) return failed(from(saved.error()));
        std::int64_t position = start->position_ms;
        // The further of the two positions wins: a start of 60000 with a checkpoint of 75000 gives
        // 75000. A negative checkpoint counts as 0 and so cannot pull the start back.
        if (*saved) position = std::max(position, std::max<std::int64_t>(**saved, 0));
        presence = handoff::PlaybackPresence{(*identity)->id, base::uuid::v4(), position, start->speed, true};
        // Last chance to cancel without having told the server anything.
        if (context.stop_flag && context.stop_flag->load()) return failed(own_failure("handoff cancelled"));
    } // the Store closes before the post

    auto posted = handoff::post_action(context.connection, presence, true);
    if (!posted) {
        // After a network error the server may have taken the post although its answer was lost,
        // so the session is withdrawn. Other errors are passed on as they are.
        if (posted.error().kind == SyncErrorKind::Network) release(context, presence);
        return failed(std::move(posted.error()));
    }
    // The stop may have come during the post. The server now believes the session plays here, so
    // it has to be told otherwise.
    if (context.stop_flag && context.stop_flag->load()) {
        release(context, presence);
        return failed(own_failure("handoff cancelled", SyncErrorKind::Network));
    }
    return HandoffEvent::TookOver{request_id, std::pair{std::move(row), std::move(presence)}};
}

// Runs until the channel gives no more values, the stop flag is set, or an event cannot be sent;
// these ends post the waiting report. The flag is looked at after a request arrives, so that
// request is dropped unanswered.
void handoff_worker_loop(HandoffContext& context) {
    while (true) {
        HandoffRequest request;
        if (context.requests.recv(request) != base::RecvStatus::Value) break;
        if (context.stop_flag && context.stop_flag->load()) break;
        HandoffEvent event = std::visit([&](const auto& r) { return serve(context, r); }, request.request);
        // Read before the event is moved into the channel.
        const bool ends = carries_signed_out(event);
        if (!context.events.send(std::move(event))) break;
        if (ends) return; // the account refused this device: nothing more is posted
    }
    post_final_report(context);
}

namespace {

// Time left in whole milliseconds, 0 once the deadline has passed.
std::chrono::milliseconds left_of(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace

void post_quit_report(QuitReport report) {
    if (report.player) {
        player::PlayerHandle& handle = *report.player;
        player::AudioSnapshot now = player::snapshot(handle);
        // A playing player is paused first so that the position read below no longer moves. The
        // wait polls every 2 ms and gives up after pause_wait, in which case the position is read
        // as it stands.
        if (!now.paused && !now.ended) {
            (void)handle.commands.send(player::PlayerCommand::of(player::PlayerCommand::Kind::Pause));
            const auto sent = std::chrono::steady_clock::now();
            while (true) {
                if (player::snapshot(handle).paused) break;
                if (std::chrono::steady_clock::now() - sent >= report.pause_wait) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const player::AudioSnapshot final_state = player::snapshot(handle);
        // The player may hold another episode by now; the report then keeps the position and speed
        // it came with.
        if (final_state.episode_id == report.local_episode_id) {
            report.presence.position_ms = std::max<std::int64_t>(final_state.position_ms, 0);
            report.presence.speed = final_state.speed;
        }
        const bool ended = handle.shutdown(std::min(player::PlayerHandle::shutdown_wait, left_of(report.deadline)));
        report.player.reset();
        if (!ended && report.library_lock) keep_until_exit(std::move(report.library_lock));
    }
    // Let go before the post, so the library is not held during the network wait. After
    // keep_until_exit the pointer is already empty and this does nothing.
    report.library_lock.reset();
    // A time-out of 0 means none: a report out of time gets a moment that fails it instead.
    auto timeout = std::min(left_of(report.deadline), quit_report_timeout);
    if (report.connection.client.timeout() > std::chrono::milliseconds(0))
        timeout = std::min(timeout, report.connection.client.timeout());
    // With 300 ms left and a client time-out of 200 ms, the post gets at most 200 ms; with nothing
    // left it gets 1 ms.
    timeout = std::max(timeout, std::chrono::milliseconds(1));
    sync_client::SyncConnection quick = report.connection;
    quick.client = sync_client::SyncClient(report.connection.client.base_address(), timeout);
    (void)handoff::post_action(quick, report.presence, false);
}

} // namespace worker
