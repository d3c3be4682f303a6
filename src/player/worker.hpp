#pragma once

// The audio worker: one thread owns the engine, its own library connection and this state, and
// runs a loop over engine events, commands, timed duties and pause-analysis results.

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "core/store/episodes.hpp"
#include "core/store/store.hpp"
#include "player/chapter_job.hpp"
#include "player/media_engine.hpp"
#include "player/pauses.hpp"
#include "player/player.hpp"
#include "player/snapshot.hpp"
#include "player/sources.hpp"
#include "player/sync_gate.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace player {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Seconds as a duration; negative counts as none.
inline Duration seconds_duration(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(s, 0.0)));
}

enum class SleepFade { Off, Armed, Fading };

struct SleepKind {
    enum class Tag { Countdown, ChapterEnd, EpisodeEnd };
    Tag tag = Tag::EpisodeEnd;
    Duration remaining{};       // Countdown
    bool found = false;         // ChapterEnd
    std::int64_t target_ms = 0; // ChapterEnd
    std::int64_t from_ms = 0;   // ChapterEnd: where the next chapter start is looked for
};

// The chapter starts of one episode: asked for once, known when the answer has come.
struct ChapterCache {
    std::optional<std::string> episode_id;
    std::optional<std::vector<std::int64_t>> starts; // empty when it has none or the load failed
};

struct SleepFiredRecord {
    SleepTimer timer;
    Duration since{};
    std::int64_t rewind_ms = 0;
    std::int64_t fired_at_ms = 0;
};

struct ResumeCheck {
    std::string episode_id;
    Instant started_at;
    std::uint64_t known_mark = 0;
};

struct SpeedLagProbe {
    std::vector<double> samples;
    double from_speed = 1;
    double to_speed = 1;
    double start_s = 0;
    double elapsed_s = 0;
};

using Intervals = std::shared_ptr<const std::vector<SilenceInterval>>;

struct PauseAnalysisState {
    enum class Kind { Idle, WaitingForDownload, Running, Ready, Failed };
    Kind kind = Kind::Idle;
    AnalysisKey key;                           // Running
    std::shared_ptr<std::atomic<bool>> cancel; // Running
    Intervals intervals;                       // Ready
    std::string failure;                       // Failed
};

struct AnalysisKeyLess {
    bool operator()(const AnalysisKey& a, const AnalysisKey& b) const {
        return std::tie(a.path, a.size, a.modified_ns) < std::tie(b.path, b.size, b.modified_ns);
    }
};

// Starts one pause analysis; the real one spawns "orbelwick-pauses". Tests script it.
using AnalysisSpawner = std::function<Result<void>(AnalysisJob)>;
Result<void> spawn_analysis_thread(AnalysisJob job);

struct WorkerState {
    AudioSnapshot snapshot;

    std::optional<std::int64_t> pending_start_ms;
    std::optional<std::int64_t> saved_duration_ms;
    std::optional<store::EpisodeRow> current_row;
    base::Sender<AnalysisResult> analysis_sender;
    base::Receiver<AnalysisResult> analysis_receiver;
    SleepFade sleep_fade = SleepFade::Off;
    std::int64_t fade_start_ms = 0;
    SleepKind sleep_kind;
    SleepTimer sleep_choice;
    std::string session_id;
    std::string enclosure_url;
    std::string applied_filter_chain;
    std::deque<double> lag_samples;
    std::optional<SyncedSession> adopted_session;
    std::optional<ResumeCheck> resume_check;
    std::optional<std::string> device_list;
    std::optional<std::string> subscription_id;
    std::optional<SpeedLagProbe> lag_probe;
    PauseAnalysisState analysis;
    std::optional<SleepFiredRecord> sleep_fired;
    Instant last_download_check{};
    std::optional<Instant> last_command_at;
    std::optional<Instant> last_duration_save;
    std::optional<Instant> last_tick;
    std::optional<std::pair<std::int64_t, Instant>> last_seek;
    bool watch_devices = false;
    std::map<AnalysisKey, Intervals, AnalysisKeyLess> analysis_cache;
    std::shared_ptr<SyncGate> sync_gate;
    // Where the last load asked the engine to start; a start past the end of the file is
    // tried once more from the beginning.
    std::int64_t load_start_ms = 0;
    std::int64_t skip_outro_ms = 0;
    std::int64_t pending_intro_ms = 0;
    // The show's intro, kept for the outro rule once the engine reports a duration the feed lacked.
    std::int64_t intro_ms = 0;
    double speed_multiplier = 1.0;
    double saved_seconds = 0;
    bool level_speech = false;
    bool shorten_pauses = false;
    bool loaded = false;
    bool refresh_pending = true;
    bool device_failed = false;
    bool progress_valid = false;
    bool position_frozen = false;

    Instant loop_instant{};
    Instant last_checkpoint{};

    const base::Clock* clock = &base::SystemClock::instance();
    PlaybackSource source;
    AnalysisSpawner spawn_analysis_job = spawn_analysis_thread;
    ChapterSpawner spawn_chapter_job = spawn_chapter_thread;
    ChapterCache chapters;
    base::Sender<ChapterStarts> chapter_sender;
    base::Receiver<ChapterStarts> chapter_receiver;
    std::filesystem::path database_path; // for the jobs' own connections
    std::shared_ptr<WorkerStop> stop;

