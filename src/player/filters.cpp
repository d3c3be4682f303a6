// What shapes the sound and keeps the worker in step with the engine: the speech-levelling
// filter, pause shortening with its analysis and speed-lag measurement, and the tick.

#include "player/worker.hpp"

#include "base/numeric.hpp"
#include "core/store/db.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

namespace player {

using namespace std::chrono_literals;

namespace {
constexpr std::size_t cache_limit = 32;
constexpr std::size_t lag_sample_limit = 5;

// The part of a silence that may be played faster, in seconds of the episode.
struct Window {
    double a, b;
};
// Keeps 0.3 s after the speech stops and 0.15 s before it starts again: a silence from 10 to 13
// gives 10.3 to 12.85.
Window window_of(const SilenceInterval& i) { return {i.start + 0.3, i.end - 0.15}; }

// The speed-up a window has room for, at most 3. Here e is the stretch of episode that passes at
// normal pace before a speed change is heard. The window 10.3 to 12.85 with e = 0.6 gives (2.55 -
// 0.2 - 0.72) / 0.6, about 2.72.
double window_factor(Window w, double e) { return std::min((w.b - w.a - 0.2 - 1.2 * e) / e, 3.0); }

// The first interval that ends after u: everything before it is behind the play position.
std::vector<SilenceInterval>::const_iterator first_ahead(const std::vector<SilenceInterval>& intervals, double u) {
    // A binary search, so the intervals must be sorted by their end.
    return std::partition_point(intervals.begin(), intervals.end(), [u](const SilenceInterval& i) { return i.end <= u; });
}

void cancel_running(WorkerState& state) {
    if (state.analysis.kind == PauseAnalysisState::Kind::Running && state.analysis.cancel) state.analysis.cancel->store(true);
}
} // namespace

// The delay to plan with, in seconds: 0.6 until something was measured, then the largest sample
// plus 0.05, held within 0.2 to 1.0. Samples of 0.30 and 0.42 give 0.47. Taking the largest makes
// the return to normal speed come early rather than late.
double effective_lag(const std::deque<double>& samples) {
    if (samples.empty()) return 0.6;
    double largest = *std::max_element(samples.begin(), samples.end());
    return std::clamp(largest + 0.05, 0.2, 1.0);
}

// The factor to ask for at position u. While the return to normal speed is on its way, f * e of
// the episode still passes fast, so that much plus 0.2 s must be left in the window. With the
// window 10.3 to 12.85 and e = 0.6, the factor 2.72 holds from 10.3 up to 11.02. Room for less
// than 1.25 leaves the speed alone.
double shortening_factor(const std::vector<SilenceInterval>& intervals, double u, double e) {
    auto it = first_ahead(intervals, u);
    if (it == intervals.end() || !(e > 0)) return 1.0;
    Window w = window_of(*it);
    double f = window_factor(w, e);
    if (f >= 1.25 && w.a <= u && u < w.b - 0.2 - f * e) return f;
    return 1.0;
}

// The next position where the answer of shortening_factor changes: the start of a usable window,
// or the point in it where normal speed must be asked for. Both use the same limits, so they must
// change together.
std::optional<double> next_window_edge(const std::vector<SilenceInterval>& intervals, double u, double e) {
    if (!(e > 0)) return std::nullopt;
    for (auto it = first_ahead(intervals, u); it != intervals.end(); ++it) {
        Window w = window_of(*it);
        double f = window_factor(w, e);
        if (!(f >= 1.25)) continue;
        if (u < w.a) return w.a;
        if (u < w.b - 0.2 - f * e) return w.b - 0.2 - f * e;
    }
    return std::nullopt;
}

Result<void> apply_filters(WorkerState& state) {
    std::string chain = state.level_speech ? std::string(level_speech_chain) : std::string();
    if (chain == state.applied_filter_chain) return {};
    TRY(state.mpv().set_property("af", chain));
    // Recorded only after libmpv took it, so a failed change is tried again on the next call.
    state.applied_filter_chain = std::move(chain);
    return {};
}

Result<void> spawn_analysis_thread(AnalysisJob job) {
    try {
        std::thread thread([job = std::move(job)]() mutable {
            // Linux keeps 15 bytes of a thread name; the full "orbelwick-pauses" would be refused.
            pthread_setname_np(pthread_self(), "orbelwick-pause");
            pauses::analysis_thread(std::move(job));
        });
        thread.detach();
        return {};
    } catch (const std::exception& e) {
        return base::fail(fmt::format("start the pause analysis: {}", e.what()));
    }
}

void spawn_analysis(WorkerState& state, const std::optional<std::filesystem::path>& local_file) {
    state.last_download_check = state.now();
    cancel_running(state);
    PauseAnalysisState next;
    if (!state.snapshot.episode_id || !state.shorten_pauses) {
        next.kind = PauseAnalysisState::Kind::Idle;
    } else if (!local_file) {
        next.kind = PauseAnalysisState::Kind::WaitingForDownload;
    } else {
        std::error_code ec;
        auto size = std::filesystem::file_size(*local_file, ec);
        std::filesystem::file_time_type modified{};
        if (!ec) modified = std::filesystem::last_write_time(*local_file, ec);
        if (ec) {
            next.kind = PauseAnalysisState::Kind::Failed;
            next.failure = fmt::format("Read the download: {}", ec.message());
        } else {
            // Size and modification time are part of the key, so a file replaced under the same
            // path is analysed anew.
            AnalysisKey key{local_file->string(), static_cast<std::uint64_t>(size),
                            static_cast<std::int64_t>(
                                std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count())};
            if (auto hit = state.analysis_cache.find(key); hit != state.analysis_cache.end()) {
                next.kind = PauseAnalysisState::Kind::Ready;
                next.intervals = hit->second;
            } else {
                auto cancel = std::make_shared<std::atomic<bool>>(false);
                auto started = state.spawn_analysis_job(AnalysisJob{state.analysis_sender, key, cancel});
                if (!started) {
                    next.kind = PauseAnalysisState::Kind::Failed;
                    next.failure = started.error().full();
                } else {
                    next.kind = PauseAnalysisState::Kind::Running;
                    next.key = std::move(key);
                    next.cancel = std::move(cancel);
                }
            }
        }
    }
    state.analysis = std::move(next);
}

void take_analysis_results(WorkerState& state) {
    if (!state.analysis_receiver) return;
    AnalysisResult result;
    while (state.analysis_receiver.try_recv(result) == base::RecvStatus::Value) {
        // A late result of an earlier file still fills the cache, but it must not touch the state
        // of the present one.
        bool ours = state.analysis.kind == PauseAnalysisState::Kind::Running && state.analysis.key == result.key;
        if (result.intervals) {
            auto list = std::make_shared<const std::vector<SilenceInterval>>(std::move(*result.intervals));
            // The cache is emptied whole; a list in use lives on through its shared pointer.
            if (state.analysis_cache.size() >= cache_limit) state.analysis_cache.clear();
            state.analysis_cache[result.key] = list;
            if (ours) {
                state.analysis = PauseAnalysisState{};
                state.analysis.kind = PauseAnalysisState::Kind::Ready;
                state.analysis.intervals = std::move(list);
            }
        } else if (ours) {
            state.analysis = PauseAnalysisState{};
            state.analysis.kind = PauseAnalysisState::Kind::Failed;
            state.analysis.failure = std::move(result.failure);
        }
    }
}

// Brings libmpv's speed in line with the pause under the play position. The factor falls back to
// 1.0 whenever the list is not ready, playback is paused or over, or a seek has not settled.
Result<void> shorten_pause(WorkerState& state) {
    const auto& s = state.snapshot;
    double factor = 1.0;
    double u = static_cast<double>(s.position_ms) / 1000.0;
    if (state.analysis.kind == PauseAnalysisState::Kind::Ready && state.analysis.intervals && state.loaded && !s.paused &&
        !s.ended && !state.last_seek) {
        factor = shortening_factor(*state.analysis.intervals, u, effective_lag(state.lag_samples) * s.speed);
    }
    if (factor == state.speed_multiplier) return {};
    // A speed-up waits for the previous change to be heard; a slow-down never waits.
    if (factor > state.speed_multiplier && state.lag_probe) return {};
    double from = state.speed_multiplier * s.speed;
    double to = factor * s.speed;
    TRY(state.mpv().set_property("speed", base::format_double(to)));
    if (state.loaded && from != to)
        state.lag_probe = SpeedLagProbe{{}, from, to, u, 0};
    else
        state.lag_probe.reset();
    state.speed_multiplier = factor;
    return {};
}

// Copies position, duration and pause state from libmpv into the snapshot, and on the way measures
// the speed lag and counts the time saved by shortened pauses.
void tick(WorkerState& state) {
    auto& s = state.snapshot;
    Instant now = state.now();
    double dt = state.last_tick ? std::chrono::duration<double>(now - *state.last_tick).count() : 0.0;
    if (dt < 0) dt = 0;
    state.last_tick = now;
    const bool playing = state.loaded && !s.paused;
    if (playing) state.position_frozen = false;

    bool read_position = true;
    if (!playing && state.position_frozen) {
        state.progress_valid = false;
        read_position = false;
    }
    std::optional<double> reading;
    if (read_position) {
        reading = state.mpv().get_number("time-pos");
        if (!reading) state.progress_valid = false;
    }
    if (reading) {
        double value = *reading;
        if (state.lag_probe) {
            auto& probe = *state.lag_probe;
            if (playing) probe.elapsed_s += dt;
            // Where playback would be had the old speed stayed.
            double p = probe.start_s + probe.elapsed_s * probe.from_speed;
            bool ended;
            if (probe.to_speed > probe.from_speed) {
                // The reading falls behind p when the speed goes up and closes the gap at the
                // difference of the two speeds, so elapsed time plus the remaining time is the
                // lag. From 1.0 to 2.0, a gap of 0.3 s after 0.1 s gives 0.1 + 0.3 / 1.0 = 0.4.
                if (p - value > 0.03) probe.samples.push_back(probe.elapsed_s + (p - value) / (probe.to_speed - probe.from_speed));
                ended = value >= p || probe.elapsed_s > 3;
            } else {
                ended = value <= p || probe.elapsed_s > 3;
            }
            if (ended) {
                if (!probe.samples.empty()) {
                    std::sort(probe.samples.begin(), probe.samples.end());
                    double median = probe.samples[probe.samples.size() / 2];
                    if (median >= 0.02 && median < 2.0) {
                        state.lag_samples.push_back(median);
                        while (state.lag_samples.size() > lag_sample_limit) state.lag_samples.pop_front();
                    }
                }
                state.lag_probe.reset();
            } else {
                // Until the change is heard, the old speed tells the position better than the
                // reading.
                value = p;
            }
        }
        auto candidate = base::saturating_cast<std::int64_t>(std::max(value * 1000.0, 0.0));
        // After a seek, libmpv may still report the old place. A reading counts once it is within
        // 750 ms of the target, or after 3 s in any case: for a target of 60000, 12000 is refused
        // and 59400 taken.
        bool accept = !state.last_seek || std::llabs(candidate - state.last_seek->first) < 750 ||
                      now - state.last_seek->second > 3s;
        if (accept) {
            if (playing && state.progress_valid && state.analysis.kind == PauseAnalysisState::Kind::Ready) {
                double d = static_cast<double>(candidate - s.position_ms) / 1000.0;
                // Moving 0.5 s of episode in 0.25 s at speed 1 saves 0.25 s. A step back or beyond
                // the limit, 1.5 s here, is a jump and not counted.
                if (d >= 0 && d <= dt * s.speed * 4 + 0.5) state.saved_seconds += d / s.speed - dt;
            }
            s.position_ms = candidate;
            state.last_seek.reset();
            state.progress_valid = playing;
        } else {
            state.progress_valid = false;
        }
    }

    if (auto seconds = state.mpv().get_number("duration"); seconds && *seconds > 0) {
        auto ms = base::saturating_round<std::int64_t>(*seconds * 1000.0);
        s.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
        bool due = !state.last_duration_save || now - *state.last_duration_save >= 1s;
        if (ms != state.saved_duration_ms && due && s.episode_id) {
            // Set before the write, so a failing one is tried again after a second and not at
            // every tick.
            state.last_duration_save = now;
            auto saved = [&]() -> Result<void> {
                if (ms < 1) return base::fail("measured duration must be positive");
                auto& db = state.db().db();
                return db::with_immediate(db, [&]() -> Result<void> {
                    // The address in the condition keeps the length of one file off a row that now
                    // points to another; IS NOT also matches a NULL, so the first measurement is
                    // written.
                    TRY(db.execute("UPDATE episodes SET measured_duration_ms=?3 WHERE id=?1 AND enclosure_url=?2\n"
                                   "             AND measured_duration_ms IS NOT ?3",
                                   *s.episode_id, state.enclosure_url, ms));
                    return {};
                });
            }();
            if (saved) {
                state.saved_duration_ms = ms;
                if (s.message && s.message->starts_with("Save episode duration:")) s.message.reset();
            } else {
                s.message = fmt::format("Save episode duration: {}", saved.error().full());
            }
        }
    }
    // Read last, so the steps above worked with the pause state from before this tick.
    if (auto pause = state.mpv().get_property("pause")) s.paused = *pause == "yes";
}

} // namespace player
