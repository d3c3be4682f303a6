/*
 * Shows the player in the desktop's media controls through the MPRIS interface on the session bus.
 * MediaControlsHandle owns a thread that waits until open() is called, then connects, copies the
 * shared MediaState at each pass and publishes what changed. Requests from the desktop arrive on
 * the same thread, become a MediaAction and leave through the channel; the published values follow
 * when the player's new state comes back. The handle and the thread share two flags under a mutex
 * and an eventfd that wakes the thread; destroying the handle stops and joins it.
 */
#include "player/media_controls.hpp"

#include "base/file_io.hpp"
#include "base/line_text.hpp"
#include "base/numeric.hpp"
#include "net/url.hpp"

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <map>
#include <vector>

namespace player {

namespace media_controls {

namespace {
constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
// The path MPRIS reserves for having no track.
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

bool is_active(const MediaState& s) { return s.snapshot.episode_id && !s.snapshot.ended; }

// The "file:" address as an absolute path (empty host or localhost only), else none.
std::optional<std::filesystem::path> file_address_path(std::string_view address) {
    std::string_view rest = address.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt; // no network shares here
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    // Cut before decoding, so a "?" or "#" written as %3F or %23 in a file name is kept.
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    if (rest.empty()) return std::nullopt;
    return std::filesystem::path(url::percent_decode(rest));
}

// Works byte by byte on the UTF-8 text: "/a b/é.png" becomes "/a%20b/%C3%A9.png". The slashes
// stay, as they part the folders.
std::string percent_encode_path(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string status_text(MediaPlaybackStatus s) {
    switch (s) {
    case MediaPlaybackStatus::Playing: return "Playing";
    case MediaPlaybackStatus::Paused: return "Paused";
    // MPRIS knows just three states, so Closed is told as "Stopped" too.
    default: return "Stopped";
    }
}

std::string track_path(const std::optional<std::string>& id) {
    if (!id || id->empty()) return no_track;
    std::string out = "/org/orbelwick/episode/";
    // A D-Bus object path allows only letters, digits and "_" between slashes: "ab-12" becomes
    // "ab_12".
    for (char c : *id) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}
} // namespace

// The order decides: without an episode loaded or on offer the controls are closed; a message in
// the snapshot counts as stopped even while the pause flag is unset; only then does the pause flag
// choose.
MediaPlaybackStatus status(const MediaState& state) {
    bool active = is_active(state);
    if (!active && !state.idle_episode) return MediaPlaybackStatus::Closed;
    if (!active || state.snapshot.message) return MediaPlaybackStatus::Stopped;
    if (state.snapshot.paused) return MediaPlaybackStatus::Paused;
    return MediaPlaybackStatus::Playing;
}

// Takes a "file:" address or a plain absolute path. A web address that starts with "https:" reads
// as a relative path and so gives none.
std::optional<std::filesystem::path> thumbnail_path(std::string_view source) {
    std::optional<std::filesystem::path> path;
    if (source.size() >= 5 && source.starts_with("file:"))
        path = file_address_path(source);
    else if (!source.empty())
        path = std::filesystem::path(source);
    if (path && !path->is_absolute()) return std::nullopt;
    return path;
}

DisplayInfo display_info(const MediaState& state) {
    DisplayInfo info;
    std::optional<std::string> artwork;
    if (is_active(state)) {
        info.title = base::unicode::clean_line(state.snapshot.title, display_text_limit);
        info.artist = base::unicode::clean_line(state.show_title.value_or(""), display_text_limit);
        artwork = state.artwork;
    } else if (state.idle_episode) {
        info.title = base::unicode::clean_line(state.idle_episode->title, display_text_limit);
        info.artist = base::unicode::clean_line(state.idle_episode->show_title, display_text_limit);
        artwork = state.idle_episode->artwork;
    }
    if (artwork) info.thumbnail = thumbnail_path(*artwork);
    return info;
}

std::optional<MediaAction> on_method(std::string_view method) {
    using K = MediaAction::Kind;
    if (method == "Play") return MediaAction::of(K::Play);
    if (method == "Pause") return MediaAction::of(K::Pause);
    if (method == "PlayPause") return MediaAction::of(K::TogglePlayPause);
    if (method == "Next") return MediaAction::of(K::SkipForward);
    if (method == "Previous") return MediaAction::of(K::SkipBack);
    return std::nullopt; // Stop and anything else send nothing
}

// The offset keeps its sign, as a negative one seeks back; a position below zero is raised to 0.
MediaAction on_seek(std::int64_t offset_us) { return MediaAction::seek_by(offset_us); }
MediaAction on_position_request(std::int64_t position_us) { return MediaAction::seek_to(position_us < 0 ? 0 : position_us); }
MediaAction on_rate_request(double rate) { return MediaAction::set_rate(clamp_rate(rate)); }

// What the bus properties show; changed only by update(), read by the getters, both on the
// media-controls thread (requests are processed there too).
struct Published {
    std::string status = "Stopped";
    double rate = 1.0;
    std::map<std::string, sdbus::Variant> metadata;
    // Kept for the getter only: MPRIS leaves the position out of the change signals, and clients
    // count on from the last value by the rate.
    std::int64_t position_us = 0;
    bool can_play = false;
    bool can_pause = false;
    bool can_go_next = false;
    bool can_go_previous = false;
    bool can_seek = false;
    // From here on the values are kept for comparison in update(); episode_id also tells
    // SetPosition which track is shown.
    std::optional<DisplayInfo> display;
    std::optional<std::string> episode_id;
    std::int64_t duration_us = 0;
    std::uint64_t seek_count = 0;
};

// The object on the bus with its connection. The handlers registered here keep a pointer to it, so
// it lives on the heap and must not move.
class Binding {
public:
    Binding(base::Sender<MediaAction> actions, std::unique_ptr<sdbus::IConnection> connection)
        : actions_(std::move(actions)), connection_(std::move(connection)) {}

