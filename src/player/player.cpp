/*
 * Runs the audio worker on its own thread and gives callers a handle to it. spawn_worker builds
 * the channels and shared objects, then blocks until the worker has opened its engine and store or
 * told why it could not. After that, commands travel to the worker through the channel and its
 * state comes back through the shared snapshot. The play functions check the URL before sending,
 * and media actions are first weighed against the current snapshot. Shutdown asks the worker to
 * stop, then waits a limited time for the finished promise.
 */
#include "player/player.hpp"

#include "net/address.hpp"
#include "player/worker.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace player {

namespace {
// The worker's one answer to its spawner: empty for success, else the error text.
using Ready = std::optional<std::string>;

// Answers `ready` at most once: an error text, or empty once the state is complete. If an
// exception comes first, no answer is sent and the spawner takes the failed receive as a failure.
void worker_thread(base::Sender<Ready> ready, base::Receiver<PlayerCommand> commands, std::filesystem::path path,
                   std::shared_ptr<SharedSnapshot> shared, std::shared_ptr<SyncGate> gate, bool null_output,
                   std::shared_ptr<WorkerStop> stop, std::promise<void> finished) {
    try {
        std::vector<EngineOption> options;
        if (null_output) options.emplace_back("ao", "null");
        auto engine = create_engine(options);
        if (!engine) {
            ready.send(engine.error().full());
        } else {
            auto store = Store::open(path);
            if (!store) {
                // The engine handle is released before the answer, so the spawner hears of the
                // failure only afterwards.
                engine->handle.reset();
                ready.send(store.error().full());
            } else {
                WorkerState state;
                state.store.emplace(std::move(*store));
                state.engine = std::make_unique<MpvMediaEngine>(std::move(*engine));
                state.sync_gate = std::move(gate);
                state.source = library_source();
                state.database_path = path;
                state.stop = stop;
                ready.send(Ready());
                run_worker(state, commands, *shared);
            }
        }
    } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process, so it stops here as
        // a line on stderr.
        std::fprintf(stderr, "audio worker failed: %s\n", e.what());
    } catch (...) {
        std::fputs("audio worker failed\n", stderr);
    }
    // Comes after the block that owns WorkerState, so a ready future means the worker's state has
    // already been destroyed. It is reached on the failure paths too.
    try {
        finished.set_value();
    } catch (...) {
    }
}
} // namespace

PlayerHandle::PlayerHandle(base::Sender<PlayerCommand> commands_, std::shared_ptr<SharedSnapshot> snapshot_,
                           std::thread worker, std::future<void> finished, std::shared_ptr<WorkerStop> stop,
                           std::shared_ptr<SyncGate> gate)
    : commands(std::move(commands_)), snapshot(std::move(snapshot_)), worker_(std::move(worker)),
      finished_(std::move(finished)), stop_(std::move(stop)), gate_(std::move(gate)) {}

PlayerHandle::~PlayerHandle() { shutdown(); }

// Once the thread is joined or detached it is no longer joinable, so a repeated call, such as the
// destructor's, returns true without waiting.
bool PlayerHandle::shutdown(std::chrono::milliseconds limit) {
    commands.send(PlayerCommand::of(PlayerCommand::Kind::Shutdown));
    if (!worker_.joinable()) return true;
    if (stop_) stop_->requested.store(true);
    // The flag is set before the gate is interrupted, so a worker woken from its wait finds the
    // request already there.
    if (gate_) gate_->interrupt();
    // Waiting on the future is what gives the limit, since std::thread::join has no timeout. A
    // handle without a valid future goes straight to the join.
    bool done = !finished_.valid() || finished_.wait_for(limit) == std::future_status::ready;
    if (done)
        worker_.join();
    else
        worker_.detach(); // it saves and ends by itself once its slow call returns
    return done;
}

bool null_output_requested() {
    const char* value = std::getenv("ORBELWICK_AUDIO_OUTPUT");
    return value && std::string_view(value) == "null";
}

Result<PlayerHandle> start(const std::filesystem::path& database_path, std::shared_ptr<SyncGate> gate) {
    return spawn_worker(database_path, null_output_requested(), std::move(gate));
}

// The lambda takes the promise and the channel ends by move, but copies the path and the shared
// pointers. A detached worker can therefore outlive both the handle and the caller's arguments.
Result<PlayerHandle> spawn_worker(const std::filesystem::path& database_path, bool null_output,
                                  std::shared_ptr<SyncGate> gate) {
    auto [command_tx, command_rx] = base::make_channel<PlayerCommand>();
    auto [ready_tx, ready_rx] = base::make_channel<Ready>();
    auto shared = std::make_shared<SharedSnapshot>();
    auto stop = std::make_shared<WorkerStop>();
    std::promise<void> finished;
    // The future has to be taken before the promise moves into the thread.
    std::future<void> finished_future = finished.get_future();
    std::thread thread;
    try {
        thread = std::thread([ready = std::move(ready_tx), commands = std::move(command_rx), database_path, shared, gate,
                              null_output, stop, finished = std::move(finished)]() mutable {
            // Linux allows 15 characters plus the terminator for a thread name, and this one has
            // exactly 15; a longer name would be refused.
            pthread_setname_np(pthread_self(), "orbelwick-audio");
            worker_thread(std::move(ready), std::move(commands), std::move(database_path), std::move(shared),
                          std::move(gate), null_output, std::move(stop), std::move(finished));
        });
    } catch (const std::system_error& e) {
        return base::fail(e.what());
    }
    Ready answer;
    auto status = ready_rx.recv(answer);
    if (status != base::RecvStatus::Value) {
        // Destroying a joinable std::thread terminates the process, so both failure returns detach
        // it first.
        thread.detach();
        return base::fail("audio worker stopped during initialization");
    }
    if (answer) {
        thread.detach();
        return base::fail(*answer);
    }
    return PlayerHandle(std::move(command_tx), std::move(shared), std::move(thread), std::move(finished_future),
                        std::move(stop), std::move(gate));
}

