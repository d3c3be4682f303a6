// Moving from one episode to the next: loading with the show's settings and the start position,
// seeking, the next chapter boundary, and the end of an episode.

#include "player/worker.hpp"

#include "base/numeric.hpp"
#include "base/uuid.hpp"
#include "core/downloads/records.hpp"
#include "core/store/playback.hpp"
#include "core/store/settings.hpp"

#include <algorithm>
#include <limits>

namespace player {

namespace {
std::int64_t seconds_to_ms(std::optional<std::uint32_t> seconds) {
    return seconds ? base::saturating_mul(static_cast<std::int64_t>(*seconds), 1000) : 0;
}
} // namespace

// Settings and the start position are worked out before the old episode is touched, so a failure
// there leaves it playing. Then the old position is saved, libmpv is stopped, the new state is set
// up, and the file is loaded last. A chosen start wins over an adoption.
Result<void> load_episode(WorkerState& state, const store::EpisodeRow& row, std::optional<Adoption> adoption,
                          std::optional<std::int64_t> chosen_start_ms) {
    if (chosen_start_ms) adoption.reset();
    auto& db = state.db();
    auto show = TRY(store::subscription_settings(db, row.subscription_id));
    double speed = 1.0;
    if (adoption)
        speed = adoption->speed;
    else if (show.playback_speed)
        speed = *show.playback_speed;
    if (!show.playback_speed) {
        double global = TRY(store::playback_speed(db));
        if (!adoption) speed = global;
    }

    std::optional<std::int64_t> start_position;
    if (chosen_start_ms) {
        start_position = std::max<std::int64_t>(*chosen_start_ms, 0);
        if (row.duration_ms && *row.duration_ms > 0) start_position = std::min(*start_position, *row.duration_ms);
    } else if (adoption) {
        auto stored = TRY(store::checkpoint_position(db, row.id)).value_or(0);
        // The farther of the two wins: adopted at 90000 with 120000 stored starts at 120000.
        start_position = std::max(adoption->position_ms, stored);
    } else if (!TRY(store::is_played(db, row.id))) {
        start_position = TRY(store::checkpoint_position(db, row.id));
        // A position at or past the end (heard to the end but never marked played, or written
        // against a longer file) would end the episode the moment it starts: it starts over.
        if (start_position && row.duration_ms && *row.duration_ms > 0 && *start_position >= *row.duration_ms)
            start_position.reset();
    }

    std::int64_t intro = seconds_to_ms(show.skip_intro_seconds);
    std::int64_t outro = seconds_to_ms(show.skip_outro_seconds);
    std::int64_t start = start_position.value_or(0);
    std::int64_t deferred_intro = 0;
    if (row.duration_ms) {
        const std::int64_t duration = *row.duration_ms;
        const bool sum_fits = outro <= std::numeric_limits<std::int64_t>::max() - intro;
        // When intro and outro together cover the episode, neither is skipped: 60 s and 30 s in an
        // episode of 80 s play in full.
        if (!sum_fits || intro + outro >= duration) {
            outro = 0;
        } else if (!start_position && intro > 0) {
            start = intro;
        }
    } else if (!start_position) {
        // Without a known length the check above is not possible, so the intro is handed on in
        // pending_intro_ms and not put into the start.
        deferred_intro = intro;
    }

    // Brings the snapshot's position up to date for the checkpoint written next.
    if (state.loaded) tick(state);
    const auto& s = state.snapshot;
    bool other_episode = !s.episode_id || *s.episode_id != row.id;
    if (s.episode_id && (other_episode || (state.loaded && !s.paused))) TRY(write_checkpoint(state));
    if (adoption) {
        // Read again, because write_checkpoint may just have stored a later position for this same
        // episode.
        auto stored = TRY(store::checkpoint_position(db, row.id)).value_or(0);
        start = std::max(start, stored);
    }

    state.current_row = row;
    state.enclosure_url = row.enclosure_url;
    state.saved_duration_ms.reset();
    state.last_duration_save.reset();
    state.device_failed = false;
    state.device_list = state.watch_devices ? state.mpv().get_property("audio-device-list") : std::nullopt;

    auto local = TRY(downloads::verify_ready_file(db, row.id));
    std::string target = local ? local->string() : row.enclosure_url;

    TRY(state.mpv().command({"stop"}));
    // Events of the stopped file are thrown away here; otherwise its end could be taken for the
    // end of the new episode.
    drain_events_discarding(state);

    state.loaded = false;
    state.last_seek.reset();
    state.pending_start_ms.reset();
    AudioSnapshot next;
    if (row.duration_ms && *row.duration_ms > 0) next.duration_ms = static_cast<std::uint64_t>(*row.duration_ms);
    next.title = row.title;
    next.show_title = row.show_title;
    next.artwork_path = row.artwork_path.to_optional();
    next.episode_id = row.id;
    next.position_ms = start;
    next.speed = speed;
    next.paused = false;
    next.loading = true;
    // Replaced as a whole, so nothing of the old episode, such as ended or a message, stays
    // behind.
    state.snapshot = std::move(next);

    state.session_id = base::uuid::v4();
    state.position_frozen = false;
    if (state.sleep_fade == SleepFade::Fading) state.fade_start_ms = start;
    refresh_chapter_target(state);

    auto filters = TRY(store::effective_audio_filters(db, row.subscription_id));
    state.level_speech = filters.level_speech;
    state.shorten_pauses = filters.shorten_pauses;
    state.subscription_id = row.subscription_id;

    state.skip_outro_ms = outro;
    state.pending_intro_ms = deferred_intro;
    state.intro_ms = outro > 0 || !row.duration_ms ? intro : 0;
    // Matches the plain speed sent below; shorten_pause compares against it.
    state.speed_multiplier = 1.0;
    state.lag_probe.reset();
    state.progress_valid = false;
    state.saved_seconds = 0;

    TRY(apply_filters(state));
    spawn_analysis(state, local);

    // Both are kept by libmpv from file to file, so they are set before the load and hold from the
    // first sound.
    TRY(state.mpv().set_property("speed", base::format_double(speed)));
    TRY(state.mpv().set_property("pause", "no"));
    state.load_start_ms = start;
    TRY(state.mpv().command(loadfile_command(target, start, state.mpv().loadfile_takes_index())));
    return {};
}

// A seek leaves the shortened pause, so the speed-up is taken back first, and the running lag
// measurement is dropped because it reckons from the old position.
Result<void> seek_or_speed(WorkerState& state, std::int64_t target_ms) {
    if (state.speed_multiplier != 1.0) {
        TRY(state.mpv().set_property("speed", base::format_double(state.snapshot.speed)));
        state.speed_multiplier = 1.0;
    }
    state.lag_probe.reset();
    state.progress_valid = false;
    state.position_frozen = false;
    target_ms = std::max<std::int64_t>(target_ms, 0);
    TRY(state.mpv().command({"seek", base::format_double(static_cast<double>(target_ms) / 1000.0), "absolute+exact"}));
    state.snapshot.position_ms = target_ms;
    ++state.snapshot.seek_count;
    // The snapshot shows the target at once; this lets tick refuse readings from before the seek.
    state.last_seek = std::pair{target_ms, state.now()};
    return write_checkpoint(state);
}

// Null means that no list is known yet. The pointer leads into state.chapters and is good only
// until that cache is replaced.
const std::vector<std::int64_t>* known_chapter_starts(WorkerState& state) {
    if (!state.snapshot.episode_id) return nullptr;
    const std::string& id = *state.snapshot.episode_id;
    if (state.chapters.episode_id == id) return state.chapters.starts ? &*state.chapters.starts : nullptr;
    // The entry is made before the job is started, so calls during the load find it and do not
    // start a second one.
    state.chapters = ChapterCache{id, std::nullopt};
    ChapterJob job{state.database_path, id, state.source.chapter_starts, state.chapter_sender};
    if (!state.spawn_chapter_job(std::move(job))) state.chapters.starts.emplace(); // as an episode without chapters
    return state.chapters.starts ? &*state.chapters.starts : nullptr;
}

std::pair<bool, std::int64_t> next_chapter_start(WorkerState& state, std::int64_t position_ms) {
    const std::vector<std::int64_t>* starts = known_chapter_starts(state);
    if (!starts) return {false, 0};
    std::optional<std::int64_t> best;
    // The list need not be sorted. A start equal to the position does not count: 0, 60000 and
    // 120000 at 60000 give 120000.
    for (std::int64_t start : *starts)
        if (start > position_ms && (!best || start < *best)) best = start;
    return best ? std::pair{true, *best} : std::pair{false, std::int64_t{0}};
}

// Marks the episode as ended, saves that, settles the queue, and then stops for the sleep timer or
// loads what follows. A second call for the same end does nothing.
Result<void> on_episode_end(WorkerState& state) {
    auto& s = state.snapshot;
    if (s.ended) return {};
    if (s.duration_ms) s.position_ms = base::saturating_cast<std::int64_t>(static_cast<double>(*s.duration_ms));
    s.ended = true;
    s.paused = true;
    state.loaded = false;
    state.resume_check.reset();
    state.pending_start_ms.reset();
    TRY(write_checkpoint(state));

    std::optional<store::EpisodeRow> next;
    if (s.episode_id) {
        const std::string id = *s.episode_id;
        auto& db = state.db();
        store::NextEpisodeMode mode = store::NextEpisodeMode::Queue;
        std::optional<store::NextEpisodeMode> show_mode;
        if (state.subscription_id) show_mode = TRY(store::subscription_settings(db, *state.subscription_id)).next_episode_mode;
        mode = show_mode ? *show_mode : TRY(store::next_episode_mode(db));
        // Asked before queue_finish_entry, which may change the answer. In queue mode, a queued
        // episode is followed by the entry that call returns, any other by the queue's head.
        bool was_queued = TRY(state.source.queue_contains(db, id));
        auto follower = TRY(state.source.queue_finish_entry(db, id));
        if (mode == store::NextEpisodeMode::SamePodcast)
            next = TRY(store::next_episode_in_show(db, id));
        else
            next = was_queued ? std::move(follower) : TRY(state.source.queue_head(db));
    }

    // The queue is already settled here, so stopping for the sleep timer only leaves out the load
    // of the next episode. A countdown does not stop playback at this point.
    if (state.sleep_fade != SleepFade::Off && state.sleep_kind.tag != SleepKind::Tag::Countdown) {
        s.stopped_by_sleep_timer = true;
        return sleep_timer_off(state);
    }
    if (next) return load_episode(state, *next, std::nullopt);
    return {};
}

} // namespace player
