#pragma once

// The thin layer over libmpv: one owning handle, options, properties, commands and errors.

#include "base/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mpv_handle;

namespace player {

struct MpvDestroy {
    void operator()(mpv_handle* handle) const;
};
using MpvHandle = std::unique_ptr<mpv_handle, MpvDestroy>;

struct Engine {
    MpvHandle handle;
    // True when the engine observes "audio-device-list" (the caller did not pick the output).
    bool watch_devices = false;
    mpv_handle* get() const { return handle.get(); }
};

using EngineOption = std::pair<std::string, std::string>;

Result<Engine> create_engine(const std::vector<EngineOption>& options);
Result<void> set_property(mpv_handle* handle, std::string_view name, std::string_view value);
std::optional<std::string> get_property(mpv_handle* handle, std::string_view name);
std::optional<double> get_number_property(mpv_handle* handle, std::string_view name);
Result<void> command(mpv_handle* handle, const std::vector<std::string>& args);
Result<void> mpv_error_text(int status);

// The text as a NUL-terminated string for libmpv; refused when it holds a NUL byte itself.
Result<std::string> c_text(std::string_view text);

} // namespace player
