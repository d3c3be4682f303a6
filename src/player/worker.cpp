/*
 * Runs the audio worker: a loop in which each pass drains engine events, adopts synced positions,
 * steps the timers, saves the position and then sleeps until a command or the next moment of
 * interest. All steps share one WorkerState, whose snapshot is published after each pass and each
 * handled command. Commands that start or resume playback take the known sync mark, wait at the
 * gate and then look for a newer position, in that order. start_worker must come before the first
 * pass. Errors end up as a message in the snapshot and do not stop the loop.
 */
#include "player/worker.hpp"

#include "base/numeric.hpp"
#include "base/uuid.hpp"
#include "core/downloads/records.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace player {

using namespace std::chrono_literals;

namespace {

// Paces both the periodic position save and the check for a finished download.
constexpr auto checkpoint_interval = 1s;
// How long after a resume another device's newer position may still move the playback.
constexpr auto resume_window = 15s;
// A synced selection does not replace the current episode within this time of a user command.
constexpr auto refresh_quiet = 5000ms;

// A loading episode counts as active even when paused, so a synced selection cannot replace it
// while it opens.
bool is_active(const WorkerState& state) {
    const auto& s = state.snapshot;
    return s.episode_id && (s.loading || !s.paused) && !s.ended;
}

// Without a known duration only the lower bound applies. With a duration of 60000, -500 becomes 0
// and 75000 becomes 60000.
std::int64_t clamp_to_episode(const WorkerState& state, std::int64_t position_ms) {
    if (position_ms < 0) position_ms = 0;
    if (state.snapshot.duration_ms) {
        auto d = base::saturating_cast<std::int64_t>(static_cast<double>(*state.snapshot.duration_ms));
        if (position_ms > d) position_ms = d;
    }
    return position_ms;
}

// Dividing as a double keeps the milliseconds: 1500 becomes 1.5.
std::string seconds_text(std::int64_t ms) { return base::format_double(static_cast<double>(ms) / 1000.0); }

Result<void> seek_engine(WorkerState& state, std::int64_t target_ms) {
    return state.mpv().command({"seek", seconds_text(std::max<std::int64_t>(target_ms, 0)), "absolute+exact"});
}

// The seek of a position that arrived while loading, or of an intro that had to wait for the
// duration: errors are dropped, the play position simply stays where the engine put it.
void seek_quietly(WorkerState& state, std::int64_t target_ms) {
    target_ms = std::max<std::int64_t>(target_ms, 0);
    // The snapshot changes only once the engine has accepted the seek, so a refused one leaves the
    // shown position alone.
    if (!seek_engine(state, target_ms)) return;
    state.snapshot.position_ms = target_ms;
    ++state.snapshot.seek_count;
    state.last_seek = std::pair{target_ms, state.now()};
}

// Call this before waiting at the gate: a position delivered during the wait then ranks above the
// mark and is recognised as new. A failed read gives 0 and does not block playback.
std::uint64_t mark_of(WorkerState& state, const std::string& episode_id) {
    auto mark = state.source.synced_position(state.db(), episode_id);
    return mark ? *mark : 0;
}

// Blocks the worker thread for as long as the gate holds. Passing the stop flag lets a shutdown
// end the wait early; without a gate there is nothing to wait for.
GateWait wait_at_gate(WorkerState& state) {
    if (!state.sync_gate) return GateWait::Open;
    return state.sync_gate->wait(state.stop ? &state.stop->requested : nullptr);
}

// After a Synced wait the position in use was read from fresh state, so no later check is needed.
// Otherwise the episode, the time and the old mark are kept, and synced_refresh uses them to catch
// a position that arrives late.
void set_resume_check(WorkerState& state, std::uint64_t mark, GateWait waited) {
    if (waited == GateWait::Synced || !state.snapshot.episode_id) {
        state.resume_check.reset();
        return;
    }
    state.resume_check = ResumeCheck{*state.snapshot.episode_id, state.now(), mark};
}

// Playing, at a speed-up inside a pause: back to the base speed before the position jumps.
Result<void> restore_base_speed(WorkerState& state) {
    if (state.speed_multiplier != 1.0) {
        TRY(state.mpv().set_property("speed", base::format_double(state.snapshot.speed)));
        state.speed_multiplier = 1.0;
    }
    state.lag_probe.reset();
    return {};
}

// First a newer synced position for the episode just resumed is adopted; then, while nothing
// plays and no command came lately, the synced selection of what to play.
void synced_refresh(WorkerState& state) {
    auto& s = state.snapshot;
    if (state.resume_check) {
        // A check is good only for the episode it was made for; once that one stops being active
        // or another takes its place, the check is dropped.
        if (is_active(state) && s.episode_id && state.resume_check->episode_id == *s.episode_id) {
            if (state.now() - state.resume_check->started_at > resume_window) {
                state.resume_check.reset();
            } else {
                auto newer = state.source.synced_position_for_device(state.db(), *s.episode_id,
                                                                     state.resume_check->known_mark);
                if (!newer) {
                    report(state, "Adopt synced playback", newer.error());
                    state.refresh_pending = false;
                    return;
                }
                if (*newer) {
                    SyncedSession session = **newer;
                    std::int64_t position = clamp_to_episode(state, session.position_ms);
                    // The engine cannot seek in a file that is not open yet, so the position is
                    // parked until the FileLoaded event applies it.
                    if (!state.loaded) {
                        state.pending_start_ms = position;
                    } else {
                        // The lambda gives TRY a Result to return to, so either failure ends in
                        // one report.
                        auto moved = [&]() -> Result<void> {
                            TRY(restore_base_speed(state));
                            TRY(seek_engine(state, position));
                            state.last_seek = std::pair{position, state.now()};
                            return {};
                        }();
                        if (!moved) report(state, "Adopt synced playback", moved.error());
                    }
                    s.position_ms = position;
                    ++s.seek_count;
                    state.adopted_session = session;
                    // Raising the mark keeps this same session from being adopted again, while a
                    // still newer one can be within the window.
                    state.resume_check->known_mark = session.rank;
                    state.refresh_pending = false;
                    if (state.loaded) refresh_chapter_target(state);
                    return;
                }
            }
        } else {
            state.resume_check.reset();
        }
    }
    // refresh_pending stays set here, so the synced selection is looked up as soon as playback is
    // no longer active.
    if (is_active(state)) return;
    auto now = state.now();
    // This also leaves the refresh pending: a command given 2 s ago postpones the selection for
    // another 3 s.
    if (state.last_command_at && now - *state.last_command_at < refresh_quiet) return;
    // Cleared before the lookup, so a failing store is reported once and not on every pass; the
    // next Refresh command asks again.
    state.refresh_pending = false;
    SelectionInput input;
    input.ever_commanded = state.last_command_at.has_value();
    if (state.last_command_at)
        input.ms_since_command = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.last_command_at).count());
    input.adopted = state.adopted_session;
    auto selection = state.source.playback_selection(state.db(), input);
    if (!selection) {
        report(state, "Adopt synced playback", selection.error());
        return;
    }
    if (!*selection) return;
    Selection chosen = std::move(**selection);
    // The engine is silenced before any state is replaced. If that fails, the current episode
    // stays in the snapshot as it was.
    auto stopped = [&]() -> Result<void> {
        TRY(sleep_timer_off(state));
        TRY(state.mpv().set_property("pause", "yes"));
        TRY(state.mpv().command({"stop"}));
        // Leftover events of the stopped file must not be handled against the episode that takes
        // its place.
        drain_events_discarding(state);
        return {};
    }();
    if (!stopped) {
        report(state, "Adopt synced playback", stopped.error());
        return;
    }
    state.loaded = false;
    state.device_failed = false;
    state.last_seek.reset();
    // The running analysis is told to stop through its shared flag before the state that refers to
    // it is thrown away.
    if (state.analysis.kind == PauseAnalysisState::Kind::Running && state.analysis.cancel) state.analysis.cancel->store(true);
    state.analysis = PauseAnalysisState{};
    state.speed_multiplier = 1.0;
    state.lag_probe.reset();
    state.progress_valid = false;
    // A new id keeps later checkpoints of this episode apart from the session that was just
    // stopped.
    state.session_id = base::uuid::v4();
    state.subscription_id = chosen.row.subscription_id;
    // Read before the snapshot is reset, so the count goes on rising, say from 7 to 8, and the
    // change of position shows as a jump.
    std::uint64_t seeks = s.seek_count + 1;
    s = AudioSnapshot{};
    // A zero or negative stored duration is left unset, so clamp_to_episode does not pin the
    // position to 0.
    if (chosen.row.duration_ms && *chosen.row.duration_ms > 0)
        s.duration_ms = static_cast<std::uint64_t>(*chosen.row.duration_ms);
    s.title = chosen.row.title;
    s.show_title = chosen.row.show_title;
    s.artwork_path = chosen.row.artwork_path.to_optional();
    s.episode_id = chosen.row.id;
    s.position_ms = std::max<std::int64_t>(chosen.session.position_ms, 0);
    s.speed = clamp_rate(chosen.session.speed);
    s.seek_count = seeks;
    // Showing another device's episode is not playback on this one: with this set,
    // write_checkpoint saves nothing. A seek or a speed change clears it.
    s.hold_checkpoints = true;
    s.paused = true;
    // The row is moved from last, after the fields above have been copied out of it.
    state.current_row = std::move(chosen.row);
    state.adopted_session = chosen.session;
}

