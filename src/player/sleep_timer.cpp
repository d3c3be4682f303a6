/*
 * Offers the sleep timer choices and runs the chosen timer inside the audio worker. The state
 * lives in WorkerState: sleep_kind is what the timer waits for, sleep_fade whether it is off,
 * armed or fading, and sleep_fired the record of a timer that stopped playback. sleep_timer_step
 * takes the elapsed time and moves an armed timer through the fade to the pause.
 * sleep_timer_before_command has to see a command before it takes effect, because it compares it
 * with the current episode and pause state. Chapter starts arrive later through a channel, and the
 * target is then looked up again.
 */
#include "player/sleep_timer.hpp"

#include "base/numeric.hpp"
#include "player/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace player {

using namespace std::chrono_literals;

bool is_accepted_minutes(std::uint32_t minutes) {
    // Bit n of the mask is set when n minutes is accepted: bits 5, 10, 15, 30, 45 and 60. The
    // limit of 60 is tested first because shifting a 64-bit value by 64 or more is undefined.
    return minutes <= 60 && ((0x1000200040008420ULL >> minutes) & 1) != 0;
}

std::string sleep_timer_label(const SleepTimer& timer) {
    switch (timer.mode) {
    case SleepTimer::Mode::Minutes: return base::counted(timer.minutes, "minute", "minutes");
    case SleepTimer::Mode::EndOfEpisode: return "End of episode";
    case SleepTimer::Mode::EndOfChapter: return "End of chapter";
    }
    return {};
}

std::vector<SleepTimer> sleep_timer_choices(bool has_chapters) {
    std::vector<SleepTimer> out;
    for (std::uint32_t m : {5u, 10u, 15u, 30u, 45u, 60u}) out.push_back(SleepTimer::of_minutes(m));
    if (has_chapters) out.push_back(SleepTimer::end_of_chapter());
    out.push_back(SleepTimer::end_of_episode());
    return out;
}

// Off is the last entry, so from off the index wraps to 5 minutes. A timer missing from the cycle,
// such as 20 minutes or end of chapter without chapters, also leads to 5 minutes.
std::optional<SleepTimer> next_sleep_timer(const std::optional<SleepTimer>& current, bool has_chapters) {
    std::vector<std::optional<SleepTimer>> cycle;
    for (const auto& c : sleep_timer_choices(has_chapters)) cycle.emplace_back(c);
    cycle.emplace_back(std::nullopt); // off closes the cycle
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        if (cycle[i] == current) return cycle[(i + 1) % cycle.size()];
    }
    return cycle.front();
}

StoredSleepTimer store_sleep_timer(const std::optional<SleepTimer>& timer) {
    if (!timer) return {};
    // The enum's numbers are the stored form, so renumbering Mode would change the meaning of
    // saved timers.
    return {static_cast<std::int32_t>(timer->mode), timer->minutes};
}

std::optional<SleepTimer> load_sleep_timer(StoredSleepTimer stored) {
    if (stored.mode < 0 || stored.mode > 2) return std::nullopt;
    return SleepTimer{static_cast<SleepTimer::Mode>(stored.mode), stored.minutes};
}

// ---- The timer in the audio worker --------------------------------------------------------------

namespace {

// A timer that fired may be taken up again this long after, by playing on where it stopped.
constexpr auto rearm_window = 120s;
// The volume fades out over the last ten seconds; a command during the fade adds five minutes.
constexpr auto fade_length = 10s;
constexpr auto fade_extension = 300s;

Result<void> restore_volume(WorkerState& state) { return state.mpv().set_property("volume", "100.0"); }

// Serves as a divisor, so a zero, infinite or NaN product falls back to 1.0. A speed of 1.5 with a
// multiplier of 1.2 gives 1.8.
double effective_speed(const WorkerState& state) {
    double v = state.snapshot.speed * state.speed_multiplier;
    return std::isnormal(v) && v > 0 ? v : 1.0;
}

void arm(WorkerState& state, const SleepTimer& timer, std::int64_t chapter_from_ms) {
    switch (timer.mode) {
    case SleepTimer::Mode::Minutes:
        state.sleep_kind = SleepKind{SleepKind::Tag::Countdown, std::chrono::minutes(timer.minutes)};
        break;
    case SleepTimer::Mode::EndOfEpisode: state.sleep_kind = SleepKind{SleepKind::Tag::EpisodeEnd}; break;
    case SleepTimer::Mode::EndOfChapter: {
        auto [found, start] = next_chapter_start(state, chapter_from_ms);
        // The starting point is kept with the target so that the search can be repeated when
        // chapters arrive. With none found the timer stays armed but cannot fire.
        state.sleep_kind = SleepKind{SleepKind::Tag::ChapterEnd, {}, found, start, chapter_from_ms};
        break;
    }
    }
    state.sleep_fade = SleepFade::Armed;
    state.sleep_choice = timer;
}

// The end-of-chapter timer aims at the first chapter start after where it looks from.
void aim_at_next_chapter(WorkerState& state) {
    auto [found, start] = next_chapter_start(state, state.sleep_kind.from_ms);
    state.sleep_kind.found = found;
    state.sleep_kind.target_ms = start;
}

} // namespace

