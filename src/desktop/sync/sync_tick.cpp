/*
 * Applies the answers of the connection and sync jobs to the window's state and decides at each
 * poll whether a new sync run begins. Results drive the schedule through shared fields: a failure
 * leaves a hold or a retry time, a success clears both, and start_sync marks the run and its start
 * time. The decision itself is a function of plain values, apart from the window.
 */
#include "desktop/sync/sync_tick.hpp"

#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/connect_jobs.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/sync/sync_start.hpp"


namespace desktop {

namespace {

using sync_client::SyncErrorKind;

// Failures that waiting does not cure. The hold they set stops even a run the audio worker asks
// for; a new connection or turning sync off lifts it.
bool is_hold(SyncErrorKind kind) {
    return kind == SyncErrorKind::SignedOut || kind == SyncErrorKind::UpdateRequired ||
           kind == SyncErrorKind::SequenceReuse || kind == SyncErrorKind::WrongDevice;
}

// The open library's status answers first, so the token store is asked only when that has no
// token. A token that fails to load counts as none.
bool any_token(const Desktop& d) {
    if (d.sync_status.has_token) return true;
    for (const auto& e : d.registry.libraries) {
        auto token = d.deps.tokens->load_device_token(e.path);
        if (token && *token) return true;
    }
    return false;
}

void connected(Desktop& d, DesktopCx& cx) {
    d.sync_message.reset();
    d.sync_paste_open = false;
    d.sync_hold = false;
    d.turn_off_confirm = false;
    d.sync_failure.reset();
    d.sync_retry_at.reset();
    d.sync_unreachable_since.reset();
    // Without a start time the schedule counts the next run as the first. If start_sync below
    // returns because a run still works, the poll after that run's success starts another at once.
    d.sync_started_at.reset();
    if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Reload after sign-in", reloaded.error());
    // Read after the reload, so that the gate follows the status as it stands then.
    if (d.sync_gate) d.sync_gate->set_enabled(d.sync_status.has_token);
    start_library_pairing(d, cx);
    start_sync(d, cx);
    open_global_settings(d, cx);
    focus_sync_section(d);
    cx.app().platform().activate_windows();
}

void apply_connect_result(Desktop& d, worker::ConnectResult result, DesktopCx& cx) {
    const bool browser = result.source == worker::ConnectSource::Browser;
    // Only the paste and code threads hold connect_pending: a listener's late answer leaves a
    // running enrolment of theirs alone.
    if (!browser) d.connect_pending = false;
    if (result.failure) {
        // A cancelled listener ends silently and leaves browser_sign_in alone, as a newer attempt
        // may be waiting there.
        if (result.failure->message() == worker::browser_cancelled) return;
        // The answer of a listener the user has left behind (cancelled, then started anew).
        if (browser && (!d.browser_sign_in || d.browser_sign_in->attempt != result.attempt)) return;
        d.browser_sign_in.reset();
        d.sync_message = result.failure->full();
        return;
    }
    d.browser_sign_in.reset();
    connected(d, cx);
}

void apply_sync_result(Desktop& d, worker::SyncResult result, DesktopCx& cx) {
    if (d.player) (void)d.player->commands.send(player::PlayerCommand::of(player::PlayerCommand::Kind::Refresh));
    d.sync_running = false;
    const Instant now = d.now();
    if (!result.failure) {
        d.sync_succeeded_at = now;
        d.sync_failure.reset();
        d.sync_unreachable_since.reset();
        d.sync_retry_at.reset();
        d.sync_hold = false;
    } else {
        const SyncFailure& failure = *result.failure;
        d.sync_hold = is_hold(failure.kind);
        if (failure.kind == SyncErrorKind::Network) {
            // Keeps the time of the first network failure in a row; a success or a failure of
            // another kind ends the row.
            if (!d.sync_unreachable_since) d.sync_unreachable_since = now;
        } else {
            d.sync_unreachable_since.reset();
        }
        // A failure at 10:00:00 that names no wait of its own keeps the schedule back until
        // 10:00:30.
        d.sync_retry_at = now + failure.retry_after.value_or(std::chrono::seconds(30));
        d.sync_failure = failure;
    }

    if (!result.missing_shows.empty()) {
        for (const auto& [show, title] : result.missing_shows) {
            // A show already subscribed, queued or being fetched is passed over, so repeated
            // results do not queue it twice. The set answers the lookup, the queue keeps the
            // order.
            const bool subscribed = find_subscription_by_feed(d, show) != nullptr;
            if (subscribed || d.sync_queued_feeds.contains(show) || d.feeds_in_flight.contains(show)) continue;
            d.sync_queued_feeds.insert(show);
            d.sync_refresh_queue.push_back(show);
        }
        start_queued_refreshes(d, cx);
    }

    if (result.applied != 0) {
        if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Reload after sync", reloaded.error());
        d.artwork_covered_ids.clear();
        d.artwork_full_pass_wanted = true;
        d.artwork_needs_pass_wanted = true;
        start_artwork_caching(d);
    } else if (auto status = sync_client::status(d.store, *d.deps.tokens, d.sync_db_path)) {
        d.sync_status = std::move(*status);
    }
}

// At least `seconds` whole seconds from `since` to `now`; never when `since` lies ahead.
bool at_least(Instant since, Instant now, std::chrono::seconds seconds) {
    return now >= since && std::chrono::duration_cast<std::chrono::seconds>(now - since) >= seconds;
}

} // namespace

// With a run started at 10:00:00, the next is due at 10:01:00, or at 10:00:30 while playing. A
// local change at 10:00:05 brings it forward to 10:00:08, but a retry time of 10:00:20 moves that
// to 10:00:20.
SyncSchedule sync_schedule(const SyncScheduleState& s, Instant now) {
    const bool retry_passed = !s.retry_at || now >= *s.retry_at;
    if (s.gate_fired && s.can_sync && !s.running && !s.hold && retry_passed) return SyncSchedule::Start;
    if (!s.can_sync || s.hold || s.running || !retry_passed) return SyncSchedule::Wait;
    if (!s.started_at) return SyncSchedule::Start;
    // start_sync clears change_at, so a change leads to one run; one noted during a run waits here
    // until it ends.
    if (s.change_at && at_least(*s.change_at, now, std::chrono::seconds(3))) return SyncSchedule::Start;
    const auto interval = s.playing ? std::chrono::seconds(30) : std::chrono::seconds(60);
    if (at_least(*s.started_at, now, interval)) return SyncSchedule::Start;
    return SyncSchedule::Wait;
}

bool poll_sync(Desktop& d, DesktopCx& cx) {
    bool changed = false;
    while (auto result = d.connect_channel.try_recv()) {
        apply_connect_result(d, std::move(*result), cx);
        changed = true;
    }
    while (auto result = d.sync_channel.try_recv()) {
        apply_sync_result(d, std::move(*result), cx);
        changed = true;
    }

    // Filled only after both channels are drained: connected may have started a run already, and
    // running then keeps a second from starting.
    SyncScheduleState state;
    state.can_sync = any_token(d);
    state.running = d.sync_running;
    state.hold = d.sync_hold;
    state.retry_at = d.sync_retry_at;
    state.started_at = d.sync_started_at;
    state.change_at = d.sync_change_at;
    state.playing = d.audio.episode_id && !d.audio.paused && !d.audio.ended;
    state.gate_fired = d.sync_gate && d.sync_gate->take_fired();
    if (sync_schedule(state, d.now()) == SyncSchedule::Start) {
        start_sync(d, cx);
        changed = true;
    }
    return changed;
}

} // namespace desktop