// These commands stamp last_command_at and so start the quiet time. Refresh, sleep timer and
// settings commands do not, since they choose neither an episode nor a position.
bool is_user_command(PlayerCommand::Kind k) {
    using K = PlayerCommand::Kind;
    return k == K::Play || k == K::Adopt || k == K::TogglePause || k == K::Pause || k == K::SeekBy || k == K::SeekTo ||
           k == K::SetSpeed || k == K::Replay;
}

// With a file loaded the engine moves; without one only the snapshot and the store do. With an
// ended episode or no row it succeeds without doing anything.
Result<void> seek_command(WorkerState& state, std::int64_t target_ms, bool absolute) {
    auto& s = state.snapshot;
    if (state.loaded) {
        // Only an absolute seek is dropped when it leads to the current position; a relative one
        // still goes through.
        if (absolute && target_ms == s.position_ms) return {};
        // The user has now chosen a position, so neither a late synced position nor a parked start
        // may override it.
        state.resume_check.reset();
        state.pending_start_ms.reset();
        TRY(seek_or_speed(state, target_ms));
        // The end of the chapter to stop at depends on the position, so a jump may have changed
        // it.
        if (state.sleep_fade != SleepFade::Off && state.sleep_kind.tag == SleepKind::Tag::ChapterEnd)
            refresh_chapter_target(state);
        return {};
    }
    if (!s.ended && state.current_row) {
        s.position_ms = target_ms;
        ++s.seek_count;
        // Must precede write_checkpoint, which would otherwise skip saving the new position of an
        // adopted episode.
        s.hold_checkpoints = false;
        // A file still loading starts where it was asked to once it is open.
        if (s.loading) state.pending_start_ms = target_ms;
        return write_checkpoint(state);
    }
    return {};
}