    void register_object() {
        object_ = sdbus::createObject(*connection_, object_path);
        auto& o = *object_;
        // MPRIS requires these two; they do nothing, in line with CanRaise and CanQuit being
        // false.
        o.registerMethod("Raise").onInterface(root_interface).implementedAs([] {});
        o.registerMethod("Quit").onInterface(root_interface).implementedAs([] {});
        o.registerProperty("CanQuit").onInterface(root_interface).withGetter([] { return false; });
        o.registerProperty("CanRaise").onInterface(root_interface).withGetter([] { return false; });
        o.registerProperty("HasTrackList").onInterface(root_interface).withGetter([] { return false; });
        o.registerProperty("Identity").onInterface(root_interface).withGetter([] { return std::string("Orbelwick"); });
        o.registerProperty("DesktopEntry").onInterface(root_interface).withGetter([] { return std::string("orbelwick"); });
        o.registerProperty("SupportedUriSchemes").onInterface(root_interface).withGetter([] { return std::vector<std::string>{}; });
        o.registerProperty("SupportedMimeTypes").onInterface(root_interface).withGetter([] { return std::vector<std::string>{}; });

        for (const char* name : {"Play", "Pause", "PlayPause", "Next", "Previous", "Stop"}) {
            std::string method = name;
            // Each name becomes a call to on_method. Stop is registered because the interface has
            // it, though it sends nothing.
            o.registerMethod(method).onInterface(player_interface).implementedAs([this, method] {
                if (auto a = on_method(method)) actions_.send(*a);
            });
        }
        o.registerMethod("Seek").onInterface(player_interface).withInputParamNames("Offset").implementedAs([this](std::int64_t offset) {
            actions_.send(on_seek(offset));
        });
        o.registerMethod("SetPosition")
            .onInterface(player_interface)
            .withInputParamNames("TrackId", "Position")
            .implementedAs([this](sdbus::ObjectPath track, std::int64_t position) {
                // A request for another track than the one playing is ignored, as MPRIS asks.
                if (std::string(track) != track_path(published_.episode_id)) return;
                actions_.send(on_position_request(position));
            });
        // Accepted and ignored, matching the empty lists of schemes and types above.
        o.registerMethod("OpenUri").onInterface(player_interface).withInputParamNames("Uri").implementedAs([](std::string) {});
        o.registerSignal("Seeked").onInterface(player_interface).withParameters<std::int64_t>("Position");

        o.registerProperty("PlaybackStatus").onInterface(player_interface).withGetter([this] { return published_.status; });
        o.registerProperty("LoopStatus").onInterface(player_interface).withGetter([] { return std::string("None"); });
        o.registerProperty("Shuffle").onInterface(player_interface).withGetter([] { return false; });
        o.registerProperty("Volume").onInterface(player_interface).withGetter([] { return 1.0; });
        // Setting the rate only sends a request; the getter shows the new value after the player
        // has taken it and update() has seen it.
        o.registerProperty("Rate")
            .onInterface(player_interface)
            .withGetter([this] { return published_.rate; })
            .withSetter([this](const double& rate) { actions_.send(on_rate_request(rate)); });
        o.registerProperty("MinimumRate").onInterface(player_interface).withGetter([] { return 0.5; });
        o.registerProperty("MaximumRate").onInterface(player_interface).withGetter([] { return 3.0; });
        o.registerProperty("Metadata").onInterface(player_interface).withGetter([this] { return published_.metadata; });
        o.registerProperty("Position").onInterface(player_interface).withGetter([this] { return published_.position_us; });
        o.registerProperty("CanGoNext").onInterface(player_interface).withGetter([this] { return published_.can_go_next; });
        o.registerProperty("CanGoPrevious").onInterface(player_interface).withGetter([this] { return published_.can_go_previous; });
        o.registerProperty("CanPlay").onInterface(player_interface).withGetter([this] { return published_.can_play; });
        o.registerProperty("CanPause").onInterface(player_interface).withGetter([this] { return published_.can_pause; });
        o.registerProperty("CanSeek").onInterface(player_interface).withGetter([this] { return published_.can_seek; });
        o.registerProperty("CanControl").onInterface(player_interface).withGetter([] { return true; });
        // The object appears on the bus only with this call, complete with all that was registered
        // above.
        o.finishRegistration();
    }

