/*
 * Turns libmpv's C interface into Result values and owned strings for the rest of the player. An
 * engine is created, configured and initialised in one go before a caller gets it. Text from
 * callers passes through c_text before libmpv reads it, and status codes come back through
 * mpv_error_text.
 */
#include "player/engine.hpp"

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "net/address.hpp"

#include <fmt/format.h>
#include <mpv/client.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace player {

void MpvDestroy::operator()(mpv_handle* handle) const {
    if (handle) mpv_terminate_destroy(handle);
}

Result<void> mpv_error_text(int status) {
    // libmpv reports failures as negative numbers; zero and above mean success.
    if (status >= 0) return {};
    return base::fail(fmt::format("libmpv: {}", mpv_error_string(status)));
}

// libmpv reads up to the first NUL, so "ab\0cd" would reach it as "ab"; refusing the text keeps a
// cut name or value from being used.
Result<std::string> c_text(std::string_view text) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return base::fail(fmt::format("text contains a NUL byte at position {}", nul));
    return std::string(text);
}

namespace {
Result<void> set_option(mpv_handle* handle, std::string_view name, std::string_view value) {
    std::string n = TRY(c_text(name));
    std::string v = TRY(c_text(value));
    return mpv_error_text(mpv_set_option_string(handle, n.c_str(), v.c_str()));
}

Result<void> configure(mpv_handle* handle, const std::vector<EngineOption>& options, bool watch_devices) {
    const std::pair<const char*, std::string> fixed[] = {
        {"config", "no"},
        {"user-agent", feed::user_agent()},
        {"video", "no"},
        {"audio-display", "no"},
        {"idle", "yes"},
        {"terminal", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"network-timeout", "15"},
        {"stop-playback-on-init-failure", "yes"},
        {"audio-fallback-to-null", "no"},
    };
    for (const auto& [name, value] : fixed) TRY(set_option(handle, name, value));
    // These come after the fixed ones, so a caller's option of the same name wins;
    // "input-media-keys" below is set last and stays "no" whatever the caller passed.
    for (const auto& [name, value] : options) TRY(set_option(handle, name, value));
    TRY(set_option(handle, "input-media-keys", "no"));
    TRY(mpv_error_text(mpv_initialize(handle)));
    // MPV_FORMAT_NONE asks for the news of a change without the value, which the reader fetches
    // itself.
    if (watch_devices) TRY(mpv_error_text(mpv_observe_property(handle, 1, "audio-device-list", MPV_FORMAT_NONE)));
    return {};
}
} // namespace

Result<Engine> create_engine(const std::vector<EngineOption>& options) {
    MpvHandle handle(mpv_create());
    if (!handle) return base::fail("libmpv could not create a playback engine");
    bool watch = true;
    for (const auto& o : options)
        if (o.first == "ao") watch = false;
    // On failure the handle is destroyed by its owner as this function returns.
    TRY(configure(handle.get(), options, watch));
    return Engine{std::move(handle), watch};
}

Result<void> set_property(mpv_handle* handle, std::string_view name, std::string_view value) {
    std::string n = TRY(c_text(name));
    std::string v = TRY(c_text(value));
    return mpv_error_text(mpv_set_property_string(handle, n.c_str(), v.c_str()));
}

std::optional<std::string> get_property(mpv_handle* handle, std::string_view name) {
    auto n = c_text(name);
    if (!n) return std::nullopt;
    char* raw = mpv_get_property_string(handle, n->c_str());
    if (!raw) return std::nullopt;
    // The buffer belongs to the caller and needs mpv_free, so the text is copied out first.
    std::string out = base::unicode::decode_lossy(raw);
    mpv_free(raw);
    return out;
}

std::optional<double> get_number_property(mpv_handle* handle, std::string_view name) {
    auto text = get_property(handle, name);
    if (!text) return std::nullopt;
    double value = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The whole text must be one finite number: "1.5x", "inf" and an empty text give none.
    if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

Result<void> command(mpv_handle* handle, const std::vector<std::string>& args) {
    std::vector<std::string> owned;
    owned.reserve(args.size());
    for (const auto& a : args) owned.push_back(TRY(c_text(a)));
    std::vector<const char*> argv;
    // The pointers lead into owned, which therefore must not change again before mpv_command
    // returns; the null after them marks the end of the arguments.
    for (const auto& a : owned) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return mpv_error_text(mpv_command(handle, argv.data()));
}

} // namespace player
