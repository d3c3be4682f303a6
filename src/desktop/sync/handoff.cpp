/*
 * Keeps one background worker matched to a library and account, and turns what that worker and the
 * audio worker say into changes of `d.handoff`. A poll settles the worker first, then drains its
 * events, asks for new state when that is due, and last reports this device's playback. The
 * session holds what is reported, `pending` the id of the takeover awaited, and `adopted` a
 * taken-over episode the audio worker has not shown yet. Requests go out through a channel and
 * answers are read on a later poll, so each answer is checked against the state of that moment.
 */
#include "desktop/sync/handoff.hpp"

#include "desktop/frame/library_load.hpp"

#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "desktop/jobs/handoff_worker.hpp"
#include "desktop/frame/reload.hpp"
#include "core/libraries/library_lock.hpp"
#include "desktop/frame/status_line.hpp"

#include <cstdio>

namespace desktop {

namespace {

using sync_client::SyncErrorKind;

// Least time between two state requests; a request still unanswered holds back the next one
// however long it takes.
constexpr auto state_interval = std::chrono::seconds(5);
// Spacing of the routine reports only; a forced report in `decide_report` ignores it.
constexpr auto report_interval = std::chrono::seconds(10);
// How long a taken-over episode may take to show up loaded in the audio worker before its session
// is released.
constexpr auto adoption_limit = std::chrono::seconds(30);
// Also compared with the notice on show, so that the outcome of a takeover replaces this text and
// not some other message.
constexpr std::string_view continuing_here = "Continuing here…";

// All four parts must agree: a new device id, server or library id at the same path counts as
// another key and leads to a new worker.
bool same_key(const HandoffKey& a, const HandoffKey& b) {
    return libraries::same_path(a.library_path, b.library_path) && a.device_id == b.device_id &&
           a.server_url == b.server_url && a.library_id == b.library_id;
}

// What the audio worker shows, in the terms of handoff.
bool unloaded(const player::AudioSnapshot& s) { return s.hold_checkpoints; }
bool has_error(const player::AudioSnapshot& s) { return s.message.has_value(); }
// An episode with an error message counts as not playing even when it is not paused. Loading is
// not looked at here; callers test it themselves.
bool is_playing(const player::AudioSnapshot& s) { return !s.paused && !s.ended && !has_error(s); }

player::AudioSnapshot fresh_snapshot(const Desktop& d) { return d.player ? player::snapshot(*d.player) : player::AudioSnapshot{}; }

// The pointer leads into `d.registry.libraries` and holds only until that list changes. Null for
// no id and for an id not in the list.
const libraries::LibraryEntry* entry_with_id(const Desktop& d, const std::optional<std::string>& id) {
    if (!id) return nullptr;
    for (const auto& e : d.registry.libraries) {
        if (e.id == *id) return &e;
    }
    return nullptr;
}

std::optional<std::string> library_id_at(const Desktop& d, const std::filesystem::path& path) {
    for (const auto& e : d.registry.libraries) {
        if (libraries::same_path(e.path, path)) return e.id;
    }
    return std::nullopt;
}

// A token that cannot be read counts as none, so one failing library does not hide a sign-in in
// another.
bool any_library_signed_in(const Desktop& d) {
    for (const auto& e : d.registry.libraries) {
        auto token = d.deps.tokens->load_device_token(e.path);
        if (token && *token) return true;
    }
    return false;
}

// Without a worker the request is dropped, and a failed send is not reported to the caller.
void send(Desktop& d, HandoffRequest request) {
    if (d.handoff.worker) (void)d.handoff.worker->requests.send(std::move(request));
}

void send_report(Desktop& d, handoff::PlaybackPresence presence) {
    send(d, HandoffRequest{HandoffRequest::Report{std::move(presence)}});
}

void log_failure(const sync_client::SyncError& error) {
    std::fprintf(stderr, "Playback handoff: %s\n", error.message.c_str());
}

// Makes a device name fit a one-line notice: "  Living \n room " becomes "Living room", and a name
// of blanks alone becomes empty.
std::string collapse_blanks(std::string_view text) {
    std::string out;
    for (std::string_view word : base::unicode::split_white_space(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

// Gives up on handoff for now: no worker, nothing reported.
bool give_up(Desktop& d) {
    stop_handoff_worker(d, d.audio, false);
    // While there is still a token the refusal is kept, so a store that fails to open for a moment
    // does not get a refused key tried again.
    if (!d.sync_status.has_token) d.handoff.refused.reset();
    return false;
}

// Pauses here when another device asked this device's session to stop.
void obey_pause(Desktop& d, const handoff::PauseRequest& request) {
    // The caller has checked that there is a session.
    const HandoffSession& session = *d.handoff.session;
    const player::AudioSnapshot& s = d.audio;
    if (!s.episode_id || s.paused || s.ended || s.loading) return;
    if (*s.episode_id != session.local_episode_id) return;
    // The request must name this very session; one meant for an earlier session of the same
    // episode is ignored.
    if (request.episode.id != session.presence.episode_id || request.session_id != session.presence.session_id) return;
    // The same request can arrive with several states. After one created at 1000 was obeyed, 1000
    // and 900 are ignored for that session and 1001 is obeyed, so a user who resumes here is not
    // paused again by the old request.
    if (const auto& last = d.handoff.last_pause; last && last->first == request.session_id && last->second >= request.created_at_ms)
        return;
    if (!d.player || !player::pause(*d.player)) return;
    // Noted only after the pause was accepted, so a failed one is tried again when the request
    // next arrives.
    d.handoff.last_pause = std::pair{request.session_id, request.created_at_ms};
    set_notice(d, "Paused: now playing on " + collapse_blanks(request.by_device.name));
}

// Makes the session of an answered takeover this device's own and gets the audio worker to play
// it. Needs a running worker, whose key names the library; that need not be the open one.
void accept_takeover(Desktop& d, store::EpisodeRow row, handoff::PlaybackPresence presence) {
    d.handoff.pending.reset();
    d.handoff.now_playing.reset();
    if (d.status.notice == continuing_here) d.status.notice.reset();
    d.handoff.session = HandoffSession{row.id, presence};
    d.handoff.adopted = std::pair{row.id, d.now()};
    // With no report time the first report after the adoption is forced.
    d.handoff.reported_at.reset();

    const std::filesystem::path library = d.handoff.worker->key.library_path;
    const std::optional<std::string> library_id = library_id_at(d, library);
    // An audio worker already on this library is kept. Any other is shut down before its lock is
    // let go, so it never runs on without the lock.
    if (!(d.player && library_id == d.player_library_id)) {
        if (d.player) d.player->shutdown();
        d.player.reset();
        d.player_library_lock.reset();
        d.audio = player::AudioSnapshot{};
        // An audio worker for a library that is not open holds that library's lock itself.
        bool locked = true;
        if (!libraries::same_path(library, d.db_path)) {
            auto lock = libraries::hold_library(library);
            if (lock) {
                d.player_library_lock = std::move(*lock);
            } else {
                push_error(d, "Start handoff", lock.error());
                locked = false;
            }
        }
        if (locked && d.deps.start_player) {
            if (auto started = d.deps.start_player(library, d.sync_gate))
                d.player.emplace(std::move(*started));
            else
                push_error(d, "Start handoff", started.error());
        }
        // Without an audio worker nothing needs the library held.
        if (!d.player) d.player_library_lock.reset();
    }
    d.player_library_id = library_id;

    Result<void> adopted = d.player ? player::adopt_handoff(*d.player, row, presence.position_ms, presence.speed)
                                    : Result<void>(base::fail("audio engine unavailable"));
    // The session was already granted to this device, so it is reported as not playing before it
    // is dropped; otherwise it would go on looking active here. A missing audio worker takes the
    // same path as a refused adoption.
    if (!adopted) {
        presence.playing = false;
        send_report(d, presence);
        d.handoff.session.reset();
        d.handoff.adopted.reset();
        push_error(d, "Start handoff", adopted.error());
    }
    // The lists on show are those of the open library, so a takeover in another one needs no
    // reload.
    if (libraries::same_path(library, d.db_path)) (void)reload_library(d);
}

// Applies one event; true when the worker was stopped by it (the step ends there).
bool apply_event(Desktop& d, HandoffEvent event) {
    std::optional<sync_client::SyncError> failure;
    if (auto* state = std::get_if<HandoffEvent::State>(&event.event)) {
        // Cleared for a failure as well, or the poll would never ask for state again.
        d.handoff.state_pending = false;
        if (state->outcome) {
            d.handoff.now_playing = std::move(state->outcome->now_playing);
            if (state->outcome->pause_request && d.handoff.session) obey_pause(d, *state->outcome->pause_request);
            return false;
        }
        failure = std::move(state->outcome.error());
        log_failure(*failure);
    } else if (auto* reported = std::get_if<HandoffEvent::Reported>(&event.event)) {
        if (!reported->failure) return false;
        // Lets `decide_report` send again even while paused, where it otherwise stays silent.
        d.handoff.report_failed = true;
        failure = std::move(reported->failure);
        log_failure(*failure);
    } else {
        auto& took = std::get<HandoffEvent::TookOver>(event.event);
        if (!took.outcome) {
            failure = std::move(took.outcome.error());
            const std::string text = "Couldn't continue here: " + failure->message;
            if (d.status.notice == continuing_here) d.status.notice = text;
            // The failure of a request that a later one replaced must not clear the later one's
            // `pending`. For a signed-out answer, stopping the worker below clears it.
            if (failure->kind != SyncErrorKind::SignedOut && d.handoff.pending == took.request_id) {
                d.handoff.pending.reset();
                d.status.notice = text;
            }
        } else if (d.handoff.pending == took.request_id) {
            accept_takeover(d, std::move(took.outcome->first), std::move(took.outcome->second));
            return false;
        } else {
            // This takeover is no longer wanted, yet it was granted. If request 4 was sent and
            // playback then started locally, `pending` is empty when answer 4 arrives; the granted
            // session is reported as not playing and the audio here is left alone.
            handoff::PlaybackPresence stale = std::move(took.outcome->second);
            stale.playing = false;
            send_report(d, std::move(stale));
            return false;
        }
    }
    // Other failures leave the worker running. A signed-out one stops it and remembers its key, so
    // that the next poll does not start the same worker again.
    if (failure && failure->kind == SyncErrorKind::SignedOut) {
        std::optional<HandoffKey> key;
        // Copied first, because stopping takes the worker and its key out of `d.handoff`.
        if (d.handoff.worker) key = d.handoff.worker->key;
        stop_handoff_worker(d, d.audio, false);
        d.handoff.refused = std::move(key);
        return true;
    }
    return false;
}

// Starts a session for the episode the audio worker shows, when it has a cross-device identity.
void start_session(Desktop& d, const player::AudioSnapshot& s) {
    // Callers make sure of a worker and of an episode id in the snapshot.
    const std::filesystem::path& library = d.handoff.worker->key.library_path;
    std::optional<Store> opened;
    Store* store = nullptr;
    // The store kept by `ensure_handoff_worker` is used when it is for this library; otherwise one
    // is opened that closes again on return.
    if (d.handoff.store && libraries::same_path(d.handoff.store->first, library)) {
        store = &d.handoff.store->second;
    } else if (auto o = Store::open(library)) {
        opened.emplace(std::move(*o));
        store = &*opened;
    } else {
        return;
    }
    auto identity = handoff::episode_identity(*store, *s.episode_id);
    // Without an identity there is no session and so nothing to report; the next poll looks again.
    if (!identity || !*identity) return;
    // Each session gets a fresh id. Position 0 and not playing are only starting values, which
    // `report_playback` overwrites straight away; for an episode that plays, the change of flag
    // forces the first report.
    d.handoff.session = HandoffSession{*s.episode_id, handoff::PlaybackPresence{(*identity)->id, base::uuid::v4(), 0, s.speed, false}};
}

// Reports this device's playback; true when it released an adopted session.
bool report_playback(Desktop& d) {
    const player::AudioSnapshot s = fresh_snapshot(d);
    auto& h = d.handoff;
    // The session is dropped here without a last report.
    if (unloaded(s)) {
        h.session.reset();
        h.last_snapshot.reset();
        return false;
    }
    const Instant now = d.now();
    if (h.adopted) {
        const bool shows_adopted = s.episode_id == h.adopted->first;
        // The adoption fails when its episode shows an error or the limit has passed. The session
        // then ends as not playing, at the audio worker's position if it shows that episode, else
        // at the position taken over.
        if ((shows_adopted && has_error(s)) || now - h.adopted->second > adoption_limit) {
            if (auto session = std::exchange(h.session, std::nullopt)) {
                session->presence.playing = false;
                if (shows_adopted) session->presence.position_ms = std::max<std::int64_t>(s.position_ms, 0);
                send_report(d, session->presence);
            }
            h.adopted.reset();
            return true;
        }
        // Still waiting for the adopted episode. Going on would let the episode shown before it
        // end the adopted session as a mismatch below.
        if (!(shows_adopted && !s.loading)) return false;
        h.adopted.reset();
    }
    if (!s.loading && s.episode_id) {
        // The snapshot already speaks of the new episode, so the old session ends with the
        // position last stored in it.
        if (h.session && h.session->local_episode_id != *s.episode_id) {
            HandoffSession ended = std::move(*h.session);
            h.session.reset();
            ended.presence.playing = false;
            send_report(d, ended.presence);
        }
        if (!h.session) start_session(d, s);
        if (h.session) {
            handoff::PlaybackPresence& p = h.session->presence;
            // Decided before `p` is updated, since `p.playing` must still be the earlier flag for
            // a change to be noticed.
            const ReportDecision decision = decide_report(p.playing, s, h.last_snapshot, h.reported_at, h.report_failed, now);
            // Kept current even when nothing is sent, because the reports that end a session start
            // from these values. A negative position becomes 0.
            p.position_ms = std::max<std::int64_t>(s.position_ms, 0);
            p.speed = s.speed;
            p.playing = decision.playing;
            if (decision.send) {
                send_report(d, p);
                h.reported_at = now;
                h.report_failed = false;
            }
        }
    }
    // Kept for the next poll, which spots a jump by comparing seek counts.
    h.last_snapshot = s;
    return false;
}

} // namespace

ReportDecision decide_report(bool reported_playing, const player::AudioSnapshot& snapshot,
                             const std::optional<player::AudioSnapshot>& last, std::optional<Instant> reported_at,
                             bool report_failed, Instant now) {
    const bool playing = is_playing(snapshot);
    // A report at 100 s is recent at 108 s and no longer at 110 s. A report time later than `now`,
    // as after a clock set back, counts as recent too.
    const bool recent = reported_at && (*reported_at > now || now - *reported_at < report_interval);
    // Jumps are told by the seek count, not the position, which also moves in normal playback.
    const bool forced = (last && last->seek_count != snapshot.seek_count) || !reported_at || reported_playing != playing;
    if (forced) return {true, playing};
    if (!playing && !report_failed) return {false, false};
    // Reached while playing, or while paused after a failed report; both wait out the interval.
    return {!recent, playing};
}

void stop_handoff_worker(Desktop& d, const player::AudioSnapshot& snapshot, bool record_final_report) {
    auto& h = d.handoff;
    std::optional<handoff::PlaybackPresence> last;
    // The final report is built before the session is cleared below. The snapshot's position
    // counts only if it shows the session's episode; otherwise the stored one stands.
    if (record_final_report && h.session && !unloaded(snapshot)) {
        last = h.session->presence;
        last->playing = false;
        if (snapshot.episode_id == h.session->local_episode_id) {
            last->position_ms = std::max<std::int64_t>(snapshot.position_ms, 0);
            last->speed = snapshot.speed;
        }
    }
    // Taken out before the state is cleared. `refused`, `store` and `request_seq` are left as they
    // are, so request ids go on rising across workers.
    std::optional<HandoffWorker> worker = std::exchange(h.worker, std::nullopt);
    h.signed_in = false;
    h.now_playing.reset();
    h.session.reset();
    h.pending.reset();
    h.adopted.reset();
    h.state_pending = false;
    h.report_failed = false;
    h.state_requested_at.reset();
    h.reported_at.reset();
    h.last_snapshot.reset();
    h.last_pause.reset();
    if (!worker) return;
    // The report is put in the slot before the stop flag goes up, so a worker that sees the flag
    // finds it there. With nothing to record the slot is emptied.
    if (worker->report_slot) {
        std::lock_guard lock(worker->report_slot->mutex);
        worker->report_slot->presence = std::move(last);
    }
    // The request sent after this gives a worker waiting on its channel something to receive, so
    // it can notice the flag.
    if (worker->stop_flag) worker->stop_flag->store(true);
    (void)worker->requests.send(HandoffRequest{HandoffRequest::FetchState{}});
}

bool ensure_handoff_worker(Desktop& d, const std::optional<std::filesystem::path>& library_path) {
    auto& h = d.handoff;
    // With no token in any library the refusal is forgotten and the store closed, which `give_up`
    // does not do.
    if (!d.sync_status.has_token && !any_library_signed_in(d)) {
        stop_handoff_worker(d, d.audio, false);
        h.refused.reset();
        h.store.reset();
        return false;
    }

    std::filesystem::path chosen = d.db_path;
    if (library_path) {
        chosen = *library_path;
    } else if (h.pending && h.worker) {
        // Changing library during a takeover would stop the worker that is to answer it.
        chosen = h.worker->key.library_path;
    } else if (const auto* entry = d.player && d.audio.episode_id ? entry_with_id(d, d.player_library_id) : nullptr) {
        chosen = entry->path;
    }

    // The open library held damaged or being checked opens for nothing but its check.
    if (libraries::same_path(chosen, d.db_path) && !library_usable(d)) return give_up(d);
    // The store stays open from poll to poll and is replaced only when the chosen path changes.
    if (!(h.store && libraries::same_path(h.store->first, chosen))) {
        auto opened = Store::open(chosen);
        if (!opened) return give_up(d);
        h.store.reset();
        h.store.emplace(chosen, std::move(*opened));
    }
    Store& store = h.store->second;
    // Read at each call, so that a sign-out or a changed account shows up at the next poll.
    auto status = sync_client::status(store, *d.deps.tokens, chosen);
    if (!status || !status->has_token || !status->server_url || !status->device_id) return give_up(d);

    HandoffKey key{chosen, *status->device_id, *status->server_url, status->library_id};
    // Holds until some part of the key changes, for example a new device id after signing in
    // again.
    if (h.refused && same_key(*h.refused, key)) return false;
    if (h.worker && same_key(h.worker->key, key)) {
        h.signed_in = true;
        return true;
    }

    // The session belongs to the old worker's library and account, so its final report goes
    // through that worker. With no worker running this only clears the state.
    stop_handoff_worker(d, d.audio, true);
    auto connection = sync_client::check_configured(store, *d.deps.tokens, chosen);
    if (!connection || !*connection) return false;

    auto [requests_tx, requests_rx] = base::make_channel<HandoffRequest>();
    auto [events_tx, events_rx] = base::make_channel<HandoffEvent>();
    HandoffWorker worker;
    worker.requests = std::move(requests_tx);
    worker.events = std::move(events_rx);
    worker.key = std::move(key);
    // Copied before the context below takes the original; the report at quit uses this copy.
    worker.connection = **connection;
    // The flag and the slot are shared with the job, which may outlive this side's `HandoffWorker`
    // because it is not joined.
    worker.stop_flag = std::make_shared<std::atomic<bool>>(false);
    worker.report_slot = std::make_shared<HandoffReportSlot>();

    auto context = std::make_shared<worker::HandoffContext>(worker::HandoffContext{
        std::move(requests_rx), std::move(events_tx), std::move(**connection), chosen, worker.stop_flag, worker.report_slot});
    worker::Job job;
    job.run = [context] { worker::handoff_worker_loop(*context); };
    // The worker is stored only once its job was launched; after a failure the next poll starts
    // over.
    if (!worker::launch(d.deps.spawn, std::move(job))) return false;
    h.worker.emplace(std::move(worker));
    h.signed_in = true;
    return true;
}

void send_takeover(Desktop& d, TakeoverTarget target, DesktopCx& cx) {
    // The newest id is the one in `pending`, which is how a late answer to an older takeover is
    // recognised. Callers ensure a worker first, since without one the request would be dropped
    // and `pending` would stay set.
    const std::uint64_t id = ++d.handoff.request_seq;
    d.handoff.pending = id;
    send(d, HandoffRequest{HandoffRequest::Takeover{std::move(target), id}});
    cx.notify();
}

bool poll_handoff(Desktop& d, DesktopCx&) {
    // The lock kept for an audio worker of a library left behind goes once that worker has.
    if (d.player_library_lock && (!d.player || d.player_library_id == d.library_id)) d.player_library_lock.reset();
    if (!ensure_handoff_worker(d, std::nullopt)) return false;
    auto& h = d.handoff;
    bool changed = false;
    // Tested on each round, because an event can stop the worker. `try_recv` takes only what has
    // already arrived.
    while (h.worker) {
        auto event = h.worker->events.try_recv();
        if (!event) break;
        changed = true;
        if (apply_event(d, std::move(*event))) return true;
    }
    if (!h.worker) return changed;

    const Instant now = d.now();
    // The first request is due at once, later ones 5 s after the last. If the clock was set back,
    // none is due until it has caught up.
    const bool due = !h.state_requested_at || (now >= *h.state_requested_at && now - *h.state_requested_at >= state_interval);
    if (!h.state_pending && due) {
        h.state_pending = true;
        h.state_requested_at = now;
        send(d, HandoffRequest{HandoffRequest::FetchState{}});
    }
    // Until the takeover is answered, reports would speak of playback that is about to be
    // replaced.
    if (h.pending) return changed;
    if (report_playback(d)) return true;
    return changed;
}

const handoff::NowPlaying* handoff_offer(const Desktop& d) {
    const auto& h = d.handoff;
    // No offer for playback on this device itself or during a takeover. The pointer leads into
    // `d.handoff` and holds only until `now_playing` changes.
    if (!h.worker || !h.signed_in || h.pending || !h.now_playing || h.now_playing->device.current) return nullptr;
    if (h.now_playing->status != "playing" && h.now_playing->status != "recent") return nullptr;
    return &*h.now_playing;
}

bool claim_playback_for(Desktop& d, std::string_view episode_id, const std::filesystem::path& library_path,
                        DesktopCx& cx) {
    const auto* player_library = entry_with_id(d, d.player_library_id);
    const bool keep_speed = player_library && libraries::same_path(player_library->path, library_path);
    // If this starts a worker for another key, `now_playing` has just been cleared, so the claim
    // returns false and playback starts without a takeover.
    if (!ensure_handoff_worker(d, library_path)) return false;
    const auto& np = d.handoff.now_playing;
    // Stricter than the offer: "recent" playback elsewhere does not stand in the way of starting
    // here.
    if (np && !np->device.current && np->status == "playing") {
        TakeoverTarget::Local local;
        local.keep_speed = keep_speed;
        local.speed = d.audio.speed;
        local.episode_id = std::string(episode_id);
        // The position carries over only for the same episode in the same library; an equal id in
        // another library starts at 0.
        local.position_ms = keep_speed && d.audio.episode_id == episode_id ? d.audio.position_ms : 0;
        send_takeover(d, TakeoverTarget{std::move(local)}, cx);
        return true;
    }
    // Playback starts locally now, so the answer to an earlier takeover must no longer match and
    // is handled as stale.
    ++d.handoff.request_seq;
    d.handoff.pending.reset();
    return false;
}

bool claim_playback(Desktop& d, std::string_view episode_id, DesktopCx& cx) {
    const auto* entry = entry_with_id(d, d.player_library_id);
    const std::filesystem::path path = entry ? entry->path : d.db_path;
    return claim_playback_for(d, episode_id, path, cx);
}

void continue_here(Desktop& d, DesktopCx& cx) {
    if (!ensure_handoff_worker(d, std::nullopt)) return;
    // Asked after the worker is settled, since that step can clear `now_playing`.
    const handoff::NowPlaying* offer = handoff_offer(d);
    if (!offer) return;
    // Copies the offer, which points into state that later events replace.
    TakeoverTarget target{TakeoverTarget::Remote{*offer}};
    set_notice(d, std::string(continuing_here));
    send_takeover(d, std::move(target), cx);
}

std::optional<std::thread> report_playback_at_quit(Desktop& d) {
    const player::AudioSnapshot s = d.player ? player::snapshot(*d.player) : d.audio;
    const bool due = d.handoff.worker && d.handoff.session && !unloaded(s) && d.handoff.worker->connection;
    std::optional<worker::QuitReport> report;
    // Everything the report needs is copied here, before the stop below clears the session and the
    // worker.
    if (due) {
        handoff::PlaybackPresence presence = d.handoff.session->presence;
        presence.playing = false;
        const std::string& local = d.handoff.session->local_episode_id;
        if (s.episode_id == local) {
            presence.position_ms = std::max<std::int64_t>(s.position_ms, 0);
            presence.speed = s.speed;
        }
        report.emplace(worker::QuitReport{std::nullopt, std::move(presence), *d.handoff.worker->connection, local,
                                          d.player_library_lock ? d.player_library_lock : d.library_lock});
    }
    // No final report from the worker: the quit thread posts it, and it would otherwise go out
    // twice.
    stop_handoff_worker(d, s, false);
    // With nothing to report the audio worker stays in `d.player` for the caller.
    if (!report) return std::nullopt;
    if (d.player) report->player.emplace(std::move(*d.player));
    d.player.reset();
    try {
        // The caller must join or detach the thread; destroying a joinable `std::thread` ends the
        // program.
        return std::thread(worker::post_quit_report, std::move(*report));
    } catch (...) {
        // No thread: the report is dropped and the audio worker shut down with it, here.
        std::fputs("Playback handoff: no thread for the final report\n", stderr);
        return std::nullopt;
    }
}

} // namespace desktop