    // Works out the new values in a copy, notes the names of those that differ, stores the copy
    // and then sends the signals. A pass without changes sends nothing.
    void update(const MediaState& state) {
        const MediaPlaybackStatus st = status(state);
        const bool closed = st == MediaPlaybackStatus::Closed;
        const bool active = is_active(state);
        Published next = published_;
        std::vector<std::string> changed;
        auto set = [&](auto& field, auto value, const char* name) {
            if (field != value) {
                field = value;
                changed.emplace_back(name);
            }
        };
        set(next.status, status_text(st), "PlaybackStatus");
        set(next.can_play, !closed, "CanPlay");
        set(next.can_pause, active, "CanPause");
        set(next.can_go_next, state.next_enabled.value_or(active), "CanGoNext");
        set(next.can_go_previous, state.previous_enabled.value_or(active), "CanGoPrevious");
        set(next.can_seek, active, "CanSeek");
        set(next.rate, clamp_rate(state.snapshot.speed), "Rate");

        DisplayInfo info = display_info(state);
        std::optional<std::string> episode = active ? state.snapshot.episode_id
                                                    : (state.idle_episode ? std::optional(state.idle_episode->id) : std::nullopt);
        // The length of what the controls show: the loaded episode's, or the one offered next.
        const std::optional<std::uint64_t> duration_ms =
            active ? state.snapshot.duration_ms : (state.idle_episode ? state.idle_episode->duration_ms : std::nullopt);
        std::int64_t duration_us = 0;
        // Capped before the cast to signed and multiplied with saturation, so a huge length stays
        // positive: 90000 ms become 90000000 us.
        if (duration_ms && *duration_ms > 0)
            duration_us = base::saturating_mul(static_cast<std::int64_t>(std::min<std::uint64_t>(*duration_ms, INT64_MAX)), 1000);
        // The metadata is built anew only when something it shows has changed; closed controls get
        // an empty map.
        if (next.display != info || next.episode_id != episode || next.duration_us != duration_us) {
            next.display = info;
            next.episode_id = episode;
            next.duration_us = duration_us;
            std::map<std::string, sdbus::Variant> meta;
            if (!closed) {
                meta["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath(track_path(episode)));
                meta["xesam:title"] = sdbus::Variant(info.title);
                // MPRIS wants a list of artists; the show's name serves as artist and album.
                meta["xesam:artist"] = sdbus::Variant(std::vector<std::string>{info.artist});
                meta["xesam:album"] = sdbus::Variant(info.artist);
                if (info.thumbnail) meta["mpris:artUrl"] = sdbus::Variant("file://" + percent_encode_path(info.thumbnail->string()));
                if (duration_us > 0) meta["mpris:length"] = sdbus::Variant(duration_us);
            }
            next.metadata = std::move(meta);
            changed.emplace_back("Metadata");
        }

        std::int64_t position_us = 0;
        if (active) {
            position_us = base::saturating_mul(std::max<std::int64_t>(state.snapshot.position_ms, 0), 1000);
            if (duration_us > 0) position_us = std::min(position_us, duration_us);
        }
        // Compared with the count of the last update, so several seeks in between give one signal.
        bool jumped = state.snapshot.seek_count != next.seek_count;
        next.position_us = position_us;
        next.seek_count = state.snapshot.seek_count;
        // Stored before the signals go out, because emitting PropertiesChanged calls the getters,
        // and they read published_.
        published_ = std::move(next);

        if (!changed.empty()) object_->emitPropertiesChangedSignal(player_interface, changed);
        // Clients count the position on by themselves and need this to notice a jump.
        if (jumped && active) object_->emitSignal("Seeked").onInterface(player_interface).withArguments(position_us);
    }

    // Runs until nothing is queued: messages already read from the socket no longer make the
    // descriptor readable, so one left over would wait for the next wake-up.
    void process() {
        while (connection_->processPendingRequest()) {
        }
    }

    int fd() const { return connection_->getEventLoopPollData().fd; }

    // The object goes before the connection it is registered on, and the name is given back;
    // nothing may be thrown out of a destructor.
    ~Binding() {
        try {
            object_.reset();
            connection_->releaseName(name_);
        } catch (...) {
        }
    }

    // The bus name really held, which open() fills in; it may carry the instance suffix.
    std::string name_;

private:
    base::Sender<MediaAction> actions_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    Published published_;
};

void BindingDeleter::operator()(Binding* b) const { delete b; }

Result<MediaControlsBinding> open(base::Sender<MediaAction> actions, const std::string& name) {
    try {
        std::string owned = name;
        std::unique_ptr<sdbus::IConnection> connection;
        try {
            connection = sdbus::createSessionBusConnection(name);
        } catch (const sdbus::Error& taken) {
            // Another player of ours already holds the name (a second instance on the same
            // desktop): this one registers as an instance of its own, "<name>.instance<pid>", as
            // media players on one bus do. When that fails too, the first failure is the one told.
            owned = fmt::format("{}.instance{}", name, ::getpid());
            try {
                connection = sdbus::createSessionBusConnection(owned);
            } catch (const sdbus::Error&) {
                throw taken;
            }
        }
        MediaControlsBinding binding(new Binding(std::move(actions), std::move(connection)));
        // Set before register_object, so that if it throws, the destructor releases the right
        // name.
        binding->name_ = owned;
        binding->register_object();
        return binding;
    } catch (const sdbus::Error& e) {
        return base::fail(fmt::format("open media controls on the session bus: {}", e.getMessage()));
    } catch (const std::exception& e) {
        return base::fail(fmt::format("open media controls on the session bus: {}", e.what()));
    }
}

Result<void> update(Binding& binding, const MediaState& state) {
    try {
        binding.update(state);
        return {};
    } catch (const sdbus::Error& e) {
        return base::fail(fmt::format("update media controls: {}", e.getMessage()));
    } catch (const std::exception& e) {
        return base::fail(fmt::format("update media controls: {}", e.what()));
    }
}

// A failed request is only logged; the thread goes on serving.
void process(Binding& binding) {
    try {
        binding.process();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Media controls request failed: %s\n", e.what());
    }
}

int poll_fd(const Binding& binding) {
    try {
        return binding.fd();
    } catch (...) {
        // poll ignores a negative descriptor, so the thread still runs on its timeout.
        return -1;
    }
}

} // namespace media_controls

// Held by the handle and the thread together. The mutex guards the two flags; the descriptor is
// set before the thread starts and not changed after.
struct MediaControlsHandle::Shared {
    std::mutex mutex;
    bool open_requested = false;
    bool stop_requested = false;
    base::file_io::Fd wake_fd;
    void wake() const {
        std::uint64_t one = 1;
        // The result may be ignored: the flags are already set, and the thread looks at them after
        // about 250 ms even without a wake-up.
        [[maybe_unused]] auto r = ::write(wake_fd.get(), &one, sizeof one);
    }
};

namespace {
void media_controls_thread(std::shared_ptr<MediaControlsHandle::Shared> shared, base::Sender<MediaAction> actions,
                           std::shared_ptr<SharedMediaState> state, std::string name);
}

MediaControlsHandle::MediaControlsHandle(base::Sender<MediaAction> actions, std::shared_ptr<SharedMediaState> state, std::string name)
    : shared_(std::make_shared<Shared>()) {
    shared_->wake_fd = base::file_io::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    try {
        thread_ = std::thread(media_controls_thread, shared_, std::move(actions), std::move(state), std::move(name));
    } catch (const std::system_error& e) {
        // The controls are optional: without their thread the program goes on without them.
        std::fprintf(stderr, "Media controls unavailable: %s\n", e.what());
    }
}

MediaControlsHandle::~MediaControlsHandle() { stop(); }

// The flag is set before the wake-up, so the woken thread finds it. Calls made before the thread
// looks count as one.
void MediaControlsHandle::open() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->open_requested = true;
    }
    shared_->wake();
}

// May be called more than once, and also when the thread never started: joinable() is false then.
// It waits for the pass in progress to finish, so it must not be called on the thread itself.
void MediaControlsHandle::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop_requested = true;
    }
    shared_->wake();
    if (thread_.joinable()) thread_.join();
}

