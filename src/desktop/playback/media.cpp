/*
 * Connects the audio worker to the window and to the system media controls. A poll compares the
 * worker's snapshot with the copy in d.audio, works out whether the window has to redraw and
 * whether the lists must be read again, then replaces the copy. Incoming media actions are judged
 * against d.audio, and the published state is built from it, so neither asks the worker for a
 * snapshot of its own. Actions that the player does not handle come back here and move through the
 * queue.
 */
#include "desktop/playback/media.hpp"

#include "desktop/library/artwork.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/playback/seek_bar.hpp"
#include "desktop/detail/episode_detail.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/frame/status_line.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace desktop {

namespace {
// Matched as an exact prefix, colon included, so a message worded otherwise does not count as this
// failure.
constexpr std::string_view duration_save_failure = "Save episode duration:";

bool message_is_duration_failure(const std::optional<std::string>& message) {
    return message && message->starts_with(duration_save_failure);
}
} // namespace

namespace {

// The index of the last transcript paragraph that has begun at `position_ms`, if any (as the
// transcript tab marks it).
std::optional<std::size_t> paragraph_at(const std::vector<worker::TranscriptParagraph>& cues, std::int64_t position_ms) {
    // Needs the paragraphs sorted by start. With starts 0, 5000 and 9000 and a position of 5000,
    // the search stops at 9000 and the result is index 1.
    auto after = std::upper_bound(cues.begin(), cues.end(), position_ms,
                                  [](std::int64_t p, const worker::TranscriptParagraph& c) { return p < c.start_ms; });
    // Covers an empty list as well as a position before the first start; without it the
    // subtraction below would wrap.
    if (after == cues.begin()) return std::nullopt;
    return static_cast<std::size_t>(after - cues.begin()) - 1;
}

// What the window shows of a position: the clock's second, the seek bar's pixel, the chapter
// and the transcript paragraph.
struct ShownPosition {
    std::int64_t second = 0;
    std::int64_t pixel = 0;
    std::optional<std::size_t> chapter;
    std::optional<std::size_t> paragraph;
    bool operator==(const ShownPosition&) const = default;
};

ShownPosition shown_position(const Desktop& d, const player::AudioSnapshot& a) {
    ShownPosition shown;
    shown.second = std::max<std::int64_t>(a.position_ms, 0) / 1000;
    if (a.duration_ms && *a.duration_ms >= 1) {
        // Before the bar was laid out, a generous width: a redraw too many rather than too few.
        const float width = *d.seek_bar && (*d.seek_bar)->width > 0 ? (*d.seek_bar)->width : 4096.0f;
        // The cast cuts to a whole pixel: on a bar 400 wide, fractions 0.2512 and 0.2524 give
        // 100.48 and 100.96, both pixel 100, so moving between them needs no redraw.
        shown.pixel = static_cast<std::int64_t>(seek_bar::played_fraction(a.position_ms, *a.duration_ms) * width);
    }
    if (!a.episode_id) return shown;
    shown.chapter = chapters::chapter_at(detail_media::chapters_for(d.detail, *a.episode_id), a.position_ms).current;
    if (auto it = d.detail.transcripts.find(*a.episode_id); it != d.detail.transcripts.end()) {
        if (const auto* view = std::get_if<worker::TranscriptView>(&it->second)) {
            if (const auto* timed = std::get_if<worker::TranscriptView::Timed>(&view->body))
                shown.paragraph = paragraph_at(timed->paragraphs, a.position_ms);
        }
    }
    return shown;
}

// The countdown as its label shows it: whole seconds, rounded up.
std::uint64_t countdown_seconds(const player::SleepTimerState& timer) {
    // Rounds up without adding 999 first, which could overflow: 60000 ms gives 60 and 60001 ms
    // gives 61.
    return timer.remaining_ms / 1000 + (timer.remaining_ms % 1000 != 0 ? 1 : 0);
}

} // namespace

bool shown_differently(const Desktop& d, const player::AudioSnapshot& before, const player::AudioSnapshot& after) {
    if (countdown_seconds(before.sleep_timer) != countdown_seconds(after.sleep_timer)) return true;
    player::AudioSnapshot a = before, b = after;
    // Both moving values are levelled in the copies, so that the comparison below sees just the
    // other fields. The originals stay whole for shown_position.
    a.position_ms = b.position_ms = 0;
    a.sleep_timer.remaining_ms = b.sleep_timer.remaining_ms = 0;
    if (a != b) return true;
    return shown_position(d, before) != shown_position(d, after);
}

AudioPoll poll_audio_state(Desktop& d, DesktopCx&) {
    if (!d.player) return {};
    player::AudioSnapshot now = player::snapshot(*d.player);
    if (now == d.audio) return {};
    // This and the flags below compare against the old copy, so they must be worked out before
    // d.audio is overwritten.
    const bool shown = shown_differently(d, d.audio, now);
    const bool other_episode = now.episode_id != d.audio.episode_id;
    // The place the player saves every second as it plays is read with the lists when it pauses,
    // stops or ends there: Continue then lists an episode left half-way, and its row says how far.
    const bool came_to_rest = (now.paused && !d.audio.paused) || (now.ended && !d.audio.ended);
    // A duration failure that disappears from the message also causes a reload, even if no other
    // field tested here has changed.
    const bool reload = other_episode || now.loading != d.audio.loading || now.duration_ms != d.audio.duration_ms ||
                        came_to_rest || (message_is_duration_failure(d.audio.message) && !now.message);
    // A drag begun on the previous episode's bar must not carry over to the new one.
    if (other_episode) d.seek_drag.reset();
    d.audio = std::move(now);
    if (reload) {
        if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Refresh playback state", reloaded.error());
        if (other_episode) queue_missing_artwork(d);
    }
    return {true, shown || reload};
}