// Works in seconds and limits before converting: from 20000 ms, -30 gives 0 and +15 gives 35000,
// cut to the duration if that is known.
std::int64_t seek_target(const WorkerState& state, double seconds) {
    double target = static_cast<double>(state.snapshot.position_ms) / 1000.0 + seconds;
    return clamp_to_episode(state, base::saturating_cast<std::int64_t>(std::max(target, 0.0) * 1000.0));
}

// The order of the cases matters: a failed device and a file still opening both have loaded unset,
// and would otherwise fall through to the last case, which loads the episode from scratch.
Result<void> toggle_pause(WorkerState& state) {
    auto& s = state.snapshot;
    // After a device failure there is no open file whose pause could be flipped, so the press
    // tries the load again.
    if (state.device_failed && state.current_row) {
        store::EpisodeRow row = *state.current_row;
        return load_episode(state, row, std::nullopt);
    }
    if (s.loading && !state.loaded) {
        // A stream that is still opening: pausing must not start it over.
        if (!s.paused) {
            TRY(state.mpv().set_property("pause", "yes"));
            s.paused = true;
            state.resume_check.reset();
        } else {
            TRY(state.mpv().set_property("pause", "no"));
            s.paused = false;
        }
        return {};
    }
    if (state.loaded && s.paused) {
        std::string id = s.episode_id.value_or("");
        // The mark is read before the gate and the newer position after it, so whatever a sync
        // delivers in between is found.
        std::uint64_t mark = mark_of(state, id);
        GateWait waited = wait_at_gate(state);
        auto newer = TRY(state.source.synced_position_for_device(state.db(), id, mark));
        if (newer) {
            std::int64_t position = clamp_to_episode(state, newer->position_ms);
            // The seek happens while still paused, so nothing is heard from the old position.
            TRY(seek_engine(state, position));
            s.position_ms = position;
            ++s.seek_count;
            state.last_seek = std::pair{position, state.now()};
            state.adopted_session = *newer;
        }
        TRY(state.mpv().set_property("pause", "no"));
        tick(state);
        TRY(write_checkpoint(state));
        set_resume_check(state, mark, waited);
        return {};
    }
    if (state.loaded) {
        state.resume_check.reset();
        state.pending_start_ms.reset();
        TRY(state.mpv().set_property("pause", "yes"));
        tick(state);
        return write_checkpoint(state);
    }
    // Reached when an episode is shown but not open in the engine, for example one taken over by
    // synced_refresh: the first press loads it.
    if (s.ended || !state.current_row) return {};
    store::EpisodeRow row = *state.current_row;
    std::uint64_t mark = mark_of(state, row.id);
    GateWait waited = wait_at_gate(state);
    auto newer = TRY(state.source.synced_position_for_device(state.db(), row.id, mark));
    if (newer) {
        TRY(load_episode(state, row, Adoption{newer->position_ms, clamp_rate(newer->speed)}));
        state.adopted_session = *newer;
    } else {
        // The snapshot's position and speed are used because they may come from an adopted session
        // or from a seek made while nothing was loaded.
        TRY(load_episode(state, row, Adoption{s.position_ms, s.speed}));
    }
    set_resume_check(state, mark, waited);
    return {};
}