namespace {
void media_controls_thread(std::shared_ptr<MediaControlsHandle::Shared> shared, base::Sender<MediaAction> actions,
                           std::shared_ptr<SharedMediaState> state, std::string name) {
    try {
        pthread_setname_np(pthread_self(), "media-controls");
        media_controls::MediaControlsBinding binding;
        // The last error told, so one that repeats at each pass is printed once.
        std::optional<std::string> last_failure;
        for (;;) {
            // Without a binding the second entry is -1 and poll skips it.
            pollfd fds[2] = {{shared->wake_fd.get(), POLLIN, 0}, {binding ? media_controls::poll_fd(*binding) : -1, POLLIN, 0}};
            // The timeout paces the updates: changes in the shared state wake nothing here, so
            // they are picked up after about 250 ms at the latest.
            int ready = ::poll(fds, 2, 250);
            if (fds[0].revents & POLLIN) {
                // Reading sets the eventfd's counter back to zero; otherwise poll would return at
                // once at each pass.
                std::uint64_t count;
                [[maybe_unused]] auto r = ::read(shared->wake_fd.get(), &count, sizeof count);
            }
            bool open_now = false;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stop_requested) break;
                open_now = shared->open_requested;
                // Cleared under the same lock, so an open() that comes later is kept for the next
                // pass.
                shared->open_requested = false;
            }
            if (open_now) {
                // The old binding gives its name back first; otherwise open() would find it taken
                // and use the instance name.
                binding.reset();
                auto opened = media_controls::open(actions, name);
                if (!opened) {
                    std::fprintf(stderr, "Media controls unavailable: %s\n", opened.error().full().c_str());
                    return;
                }
                binding = std::move(*opened);
            }
            if (!binding) continue;
            if (ready > 0 && (fds[1].revents & POLLIN)) media_controls::process(*binding);
            MediaState copy;
            {
                // Only the copy is made under the lock, so slow bus calls do not hold up whoever
                // writes the state.
                std::lock_guard lock(state->mutex);
                copy = state->value;
            }
            auto updated = media_controls::update(*binding, copy);
            if (!updated) {
                std::string text = updated.error().full();
                if (last_failure != text) std::fprintf(stderr, "Media controls update failed: %s\n", text.c_str());
                last_failure = text;
            } else {
                last_failure.reset();
            }
            // Sending may have read further requests into the queue, which poll would not report;
            // they are served now.
            media_controls::process(*binding);
        }
    } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole program.
        std::fprintf(stderr, "Media controls stopped: %s\n", e.what());
    } catch (...) {
        std::fputs("Media controls stopped\n", stderr);
    }
}
} // namespace

} // namespace player