// The volume is touched only if a fade had lowered it. The timer is off even when restoring the
// volume fails.
Result<void> sleep_timer_off(WorkerState& state) {
    bool was_fading = state.sleep_fade == SleepFade::Fading;
    state.sleep_fade = SleepFade::Off;
    if (was_fading) return restore_volume(state);
    return {};
}

void sleep_timer_step(WorkerState& state, Duration pass_delta) {
    if (state.sleep_fired) {
        // Adding is capped at the maximum, since a signed duration would overflow. This runs
        // before the early return because the time since firing also counts while paused.
        auto max = Duration::max();
        state.sleep_fired->since = state.sleep_fired->since > max - pass_delta ? max : state.sleep_fired->since + pass_delta;
    }
    auto& s = state.snapshot;
    if (state.sleep_fade == SleepFade::Off || !state.loaded || s.paused || s.ended) return;
    Duration remaining{};
    switch (state.sleep_kind.tag) {
    case SleepKind::Tag::ChapterEnd: {
        if (!state.sleep_kind.found) return;
        double ms = static_cast<double>(std::max<std::int64_t>(state.sleep_kind.target_ms - s.position_ms, 0));
        // Turns episode time into listening time: 30000 ms left at speed 1.5 is 20 seconds. The
        // countdown below uses elapsed time directly, so speed does not affect it.
        remaining = seconds_duration(ms / 1000.0 / effective_speed(state));
        break;
    }
    case SleepKind::Tag::Countdown:
        state.sleep_kind.remaining = std::max(state.sleep_kind.remaining - pass_delta, Duration::zero());
        remaining = state.sleep_kind.remaining;
        break;
    case SleepKind::Tag::EpisodeEnd: return;
    }
    if (remaining <= Duration::zero()) {
        std::int64_t rewind = s.position_ms;
        // Playback may have run past the chapter start between two steps: with a target of 600000
        // and a position of 600400, it goes back to 600000.
        if (state.sleep_kind.tag == SleepKind::Tag::ChapterEnd && state.sleep_kind.target_ms < s.position_ms)
            rewind = state.sleep_kind.target_ms;
        // A fade overrides that choice, so the part heard at falling volume plays again.
        if (state.sleep_fade == SleepFade::Fading) rewind = state.fade_start_ms;
        state.sleep_fade = SleepFade::Off;
        // Recorded before the seek below, while the position is still the one where the timer
        // fired.
        state.sleep_fired = SleepFiredRecord{state.sleep_choice, Duration::zero(), rewind, s.position_ms};
        auto paused = state.mpv().set_property("pause", "yes");
        // Both properties are set before either result is checked, so a failed pause does not
        // leave the volume lowered.
        auto volume = restore_volume(state);
        auto fired = [&]() -> Result<void> {
            if (!paused) return std::unexpected(paused.error());
            if (!volume) return std::unexpected(volume.error());
            s.paused = true;
            if (rewind != s.position_ms)
                TRY(seek_or_speed(state, rewind));
            else
                TRY(write_checkpoint(state));
            state.position_frozen = true;
            return {};
        }();
        if (!fired) report(state, "Sleep timer", fired.error());
        return;
    }
    if (remaining <= fade_length) {
        if (state.sleep_fade != SleepFade::Fading) {
            state.sleep_fade = SleepFade::Fading;
            // Stored only on entering the fade; later steps must not move the rewind point.
            state.fade_start_ms = s.position_ms;
        }
        // With 4 seconds left the volume is 40.0. The divisor has to match fade_length.
        double fraction = std::min(std::chrono::duration<double>(remaining).count() / 10.0, 1.0);
        auto set = state.mpv().set_property("volume", fmt::format("{:.1f}", fraction * 100.0));
        if (!set) report(state, "Sleep timer", set.error());
        return;
    }
    // A new chapter target can put the remaining time above ten seconds again in mid-fade, and
    // then the volume has to come back.
    bool was_fading = state.sleep_fade == SleepFade::Fading;
    state.sleep_fade = SleepFade::Armed;
    if (was_fading) {
        auto set = restore_volume(state);
        if (!set) report(state, "Sleep timer", set.error());
    }
}

