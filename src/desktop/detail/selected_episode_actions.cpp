/*
 * Runs one store write for the selected episode and carries the outcome to the view. The three
 * entry points differ only in the write they hand to write_selected, which holds the shared order:
 * write, reload, then an error or a marked change.
 */
#include "desktop/detail/selected_episode_actions.hpp"

#include "core/downloads/records.hpp"
#include "core/store/playback.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/frame/status_line.hpp"

namespace desktop {

namespace {
template <class Write>
void write_selected(Desktop& d, Write write, DesktopCx& cx) {
    if (d.selected_episode) {
        const std::string id = *d.selected_episode;
        Result<void> done = write(id);
        // The reload is tried only after the write succeeded, so `done` ends up with the first
        // failure of the two.
        if (done) done = reload_library(d);
        if (!done) push_error(d, "Update library", done.error());
        else mark_local_change(d);
    }
    // Reached without a selection too, when nothing was written.
    cx.notify();
}
} // namespace

void set_selected_played(Desktop& d, bool played, DesktopCx& cx) {
    write_selected(d, [&](const std::string& id) { return store::set_played(d.store, id, played); }, cx);
}

void set_selected_current(Desktop& d, bool current, DesktopCx& cx) {
    write_selected(d, [&](const std::string& id) { return store::set_current(d.store, id, current); }, cx);
}

void remove_selected_download(Desktop& d, DesktopCx& cx) {
    write_selected(d,
                   [&](const std::string& id) -> Result<void> {
                       auto removed = downloads::remove_download(d.store, id);
                       if (!removed) return std::unexpected(removed.error());
                       return {};
                   },
                   cx);
}

} // namespace desktop