namespace {

// What the desktop does with a skip the player left to it (the "queue" key policy).
void skip_in_queue(Desktop& d, bool forward, DesktopCx& cx) {
    // With a queue of a, b, c and b loaded, forward plays c and back plays a. Forward at c and
    // back at a do nothing. An episode outside the queue goes forward to a, but not back; with
    // nothing loaded, forward starts a.
    if (d.queue_ids.empty()) return;
    if (!d.audio.episode_id) {
        if (forward) play_episode(d, d.queue_ids.front(), cx);
        return;
    }
    auto it = std::find(d.queue_ids.begin(), d.queue_ids.end(), *d.audio.episode_id);
    if (forward) {
        if (it == d.queue_ids.end()) {
            play_episode(d, d.queue_ids.front(), cx);
        } else if (std::next(it) != d.queue_ids.end()) {
            const std::string next = *std::next(it);
            play_episode(d, next, cx);
        }
        return;
    }
    if (it != d.queue_ids.end() && it != d.queue_ids.begin()) {
        const std::string previous = *std::prev(it);
        play_episode(d, previous, cx);
    }
}

// Play and the toggle are settled first, through the window's own operations. Other kinds go to
// the player, and the second switch sees just those it reports as not handled.
void apply_media_action(Desktop& d, const player::MediaAction& action, DesktopCx& cx) {
    using K = player::MediaAction::Kind;
    switch (action.kind) {
    case K::Play:
        // An episode that is already running must not reach toggle_pause, which would pause it;
        // Play then only claims playback.
        if (d.audio.episode_id && !d.audio.paused && !d.audio.loading && !d.audio.ended) {
            const std::string id = *d.audio.episode_id;
            (void)claim_playback(d, id, cx);
        } else {
            toggle_pause(d, cx);
        }
        return;
    case K::TogglePlayPause: toggle_pause(d, cx); return;
    default: break;
    }
    if (!d.player) return;
    auto handled = player::handle_media_action(action, *d.player, d.media_key_policy == store::MediaKeyPolicy::Queue);
    if (!handled) {
        push_error(d, "Media key", handled.error());
        return;
    }
    if (*handled) return;
    switch (action.kind) {
    case K::Stop:
        // Toggling a paused episode would resume it, hence the test. The player's own toggle is
        // used because the desktop's starts another episode when none is loaded.
        if (!d.audio.paused) {
            if (auto paused = player::toggle_pause(*d.player); !paused) replace_error(d, "Playback", paused.error());
            cx.notify();
        }
        return;
    case K::SkipForward: skip_in_queue(d, true, cx); return;
    case K::SkipBack: skip_in_queue(d, false, cx); return;
    default: return;
    }
}

} // namespace

bool apply_media_actions(Desktop& d, DesktopCx& cx) {
    bool any = false;
    while (d.media_actions) {
        auto action = d.media_actions.try_recv();
        if (!action) break;
        any = true;
        apply_media_action(d, *action, cx);
    }
    return any;
}

void publish_media_state(Desktop& d) {
    player::MediaState state;
    state.snapshot = d.audio;
    const bool loaded = d.audio.episode_id.has_value();
    if (!loaded || d.audio.loading) {
        // With nothing loaded this follows the order in which toggle_pause chooses, so the
        // controls name the episode that Play would start.
        std::optional<std::string> candidate;
        if (!d.in_progress.empty()) candidate = d.in_progress.front().id;
        else if (!d.queue_ids.empty()) candidate = d.queue_ids.front();
        else candidate = d.audio.episode_id;
        if (candidate) {
            if (const auto* row = find_episode(d, *candidate)) {
                std::optional<std::string> artwork;
                if (row->artwork_path) artwork = row->artwork_path->string();
                std::optional<std::uint64_t> duration;
                // A zero or negative length is left out; cast to unsigned, -1 would become an
                // enormous duration.
                if (row->duration_ms && *row->duration_ms > 0) duration = static_cast<std::uint64_t>(*row->duration_ms);
                state.idle_episode = player::IdleEpisode{row->id, row->title, row->show_title, std::move(artwork), duration};
            }
        }
    } else {
        const PlayingShow playing = playing_show(d);
        if (playing.show_title) state.show_title = *playing.show_title;
        if (playing.artwork_path) state.artwork = playing.artwork_path->string();
    }

    const bool ready = loaded && !d.audio.loading;
    if (d.media_key_policy == store::MediaKeyPolicy::Queue) {
        bool next = false;
        if (!d.queue_ids.empty()) {
            if (!loaded) {
                next = true;
            } else {
                auto it = std::find(d.queue_ids.begin(), d.queue_ids.end(), *d.audio.episode_id);
                // Agrees with skip_in_queue: in a queue of a, b, next is on at a and off at b, and
                // on for an episode outside the queue, since forward then goes to a.
                next = it == d.queue_ids.end() || std::next(it) != d.queue_ids.end();
            }
        }
        state.next_enabled = next;
        state.previous_enabled = ready;
    } else {
        state.next_enabled = ready;
        state.previous_enabled = ready;
    }

    // Taken only once the state is complete, so the other thread does not wait for the lookups
    // above.
    std::lock_guard lock(d.media_state->mutex);
    d.media_state->value = std::move(state);
}

} // namespace desktop