// Settings of the show win over the general ones; a value the show leaves unset falls back. For
// example, shorten_pauses off for the show stays off even when it is on in general.
Result<void> reload_audio_settings(WorkerState& state) {
    if (!state.subscription_id) return {};
    auto show = TRY(store::subscription_settings(state.db(), *state.subscription_id));
    bool level = TRY(store::read_bool_setting(state.db(), "level_speech"));
    bool shorten = TRY(store::read_bool_setting(state.db(), "shorten_pauses"));
    level = show.level_speech.value_or(level);
    shorten = show.shorten_pauses.value_or(shorten);
    // Compared before the new value is stored, since the old one is needed to see a change.
    bool shorten_changed = shorten != state.shorten_pauses;
    state.level_speech = level;
    state.shorten_pauses = shorten;
    TRY(apply_filters(state));
    // A change of level_speech alone keeps the existing analysis; it is started anew only when
    // shortening was switched or a download was still awaited.
    if (state.analysis.kind == PauseAnalysisState::Kind::WaitingForDownload || shorten_changed) {
        if (!state.snapshot.episode_id || state.snapshot.ended) {
            spawn_analysis(state, std::nullopt);
        } else {
            auto file = TRY(downloads::verify_ready_file(state.db(), *state.snapshot.episode_id));
            spawn_analysis(state, file);
        }
    }
    return shorten_pause(state);
}

// Loads `row` at its stored position once the gate lets it (a sync in flight may bring a newer
// one), and watches for another device's newer position arriving after.
Result<void> load_at_stored_position(WorkerState& state, const store::EpisodeRow& row) {
    // Read before the gate for the same reason as in toggle_pause: it is the mark that later
    // arrivals must beat.
    std::uint64_t mark = mark_of(state, row.id);
    GateWait waited = wait_at_gate(state);
    TRY(load_episode(state, row, std::nullopt));
    // Comes after the load because it takes the episode id from the snapshot, which must by then
    // be that of the new episode.
    set_resume_check(state, mark, waited);
    return {};
}

