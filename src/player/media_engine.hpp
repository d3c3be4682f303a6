#pragma once

// The worker's view of its playback engine. The real one is libmpv; the worker's timed state
// machine is tested against a scripted engine that implements the same few calls.

#include "base/error.hpp"
#include "player/engine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

struct EngineEvent {
    enum class Kind { None, EndFile, FileLoaded, PropertyChange, Other };
    Kind kind = Kind::None;
    int end_reason = 0;          // EndFile: libmpv's end-file reason
    int error = 0;               // EndFile: libmpv's status code
    std::uint64_t reply_id = 0;  // PropertyChange
};

inline constexpr int end_reason_eof = 0;
inline constexpr int end_reason_error = 4;
inline constexpr int error_ao_init_failed = -14;
inline constexpr int error_nothing_to_play = -16;
// The observation of "audio-device-list" made by create_engine.
inline constexpr std::uint64_t device_list_reply = 1;

class MediaEngine {
public:
    virtual ~MediaEngine() = default;
    virtual Result<void> set_property(std::string_view name, std::string_view value) = 0;
    virtual std::optional<std::string> get_property(std::string_view name) = 0;
    virtual Result<void> command(const std::vector<std::string>& args) = 0;
    // Never waits: the None event when nothing is queued.
    virtual EngineEvent poll_event() = 0;
    virtual bool watch_devices() const = 0;
    // libmpv's text for a status code.
    virtual std::string error_text(int code) const = 0;
    // Whether "loadfile" takes an insertion index before its options (newer libmpv only).
    virtual bool loadfile_takes_index() const = 0;

    // A finite decimal number, or nullopt.
    std::optional<double> get_number(std::string_view name);
};

// The "loadfile" command that starts `target` at `start_ms`, in the form this library accepts.
std::vector<std::string> loadfile_command(const std::string& target, std::int64_t start_ms, bool takes_index);

class MpvMediaEngine final : public MediaEngine {
public:
    explicit MpvMediaEngine(Engine engine);
    Result<void> set_property(std::string_view name, std::string_view value) override;
    std::optional<std::string> get_property(std::string_view name) override;
    Result<void> command(const std::vector<std::string>& args) override;
    EngineEvent poll_event() override;
    bool watch_devices() const override { return engine_.watch_devices; }
    std::string error_text(int code) const override;
    bool loadfile_takes_index() const override { return takes_index_; }

private:
    Engine engine_;
    bool takes_index_ = false;
};

} // namespace player
