#include "desktop/desktop.hpp"

#include "desktop/frame/library_load.hpp"
#include "desktop/frame/quit.hpp"
#include "desktop/frame/startup.hpp"
#include "desktop/sync/handoff.hpp"

#include <cstdio>

namespace desktop {

Desktop::Desktop(StartupState state, DesktopDeps deps_, const base::Clock& clock_)
    : deps(std::move(deps_)), clock(&clock_), library_lock(std::move(state.library_lock)), store(std::move(state.store)),
      db_path(state.library_path), library_id(std::move(state.library_id)), registry(std::move(state.registry)),
      theme(std::move(state.theme)), theme_path(std::move(state.theme_path)), sync_db_path(std::move(state.library_path)) {
    last_full_refresh = now();
    if (!deps.tokens) deps.tokens = &sync_client::file_token_store();
    // A library restored where a damaged file was held opens on the stand-in; construction
    // begins its check.
    if (state.unchecked) mark_unchecked(*this, *state.unchecked);
}

Desktop::~Desktop() {
    // The registry changes still on their way reach the file before the process ends, after a
    // worker's write that runs now.
    try {
        for (const auto& failure : registry_writes->write_queued().failures)
            std::fprintf(stderr, "%s: %s\n", failure.label.c_str(), failure.error.full().c_str());
    } catch (...) {
        std::fputs("the library registry could not be written at the end\n", stderr);
    }
    // The release hook: the final playback report, unless the quit hook has started it. The
    // report thread then owns the audio worker and keeps the library locked until it ends.
    if (auto report = report_playback_at_quit(*this)) report->detach();
    handoff.worker.reset();
    shut_down_audio_worker(*this);
    if (media_controls) media_controls->stop();
    media_controls.reset();
    // The window's connections close while the library is still locked: the next holder of the
    // lock must find none of ours.
    handoff.store.reset();
    { Store closing = std::move(store); }
    library_lock.reset();
}

} // namespace desktop