// Sets rearm only after the load or toggle has succeeded; TRY leaves earlier on an error, and
// handle_command then skips re-arming the sleep timer.
Result<void> dispatch(WorkerState& state, PlayerCommand& command, bool& rearm) {
    using K = PlayerCommand::Kind;
    auto& s = state.snapshot;
    switch (command.kind) {
    case K::Play: {
        const store::EpisodeRow& row = *command.row;
        if (command.start_ms) {
            // A position the user chose: another device's newer position does not replace it.
            (void)wait_at_gate(state);
            state.resume_check.reset();
            state.pending_start_ms.reset();
            TRY(load_episode(state, row, std::nullopt, command.start_ms));
        } else {
            TRY(load_at_stored_position(state, row));
        }
        rearm = true;
        return {};
    }
    case K::Replay: {
        // The window may show another library than this one; the worker has the ended row and
        // its own connection to the library it comes from.
        if (!s.ended || !state.current_row) return {};
        const store::EpisodeRow row = *state.current_row;
        // The position is written to the store first, because the load that follows starts from
        // what is stored there.
        TRY(store::seek_episode(state.db(), row.id, std::max<std::int64_t>(command.position_ms, 0), command.speed));
        TRY(load_at_stored_position(state, row));
        rearm = true;
        return {};
    }
    // Just raises the flag; the lookup happens in the next worker_pass.
    case K::Refresh: state.refresh_pending = true; return {};
    case K::Adopt:
        state.resume_check.reset();
        state.pending_start_ms.reset();
        // The position comes with the command, so this neither waits at the gate nor sets up a
        // later check.
        TRY(load_episode(state, *command.row, Adoption{std::max<std::int64_t>(command.position_ms, 0), command.speed}));
        rearm = true;
        return {};
    case K::TogglePause: {
        TRY(toggle_pause(state));
        rearm = true;
        return {};
    }
    case K::Pause:
        state.resume_check.reset();
        state.pending_start_ms.reset();
        TRY(state.mpv().set_property("pause", "yes"));
        if (state.loaded) tick(state);
        // Set directly because tick is skipped when nothing is loaded, and a file still opening
        // must show as paused too.
        s.paused = true;
        return write_checkpoint(state);
    case K::SeekBy: return seek_command(state, seek_target(state, command.seconds), false);
    case K::SeekTo: {
        std::int64_t target = clamp_to_episode(state, std::max<std::int64_t>(command.position_ms, 0));
        return seek_command(state, target, true);
    }
    case K::SetSpeed: {
        double speed = clamp_rate(command.speed);
        state.resume_check.reset();
        state.pending_start_ms.reset();
        s.hold_checkpoints = false;
        // The engine runs at base speed times the speed-up inside a pause. With a multiplier of 2,
        // going from 1.5 to 1.0 changes the engine from 3 to 2.
        double before = s.speed * state.speed_multiplier;
        double after = speed * state.speed_multiplier;
        TRY(state.mpv().set_property("speed", base::format_double(after)));
        // A probe is worth starting only if a loaded file really changes speed.
        if (state.loaded && before != after) {
            state.lag_probe = SpeedLagProbe{{}, before, after, static_cast<double>(s.position_ms) / 1000.0, 0};
        }
        s.speed = speed;
        // Saved apart from the episode as well, since start_worker reads this value for the next
        // run.
        TRY(store::set_playback_speed(state.db(), speed));
        if (!s.ended) TRY(write_checkpoint(state));
        return {};
    }
    case K::ReloadAudioSettings: return reload_audio_settings(state);
    case K::SetSleepTimer: return set_sleep_timer(state, command.sleep_timer);
    // handle_command returns before dispatch for this kind; the case keeps the switch complete.
    case K::Shutdown: return {};
    }
    return {};
}

} // namespace

// There is one message slot, so a later report replaces an earlier one.
void report(WorkerState& state, std::string_view label, const base::Error& error) {
    state.snapshot.message = fmt::format("{}: {}", label, error.full());
}

// While the sleep timer fades out, the position at the start of the fade is saved: with the fade
// begun at 600000 and playback at 620000, 600000 is stored, so the part heard half asleep plays
// again. An ended episode keeps its real position.
std::int64_t saved_position(const WorkerState& state) {
    const auto& s = state.snapshot;
    std::int64_t position = state.sleep_fade == SleepFade::Fading && !s.ended ? state.fade_start_ms : s.position_ms;
    return std::max<std::int64_t>(position, 0);
}

// Held checkpoints and a missing episode count as success, so callers need not test for them.
Result<void> write_checkpoint(WorkerState& state) {
    const auto& s = state.snapshot;
    if (s.hold_checkpoints || !s.episode_id) return {};
    return store::start_playback_session(state.db(), *s.episode_id, state.session_id, saved_position(state), s.speed);
}