    // Declared last so that they go first: the engine, then the library connection.
    std::optional<Store> store;
    std::unique_ptr<MediaEngine> engine;

    Instant now() const { return clock->now_steady(); }
    Store& db() { return *store; }
    MediaEngine& mpv() { return *engine; }
};

// Builds the state with its defaults and runs the start of the loop (speed, filters).
void start_worker(WorkerState& state);
// One pass of the loop, in order: events, refresh, tick, timers, checkpoint, outro, download
// check, analysis results, pause shortening, publication into state.snapshot.
void worker_pass(WorkerState& state);
// How long the loop may wait for the next command.
Duration worker_wait(const WorkerState& state);
// Handles one command; false for Shutdown.
bool handle_command(WorkerState& state, PlayerCommand command);
// The checkpoint on leaving the loop.
void worker_exit(WorkerState& state);
void run_worker(WorkerState& state, base::Receiver<PlayerCommand>& commands, SharedSnapshot& shared);

// Fills the published sleep-timer and pause-analysis fields from the worker's own.
void update_published_fields(WorkerState& state);
// Puts "{label}: {error}" into the published message.
void report(WorkerState& state, std::string_view label, const base::Error& error);

// Playback writes. The position a checkpoint saves: while the sleep timer fades, where the fade
// began.
std::int64_t saved_position(const WorkerState& state);
Result<void> write_checkpoint(WorkerState& state);
void drain_events_discarding(WorkerState& state);
void handle_engine_event(WorkerState& state, const EngineEvent& event);

// Loading and ending.
struct Adoption {
    std::int64_t position_ms = 0;
    double speed = 1.0;
};
// Starts at `chosen_start_ms` when given (no intro skip, no stored or adopted position), else at
// the adopted position, else at the stored checkpoint of an unplayed episode or the intro skip.
Result<void> load_episode(WorkerState& state, const store::EpisodeRow& row, std::optional<Adoption> adoption,
                          std::optional<std::int64_t> chosen_start_ms = std::nullopt);
Result<void> seek_or_speed(WorkerState& state, std::int64_t target_ms);
// The first chapter start after the position; not found while the starts are still loading.
std::pair<bool, std::int64_t> next_chapter_start(WorkerState& state, std::int64_t position_ms);
// The starts of the loaded episode when known; otherwise asks for them (once) and gives none.
const std::vector<std::int64_t>* known_chapter_starts(WorkerState& state);
Result<void> on_episode_end(WorkerState& state);

// The sleep timer (sleep_timer.cpp).
// Staging, Pause and the end of the episode turn the timer off; a fade in progress is undone.
Result<void> sleep_timer_off(WorkerState& state);
// One loop pass of the timer: counts down or watches the chapter end, fades the volume over the
// last seconds and pauses when the time is up (rewinding what the fade covered).
void sleep_timer_step(WorkerState& state, Duration pass_delta);
// Arms the chosen timer, or turns it off for none.
Result<void> set_sleep_timer(WorkerState& state, const std::optional<SleepTimer>& timer);
// What a command does to the timer before it runs: hands over the record of a timer that fired,
// for rearm_fired after the command, and extends a fade; `spent` when a pause toggle did no
// more than extend it.
struct SleepTimerBeforeCommand {
    std::optional<SleepFiredRecord> fired;
    bool spent = false;
};
SleepTimerBeforeCommand sleep_timer_before_command(WorkerState& state, const PlayerCommand& command);
// Arms a timer that fired at most two minutes ago again, playing on from where it stopped.
void rearm_fired(WorkerState& state, const std::optional<SleepFiredRecord>& fired);
// Aims an end-of-chapter timer at the next chapter start after the position.
void refresh_chapter_target(WorkerState& state);
// Takes the answers of chapter loads and aims an end-of-chapter timer waiting for them.
void take_chapter_results(WorkerState& state);
// The timer as the snapshot publishes it.
SleepTimerState published_sleep_timer(const WorkerState& state);

// Filters, pause shortening and the tick.
inline constexpr std::string_view level_speech_chain =
    "@orbelwick-level:lavfi=[agate=threshold=0.0056:ratio=2:range=0.1:attack=20:release=250:detection=rms,"
    "acompressor=threshold=-34dB:ratio=5:attack=30:release=500:knee=8:makeup=10:detection=rms,"
    "alimiter=limit=-2dB:level=0]";
Result<void> apply_filters(WorkerState& state);
void spawn_analysis(WorkerState& state, const std::optional<std::filesystem::path>& local_file);
void take_analysis_results(WorkerState& state);
Result<void> shorten_pause(WorkerState& state);
void tick(WorkerState& state);

double effective_lag(const std::deque<double>& samples);
// The speed-up wanted at position u (s) with effective lag e (s, already times the speed).
double shortening_factor(const std::vector<SilenceInterval>& intervals, double u, double e);
// Seconds of position until the next window edge, if any.
std::optional<double> next_window_edge(const std::vector<SilenceInterval>& intervals, double u, double e);

} // namespace player