// Starts the fired timer afresh from its original choice, so a countdown gets its full minutes
// again. Exactly 120 seconds still counts as in time.
void rearm_fired(WorkerState& state, const std::optional<SleepFiredRecord>& fired) {
    if (!fired || fired->since > rearm_window) return;
    std::int64_t from = state.snapshot.position_ms;
    // After a fade from 590000 to a chapter start at 600000, playback resumes at 590000. Searching
    // from there would find 600000 again, so the search begins where the timer fired.
    if (from >= fired->rewind_ms - 1000 && from <= fired->fired_at_ms) from = fired->fired_at_ms;
    arm(state, fired->timer, from);
}

Result<void> set_sleep_timer(WorkerState& state, const std::optional<SleepTimer>& timer) {
    // If the volume cannot be restored, the error returns here and the old timer stays as it was.
    if (state.sleep_fade == SleepFade::Fading) TRY(restore_volume(state));
    if (!timer) {
        state.sleep_fade = SleepFade::Off;
        return {};
    }
    // Choosing the timer asks for the chapters again: the feed may have gained them since.
    if (timer->mode == SleepTimer::Mode::EndOfChapter) state.chapters = ChapterCache{};
    arm(state, *timer, state.snapshot.position_ms);
    return {};
}

SleepTimerBeforeCommand sleep_timer_before_command(WorkerState& state, const PlayerCommand& command) {
    using K = PlayerCommand::Kind;
    const auto& s = state.snapshot;
    SleepTimerBeforeCommand out;
    if (command.kind == K::Play || command.kind == K::Adopt) {
        out.fired = std::exchange(state.sleep_fired, std::nullopt);
        // The record survives only when the same episode is started again.
        if (!(s.episode_id && command.row && command.row->id == *s.episode_id)) out.fired.reset();
    } else if (command.kind == K::TogglePause && state.loaded && s.paused) {
        out.fired = std::exchange(state.sleep_fired, std::nullopt);
    } else if (command.kind == K::Pause || command.kind == K::SetSleepTimer) {
        state.sleep_fired.reset();
    }
    if (command.kind == K::Pause) {
        if (auto off = sleep_timer_off(state); !off) report(state, "Sleep timer", off.error());
    }

    bool extends = command.kind == K::Play || command.kind == K::Adopt || command.kind == K::TogglePause ||
                   command.kind == K::SeekBy || command.kind == K::SeekTo || command.kind == K::SetSpeed;
    if (extends && state.sleep_fade == SleepFade::Fading) {
        // A countdown with 4 seconds left becomes 304 seconds. A chapter timer caught in its fade
        // turns into a plain 300-second countdown, while sleep_choice keeps the user's original
        // choice.
        Duration left = state.sleep_kind.tag == SleepKind::Tag::Countdown ? state.sleep_kind.remaining : Duration::zero();
        state.sleep_kind = SleepKind{SleepKind::Tag::Countdown, left + fade_extension};
        state.sleep_fade = SleepFade::Armed;
        if (auto v = restore_volume(state); !v) report(state, "Sleep timer", v.error());
        out.spent = command.kind == K::TogglePause;
    }
    return out;
}

void refresh_chapter_target(WorkerState& state) {
    if (state.sleep_fade == SleepFade::Off || state.sleep_kind.tag != SleepKind::Tag::ChapterEnd) return;
    state.sleep_kind.from_ms = state.snapshot.position_ms;
    aim_at_next_chapter(state);
}

void take_chapter_results(WorkerState& state) {
    ChapterStarts answer;
    while (state.chapter_receiver && state.chapter_receiver.try_recv(answer) == base::RecvStatus::Value) {
        // An answer for an episode that is no longer loaded, or asked for again since, is dropped.
        if (state.chapters.episode_id != answer.episode_id || state.chapters.starts) continue;
        // An answer without starts is stored as an empty list, which marks the question as
        // answered.
        state.chapters.starts = answer.starts ? std::move(*answer.starts) : std::vector<std::int64_t>{};
        if (state.sleep_fade != SleepFade::Off && state.sleep_kind.tag == SleepKind::Tag::ChapterEnd &&
            state.snapshot.episode_id == answer.episode_id) {
            // The search runs from where the timer was aimed, not from the current position. If
            // playback has passed that chapter start meanwhile, the next step fires and goes back
            // to it.
            aim_at_next_chapter(state);
        }
    }
}

SleepTimerState published_sleep_timer(const WorkerState& state) {
    if (state.sleep_fade == SleepFade::Off) return SleepTimerState{};
    SleepTimerState t;
    t.timer = state.sleep_choice;
    t.fading = state.sleep_fade == SleepFade::Fading;
    // Only a countdown publishes its remaining time; chapter and episode timers show as armed.
    if (state.sleep_kind.tag == SleepKind::Tag::Countdown) {
        t.tag = SleepTimerState::Tag::CountingDown;
        t.remaining_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(state.sleep_kind.remaining).count());
    } else {
        t.tag = SleepTimerState::Tag::Armed;
    }
    return t;
}

} // namespace player