// Drops every queued event whatever its kind, so call it only when nothing that is queued still
// matters.
void drain_events_discarding(WorkerState& state) {
    while (state.mpv().poll_event().kind != EngineEvent::Kind::None) {
    }
}

// End reasons other than end of file and error change nothing here, so stopping a file on purpose
// does not finish the episode.
void handle_engine_event(WorkerState& state, const EngineEvent& event) {
    auto& s = state.snapshot;
    switch (event.kind) {
    case EngineEvent::Kind::EndFile:
        if (event.end_reason == end_reason_eof) {
            // An end that arrives while no file counts as loaded must not finish the current
            // episode.
            if (!state.loaded) return;
            if (auto ended = on_episode_end(state); !ended) {
                report(state, "Save finished episode", ended.error());
                s.loading = false;
            }
        } else if (event.end_reason == end_reason_error) {
            // Started past the end of the file (a feed that under-reports the duration, or a
            // position saved against another file): nothing played, so it starts over instead.
            if (event.error == error_nothing_to_play && state.load_start_ms > 0 && state.current_row) {
                // Requiring a start above 0 keeps a file that fails from its very beginning from
                // being reopened again and again. If the reload fails too, the failure is recorded
                // below.
                const store::EpisodeRow row = *state.current_row;
                if (auto again = load_episode(state, row, std::nullopt, std::int64_t{0}); again) return;
            }
            state.loaded = false;
            s.paused = true;
            s.loading = false;
            // Remembered apart from other failures because it can pass: toggle_pause and a changed
            // device list both retry the load.
            state.device_failed = event.error == error_ao_init_failed;
            s.message = state.device_failed ? std::string("No audio output device")
                                            : fmt::format("Could not play this episode: {}", state.mpv().error_text(event.error));
            (void)write_checkpoint(state);
        }
        return;
    case EngineEvent::Kind::FileLoaded: {
        state.loaded = true;
        s.loading = false;
        // std::exchange empties the field as it is read, so the position cannot leak into the next
        // file.
        if (auto start = std::exchange(state.pending_start_ms, std::nullopt)) seek_quietly(state, *start);
        std::int64_t intro = std::exchange(state.pending_intro_ms, 0);
        if (intro > 0) {
            if (auto seconds = state.mpv().get_number("duration")) {
                auto duration = base::saturating_cast<std::int64_t>(std::max(*seconds * 1000.0, 0.0));
                // The intro is skipped only if something remains between it and the outro. With
                // 30000 and 60000, a file of 80000 plays from where it is, while one of 1800000
                // jumps to 30000.
                if (base::saturating_add(intro, state.skip_outro_ms) < duration) seek_quietly(state, intro);
            }
        }
        // Playing a played episode plays it again; an unplayed one keeps its positions, here
        // and on every other device.
        if (s.episode_id) {
            // Runs after the seeks above so that saved_position gives the place where playback
            // really starts.
            if (auto replay = store::replay_if_played(state.db(), *s.episode_id, state.session_id,
                                                      saved_position(state), s.speed);
                !replay)
                report(state, "Save playback state", replay.error());
        }
        return;
    }
    case EngineEvent::Kind::PropertyChange: {
        if (event.reply_id != device_list_reply) return;
        std::optional<std::string> list;
        if (state.watch_devices) list = state.mpv().get_property("audio-device-list");
        bool changed = list != state.device_list;
        state.device_list = std::move(list);
        // The list is compared on each notice, but a change reloads the episode only if the output
        // had failed before; playback that works is left alone.
        if (changed && state.device_failed && state.current_row) {
            store::EpisodeRow row = *state.current_row;
            if (auto reloaded = load_episode(state, row, std::nullopt); !reloaded)
                report(state, "No audio output device", reloaded.error());
        }
        return;
    }
    case EngineEvent::Kind::None:
    case EngineEvent::Kind::Other: return;
    }
}

