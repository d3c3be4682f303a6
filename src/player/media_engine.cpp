/*
 * Carries the worker's property, command and event calls to one owned libmpv handle and reduces
 * each libmpv event to a plain EngineEvent. Numbers come in as text: get_number goes through the
 * virtual get_property, so another engine gets the same strict parsing. The constructor settles
 * once which "loadfile" form the library takes, while loadfile_command gets that answer as an
 * argument and so needs no engine.
 */
#include "player/media_engine.hpp"

#include "base/numeric.hpp"

#include <mpv/client.h>

#include <charconv>
#include <cmath>

namespace player {

// The whole text must be one number: "12.5" gives 12.5, but "12.5 s" and an empty text give
// nullopt. from_chars also accepts "nan" and "inf", which only the isfinite test turns away.
std::optional<double> MediaEngine::get_number(std::string_view name) {
    auto text = get_property(name);
    if (!text) return std::nullopt;
    double value = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (text->empty() || ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<std::string> loadfile_command(const std::string& target, std::int64_t start_ms, bool takes_index) {
    std::string start = "start=" + base::format_double(static_cast<double>(start_ms < 0 ? 0 : start_ms) / 1000.0);
    // libmpv before client API 2.3 reads a third argument as the options and refuses "-1"
    // with "invalid parameter", so nothing would ever play there.
    if (takes_index) return {"loadfile", target, "replace", "-1", start};
    return {"loadfile", target, "replace", start};
}

MpvMediaEngine::MpvMediaEngine(Engine engine) : engine_(std::move(engine)) {
    takes_index_ = mpv_client_api_version() >= MPV_MAKE_VERSION(2, 3);
}

Result<void> MpvMediaEngine::set_property(std::string_view name, std::string_view value) {
    return player::set_property(engine_.get(), name, value);
}

std::optional<std::string> MpvMediaEngine::get_property(std::string_view name) {
    return player::get_property(engine_.get(), name);
}

Result<void> MpvMediaEngine::command(const std::vector<std::string>& args) { return player::command(engine_.get(), args); }

EngineEvent MpvMediaEngine::poll_event() {
    // The event and its data belong to libmpv and last only until the next wait on this handle, so
    // the needed fields are copied out.
    mpv_event* event = mpv_wait_event(engine_.get(), 0);
    EngineEvent out;
    switch (event->event_id) {
    case MPV_EVENT_NONE: return out;
    case MPV_EVENT_END_FILE: {
        auto* end = static_cast<mpv_event_end_file*>(event->data);
        if (!end) {
            out.kind = EngineEvent::Kind::Other;
            return out;
        }
        out.kind = EngineEvent::Kind::EndFile;
        out.end_reason = static_cast<int>(end->reason);
        out.error = end->error;
        return out;
    }
    case MPV_EVENT_FILE_LOADED: out.kind = EngineEvent::Kind::FileLoaded; return out;
    case MPV_EVENT_PROPERTY_CHANGE:
        out.kind = EngineEvent::Kind::PropertyChange;
        out.reply_id = event->reply_userdata;
        return out;
    // Must differ from None, or a caller draining the queue until None would stop with events
    // still waiting.
    default: out.kind = EngineEvent::Kind::Other; return out;
    }
}

std::string MpvMediaEngine::error_text(int code) const { return mpv_error_string(code); }

} // namespace player
