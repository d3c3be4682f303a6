#pragma once

// Playback handoff between devices of one account: the root view's handle of the handoff worker
// thread and what it knows of this device's and the other devices' playback. All members are
// empty, zero or false at start; `handoff.worker` and the others are the handoff fields of the
// root view (handoff_worker, handoff_store, ...).

#include "core/sync_client/handoff.hpp"
#include "core/store/episodes.hpp"
#include "core/store/store.hpp"
#include "player/snapshot.hpp"

#include "base/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace desktop {

// The configuration a worker serves: equal keys keep the running worker.
struct HandoffKey {
    std::filesystem::path library_path;
    std::string device_id;
    std::string server_url;
    std::optional<std::string> library_id;
};

// The takeover to perform: an episode of a local library that starts playing here while another
// device plays, or the other device's session ("Continue here").
struct TakeoverTarget {
    struct Local {
        bool keep_speed = false; // the audio worker plays from the target's library: keep its speed
        double speed = 1.0;      // used with keep_speed
        std::string episode_id;
        std::int64_t position_ms = 0;
    };
    struct Remote {
        handoff::NowPlaying now_playing;
    };
    std::variant<Local, Remote> target;
};

// What the root view asks of the worker.
struct HandoffRequest {
    struct FetchState {};
    struct Report {
        handoff::PlaybackPresence presence;
    };
    struct Takeover {
        TakeoverTarget target;
        std::uint64_t request_id = 0;
    };
    std::variant<FetchState, Report, Takeover> request;
};

// What the worker sends back.
struct HandoffEvent {
    struct State {
        std::expected<handoff::State, sync_client::SyncError> outcome;
    };
    struct Reported {
        std::optional<sync_client::SyncError> failure;
    };
    struct TookOver {
        std::uint64_t request_id = 0;
        std::expected<std::pair<store::EpisodeRow, handoff::PlaybackPresence>, sync_client::SyncError> outcome;
    };
    std::variant<State, Reported, TookOver> event;
};

// The report that a stopping worker posts on its way out.
struct HandoffReportSlot {
    std::mutex mutex;
    std::optional<handoff::PlaybackPresence> presence;
};

// The root view's handle of the running worker thread. Releasing it does not join the thread.
struct HandoffWorker {
    base::Sender<HandoffRequest> requests;
    base::Receiver<HandoffEvent> events;
    HandoffKey key;
    std::optional<sync_client::SyncConnection> connection; // for the report at quit
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<HandoffReportSlot> report_slot;
    std::thread thread;

    HandoffWorker() = default;
    HandoffWorker(HandoffWorker&&) = default;
    HandoffWorker& operator=(HandoffWorker&&) = default;
    ~HandoffWorker() {
        if (thread.joinable()) thread.detach();
    }
};

// The playback session this device reports.
struct HandoffSession {
    std::string local_episode_id;
    handoff::PlaybackPresence presence;
};

struct HandoffState {
    std::optional<HandoffWorker> worker;
    // The worker's library had a device token at the last check of the poll: the offer asks this
    // instead of reading the token file on every frame.
    bool signed_in = false;
    // A store of the worker's library opened on the UI thread for the configuration checks.
    std::optional<std::pair<std::filesystem::path, Store>> store;
    std::optional<HandoffKey> refused;                 // a configuration given up on
    std::optional<std::uint64_t> pending;              // request id of the takeover in flight
    std::uint64_t request_seq = 0;                     // the last request id handed out
    std::optional<handoff::NowPlaying> now_playing;    // the other device's, as last fetched
    std::optional<HandoffSession> session;
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> adopted;
    std::optional<std::pair<std::string, std::uint64_t>> last_pause; // session id, created_at_ms
    std::optional<std::chrono::steady_clock::time_point> state_requested_at;
    bool state_pending = false;
    std::optional<std::chrono::steady_clock::time_point> reported_at;
    bool report_failed = false;
    std::optional<player::AudioSnapshot> last_snapshot;
};

} // namespace desktop