// Translates the worker's internal timer and analysis state into the fields others see. The time
// saved is meaningful only for Ready, where 12.5 s becomes 12500 ms.
void update_published_fields(WorkerState& state) {
    auto& s = state.snapshot;
    s.sleep_timer = published_sleep_timer(state);
    PauseAnalysisStatus p;
    switch (state.analysis.kind) {
    case PauseAnalysisState::Kind::Idle: p.kind = PauseAnalysisStatus::Kind::Idle; break;
    case PauseAnalysisState::Kind::WaitingForDownload: p.kind = PauseAnalysisStatus::Kind::WaitingForDownload; break;
    case PauseAnalysisState::Kind::Running: p.kind = PauseAnalysisStatus::Kind::Analysing; break;
    case PauseAnalysisState::Kind::Ready:
        p.kind = PauseAnalysisStatus::Kind::Ready;
        p.saved_ms = base::saturating_cast<std::uint64_t>(std::max(state.saved_seconds * 1000.0, 0.0));
        break;
    case PauseAnalysisState::Kind::Failed:
        p.kind = PauseAnalysisStatus::Kind::Failed;
        p.failure = state.analysis.failure;
        break;
    }
    s.pause_analysis = std::move(p);
}

// Creates the channels and base times that worker_pass relies on, so it must run once before the
// first pass.
void start_worker(WorkerState& state) {
    auto [sender, receiver] = base::make_channel<AnalysisResult>();
    state.analysis_sender = std::move(sender);
    state.analysis_receiver = std::move(receiver);
    auto [chapter_sender, chapter_receiver] = base::make_channel<ChapterStarts>();
    state.chapter_sender = std::move(chapter_sender);
    state.chapter_receiver = std::move(chapter_receiver);
    state.session_id = base::uuid::v4();
    // Makes the first pass look for a synced selection without waiting for a Refresh command.
    state.refresh_pending = true;
    state.watch_devices = state.engine && state.engine->watch_devices();
    // If the stored speed cannot be read, the snapshot keeps its default.
    if (auto speed = store::playback_speed(state.db())) state.snapshot.speed = *speed;
    if (auto applied = apply_filters(state); !applied) report(state, "Audio filters", applied.error());
    // Starting all three clocks together means the first periodic save and download check come no
    // earlier than one interval from now.
    state.loop_instant = state.now();
    state.last_checkpoint = state.loop_instant;
    state.last_download_check = state.loop_instant;
}

// Events come first, so the steps below see whether a file has opened or ended; the published
// fields come last, so they include what this pass changed.
void worker_pass(WorkerState& state) {
    auto& s = state.snapshot;
    for (EngineEvent e = state.mpv().poll_event(); e.kind != EngineEvent::Kind::None; e = state.mpv().poll_event())
        handle_engine_event(state, e);
    if (state.refresh_pending) synced_refresh(state);
    if (state.loaded) tick(state);

    Instant now = state.now();
    // The sleep timer advances by the time since the last pass, however long a command blocked in
    // between; a clock that did not advance counts as zero.
    Duration pass_delta = now > state.loop_instant ? now - state.loop_instant : Duration::zero();
    state.loop_instant = now;
    take_chapter_results(state);
    sleep_timer_step(state, pass_delta);

    // Nothing is saved while paused, as the position stands still and the pause commands write
    // their own checkpoint.
    if (state.loaded && !s.paused && now - state.last_checkpoint >= checkpoint_interval) {
        if (auto saved = write_checkpoint(state); !saved) report(state, "Save playback position", saved.error());
        state.last_checkpoint = now;
    }

    if (state.loaded && !s.ended && state.skip_outro_ms > 0 && s.duration_ms) {
        auto duration = base::saturating_cast<std::int64_t>(static_cast<double>(*s.duration_ms));
        // With a duration of 1800000 and an outro of 60000 the episode ends at 1740000.
        std::int64_t outro_start = duration - state.skip_outro_ms;
        // The same rule as at load: an episode no longer than intro plus outro is played whole,
        // also when only the engine knew its duration.
        bool fits = base::saturating_add(state.intro_ms, state.skip_outro_ms) < duration;
        if (fits && outro_start > 0 && s.position_ms >= outro_start) {
            // Stops the engine and discards its events before finishing the episode, so leftovers
            // of the old file cannot act on whatever on_episode_end sets up.
            auto finished = [&]() -> Result<void> {
                TRY(state.mpv().command({"stop"}));
                drain_events_discarding(state);
                return on_episode_end(state);
            }();
            if (!finished) {
                report(state, "Save finished episode", finished.error());
                s.loading = false;
            }
        }
    }

    if (state.analysis.kind == PauseAnalysisState::Kind::WaitingForDownload &&
        now - state.last_download_check >= checkpoint_interval) {
        // Updated before the check, so a failing one is also retried at most once per interval.
        state.last_download_check = now;
        if (s.episode_id) {
            auto file = downloads::verify_ready_file(state.db(), *s.episode_id);
            if (!file)
                report(state, "Check for the download", file.error());
            else if (*file)
                spawn_analysis(state, *file);
        }
    }

    take_analysis_results(state);
    // Follows the analysis results, so intervals that have just arrived take effect in this same
    // pass.
    if (auto shortened = shorten_pause(state); !shortened) report(state, "Shorten pauses", shortened.error());
    update_published_fields(state);
}

