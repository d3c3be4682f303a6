/*
 * Reads the episode lists either in place or on a worker, depending on how many rows a full read
 * would take. library_loading ties the two functions together: refresh_episode_lists sets it when
 * it hands over the read, and apply_library_load_results accepts an answer only while it is set.
 */
#include "desktop/library_load.hpp"

#include "core/sync_client/outbox.hpp"
#include "desktop/construction.hpp"
#include "desktop/jobs/library_load.hpp"
#include "desktop/reload.hpp"
#include "desktop/status_line.hpp"

namespace desktop {

namespace {

constexpr std::string_view loading_text = "Loading the library…";

} // namespace

Result<bool> refresh_episode_lists(Desktop& d) {
    if (d.library_loading) return false;
    // The limit itself still reads in place: 5000 rows do, 5001 go to the worker.
    if (auto rows = TRY(d.episodes.full_read_rows(d.store)); rows && *rows > background_load_rows) {
        d.library_loading = true;
        if (worker::start_library_load(d.deps.spawn, d.library_load.sender(), d.db_path)) {
            if (!d.status.notice) d.status.notice = std::string(loading_text);
            return false;
        }
        // No worker: read here after all; the job's error answer is dropped.
        d.library_loading = false;
    }
    TRY(d.episodes.refresh(d.store));
    return true;
}

bool apply_library_load_results(Desktop& d, DesktopCx& cx) {
    bool applied = false;
    while (auto result = d.library_load.try_recv()) {
        if (!d.library_loading) continue;
        applied = true;
        d.library_loading = false;
        // Clears only the loading text; another notice set meanwhile stays.
        if (d.status.notice == loading_text) d.status.notice.reset();
        if (!result->lists) {
            push_error(d, "Load library", result->lists.error());
            continue;
        }
        d.episodes = std::move(*result->lists);
        outbox::take_up_state(d.store, std::move(result->sync_state));
        if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Load library", reloaded.error());
        // If the flag is set again after the reload, the first view stays pending for a later
        // answer.
        if (d.first_view_pending && !d.library_loading) {
            d.first_view_pending = false;
            choose_first_view(d, cx);
        }
    }
    return applied;
}

} // namespace desktop
