#pragma once

// The system media controls. On this platform they are the MPRIS interface on the session bus
// (bus name "org.mpris.MediaPlayer2.orbelwick"): desktop shells, lock screens and media keys
// read what plays from it and call back with Play, Pause, Seek and Rate requests, which the
// handlers turn into MediaAction values for the desktop. Nothing else happens in the handlers.

#include "base/channel.hpp"
#include "base/error.hpp"
#include "player/media_action.hpp"
#include "player/snapshot.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace player {

struct IdleEpisode {
    std::string id;
    std::string title;
    std::string show_title;
    std::optional<std::string> artwork;
    std::optional<std::uint64_t> duration_ms; // when known and above 0
};

// What the desktop publishes for the media controls on every poll.
struct MediaState {
    AudioSnapshot snapshot;
    std::optional<IdleEpisode> idle_episode;
    std::optional<std::string> show_title;
    std::optional<std::string> artwork; // a local path or a "file:" address
    // The controls' next and previous buttons as the desktop decides them (by its key policy and
    // the queue); without a decision they follow whether an episode plays.
    std::optional<bool> next_enabled;
    std::optional<bool> previous_enabled;
};

struct SharedMediaState {
    std::mutex mutex;
    MediaState value;
};

enum class MediaPlaybackStatus { Closed = 0, Stopped = 2, Playing = 3, Paused = 4 };

// What the controls show, cleaned as a line of the window is (no control characters, no direction
// embeddings or overrides, valid UTF-8): a feed's text may hold anything.
struct DisplayInfo {
    std::string title;
    std::string artist;
    std::optional<std::filesystem::path> thumbnail;
    bool operator==(const DisplayInfo&) const = default;
};

namespace media_controls {

// A title or show name as the media controls get it: at most this many bytes (what an applet's
// line can show), cut between two characters.
constexpr std::size_t display_text_limit = 1024;

MediaPlaybackStatus status(const MediaState& state);
DisplayInfo display_info(const MediaState& state);
// A local absolute path for an artwork text: a "file:" address or a path; else none.
std::optional<std::filesystem::path> thumbnail_path(std::string_view source);

// Requests from the controls, as the handlers translate them.
std::optional<MediaAction> on_method(std::string_view method);
MediaAction on_seek(std::int64_t offset_us);
MediaAction on_position_request(std::int64_t position_us);
MediaAction on_rate_request(double rate);

class Binding;
struct BindingDeleter {
    void operator()(Binding* b) const;
};
using MediaControlsBinding = std::unique_ptr<Binding, BindingDeleter>;

inline constexpr const char* bus_name = "org.mpris.MediaPlayer2.orbelwick";

// Opens the controls on the session bus. When another instance holds the name, this one takes
// "<name>.instance<pid>". Fails when there is no session bus or neither name can be had. Tests
// pass a name of their own.
Result<MediaControlsBinding> open(base::Sender<MediaAction> actions, const std::string& name = bus_name);
Result<void> update(Binding& binding, const MediaState& state);
// Handles pending bus requests without blocking; the thread calls it whenever it wakes.
void process(Binding& binding);
// The bus descriptor to wait on, or -1.
int poll_fd(const Binding& binding);

} // namespace media_controls

// The media-controls thread, with its way to be stopped.
class MediaControlsHandle {
public:
    MediaControlsHandle(base::Sender<MediaAction> actions, std::shared_ptr<SharedMediaState> state,
                        std::string name = media_controls::bus_name);
    ~MediaControlsHandle();
    MediaControlsHandle(const MediaControlsHandle&) = delete;
    MediaControlsHandle& operator=(const MediaControlsHandle&) = delete;
    // Opens the controls (the window exists now).
    void open();
    // Stops and joins the thread; the controls are closed on its way out.
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace player