// The longest time to sleep before the next pass: shorter during a fade so the steps stay fine,
// and cut further when the edge of a pause comes sooner.
Duration worker_wait(const WorkerState& state) {
    Duration wait = state.sleep_fade == SleepFade::Fading ? Duration(50ms) : Duration(150ms);
    if (state.loaded && !state.snapshot.paused && state.analysis.kind == PauseAnalysisState::Kind::Ready &&
        state.analysis.intervals) {
        double u = static_cast<double>(state.snapshot.position_ms) / 1000.0;
        // Turns the measured lag from real seconds into seconds of the episode, the unit of the
        // position.
        double e = effective_lag(state.lag_samples) * state.snapshot.speed;
        if (auto edge = next_window_edge(*state.analysis.intervals, u, e)) {
            double rate = state.snapshot.speed * state.speed_multiplier;
            // Playback covers the distance at the full engine rate: an edge 0.2 s ahead at rate 2
            // is 100 ms away. A rate of 0 gives 0.
            double seconds = rate > 0 ? (*edge - u) / rate : 0;
            Duration until = seconds_duration(seconds);
            // At least 10 ms, so an edge that is already reached does not turn the loop into a
            // busy one.
            wait = until < Duration(10ms) ? Duration(10ms) : std::min(until, wait);
        }
    }
    return wait;
}

// Returns false only for Shutdown, which ends the loop; a failed command leaves its message in the
// snapshot and the worker goes on.
bool handle_command(WorkerState& state, PlayerCommand command) {
    using K = PlayerCommand::Kind;
    auto& s = state.snapshot;
    if (command.kind == K::Shutdown) return false;
    if (is_user_command(command.kind)) state.last_command_at = state.now();

    // The sleep timer sees the command before it runs and may use it up, in which case it is not
    // dispatched.
    SleepTimerBeforeCommand sleep = sleep_timer_before_command(state, command);
    if (sleep.spent) return true;

    bool rearm = false;
    auto done = dispatch(state, command, rearm);
    if (!done) {
        s.message = done.error().full();
        s.loading = false;
        return true;
    }
    if (rearm) rearm_fired(state, sleep.fired);
    // Restarts the save interval, so the next periodic checkpoint comes a full interval after
    // these commands.
    if (command.kind == K::Play || command.kind == K::Replay || command.kind == K::TogglePause)
        state.last_checkpoint = state.now();
    return true;
}

// Saves the last stretch since the periodic checkpoint. The snapshot is no longer published at
// this point, so a failure goes to stderr.
void worker_exit(WorkerState& state) {
    if (!state.loaded || state.snapshot.paused) return;
    tick(state);
    if (auto saved = write_checkpoint(state); !saved)
        std::fprintf(stderr, "Save playback on exit: %s\n", saved.error().full().c_str());
}

void run_worker(WorkerState& state, base::Receiver<PlayerCommand>& commands, SharedSnapshot& shared) {
    start_worker(state);
    for (;;) {
        worker_pass(state);
        publish_snapshot(shared, state.snapshot);
        PlayerCommand command;
        // A command ends the sleep early; otherwise the timeout simply leads to the next pass.
        auto status = commands.recv_until(command, std::chrono::steady_clock::now() + worker_wait(state));
        if (status == base::RecvStatus::TimedOut || status == base::RecvStatus::Empty) continue;
        // No sender is left, so no command can come any more; this ends the loop just as Shutdown
        // does.
        if (status == base::RecvStatus::Disconnected) break;
        if (!handle_command(state, std::move(command))) break;
        // Published at once, so the effect of a command shows without waiting for the next pass to
        // finish.
        publish_snapshot(shared, state.snapshot);
    }
    worker_exit(state);
}

} // namespace player