base::Error worker_unavailable(PlayerCommand command) {
    (void)command; // released here, with the episode it may carry
    return base::Error("audio worker is unavailable");
}

namespace {
// Success means the channel accepted the command, not that the worker has carried it out.
Result<void> send(PlayerHandle& handle, PlayerCommand command) {
    if (handle.commands.receiver_alive() && handle.commands.send(std::move(command))) return {};
    return std::unexpected(worker_unavailable(PlayerCommand{}));
}
} // namespace

Result<void> play(PlayerHandle& handle, store::EpisodeRow row) {
    TRY(feed::validate_url(row.enclosure_url));
    return send(handle, PlayerCommand::play(std::move(row)));
}

Result<void> play_from(PlayerHandle& handle, store::EpisodeRow row, std::int64_t start_ms) {
    TRY(feed::validate_url(row.enclosure_url));
    // A negative start becomes 0, so -250 plays from the beginning.
    return send(handle, PlayerCommand::play_from(std::move(row), std::max<std::int64_t>(start_ms, 0)));
}

Result<void> adopt_handoff(PlayerHandle& handle, store::EpisodeRow row, std::int64_t position_ms, double speed) {
    // Unlike play_from, a negative position is refused here, not clamped. NaN compares false with
    // both speed limits, so it is isfinite that rejects it.
    if (position_ms < 0 || !std::isfinite(speed) || speed < 0.5 || speed > 3.0)
        return base::fail("invalid handoff position or speed");
    TRY(feed::validate_url(row.enclosure_url));
    return send(handle, PlayerCommand::adopt(std::move(row), position_ms, speed));
}

Result<void> toggle_pause(PlayerHandle& handle) { return send(handle, PlayerCommand::of(PlayerCommand::Kind::TogglePause)); }
Result<void> pause(PlayerHandle& handle) { return send(handle, PlayerCommand::of(PlayerCommand::Kind::Pause)); }

AudioSnapshot snapshot(const PlayerHandle& handle) { return read_snapshot(*handle.snapshot); }

// Changes nothing itself: an empty decision leaves the action to the caller, while handled without
// a command means playback is already as asked.
MediaDecision decide_media_action(const MediaAction& action, const AudioSnapshot& snapshot, bool queue_policy) {
    using K = MediaAction::Kind;
    const bool loaded = snapshot.episode_id.has_value();
    const auto toggle = PlayerCommand::of(PlayerCommand::Kind::TogglePause);
    switch (action.kind) {
    case K::Play:
        if (!loaded || snapshot.ended) return {};
        return snapshot.paused ? MediaDecision{true, toggle} : MediaDecision{true, std::nullopt};
    case K::Pause:
        if (!loaded || snapshot.ended) return {};
        // Pausing goes out as a toggle, sent only while playing. Kind::Pause would also turn the
        // sleep timer off, as sleep_timer_before_command shows.
        return snapshot.paused ? MediaDecision{true, std::nullopt} : MediaDecision{true, toggle};
    case K::TogglePlayPause:
        if (!loaded || snapshot.ended) return {};
        return {true, toggle};
    case K::Stop: return {};
    case K::SkipForward:
        // Under the queue policy both skips are left unhandled.
        if (queue_policy) return {};
        return {true, PlayerCommand::seek_by(30.0)};
    case K::SkipBack:
        if (queue_policy) return {};
        return {true, PlayerCommand::seek_by(-15.0)};
    case K::SeekBy: return {true, PlayerCommand::seek_by(static_cast<double>(action.microseconds) / 1000000.0)};
    // Microseconds become whole milliseconds, rounded down after clamping: 1500999 gives 1500 and
    // -5 gives 0.
    case K::SeekTo: return {true, PlayerCommand::seek_to(std::max<std::int64_t>(action.microseconds, 0) / 1000)};
    case K::SetRate: return {true, PlayerCommand::set_speed(clamp_rate(action.rate))};
    }
    return {};
}

Result<bool> handle_media_action(const MediaAction& action, PlayerHandle& handle, bool queue_policy) {
    MediaDecision decision = decide_media_action(action, snapshot(handle), queue_policy);
    // A refused send returns its error in place of the handled flag.
    if (decision.command) TRY(send(handle, std::move(*decision.command)));
    return decision.handled;
}

void shutdown(PlayerHandle& handle) { handle.shutdown(); }

} // namespace player
