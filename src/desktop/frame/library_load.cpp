#include "desktop/frame/library_load.hpp"

#include "core/store/damaged_files.hpp"
#include "core/sync_client/outbox.hpp"
#include "desktop/frame/construction.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/library_load.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/feed_results.hpp"
#include "desktop/playback/media.hpp"

#include <chrono>
#include <utility>

namespace desktop {

namespace {

constexpr std::string_view loading_text = "Loading the library…";
constexpr std::chrono::milliseconds load_watch_period{10};
constexpr std::string_view damaged_label = "Damaged library";

} // namespace

Result<bool> refresh_episode_lists(Desktop& d) {
    if (d.library_loading) return false;
    const auto read = TRY(d.episodes.pending_read(d.store));
    if (read.rows > (read.whole ? background_load_rows : background_changed_rows)) {
        d.library_loading = true;
        if (worker::start_library_load(d.deps.spawn, d.library_load.sender(), d.db_path, in_progress_limit)) {
            if (!d.status.notice) d.status.notice = std::string(loading_text);
            return false;
        }
        // No worker: read here after all; the job's error answer is dropped.
        d.library_loading = false;
    }
    TRY(d.episodes.refresh(d.store));
    return true;
}

namespace {

void library_read_failed(Desktop& d, Error error) {
    // A read can fail for a passing reason (the database busy past its timeout, memory short
    // for a moment): the first failure is read again on the worker. When no thread can be made,
    // the job's error answer comes back as the second failure.
    if (++d.library_load_failures == 1) {
        (void)worker::start_library_load(d.deps.spawn, d.library_load.sender(), d.db_path, in_progress_limit);
        return;
    }
    d.library_loading = false;
    if (d.status.notice == loading_text) d.status.notice.reset();
    d.library_load_error = error.full();
    push_error(d, "Load library", error);
    (void)follow_library_damage(d);
}

// Until every episode is read the other views stay empty and say the library is loading; rows
// of Continue are found by id among these (selection.hpp), so that they play.
void show_opening_lists(Desktop& d, worker::OpeningLists opening, DesktopCx& cx) {
    // A later read of a large change keeps the lists as they were until its lists come.
    if (!d.first_view_pending) return;
    d.in_progress = std::move(opening.in_progress);
    d.counts = opening.counts;
    if (opening.subscriptions) {
        d.subscriptions = std::move(*opening.subscriptions);
        d.palette_titles.refresh(d.subscriptions);
    }
    d.first_view_pending = false;
    choose_first_view(d, cx);
}

void finish_first_view(Desktop& d, DesktopCx& cx) {
    if (d.first_view_pending && !d.library_loading) {
        d.first_view_pending = false;
        choose_first_view(d, cx);
    }
}

} // namespace

bool apply_library_load_results(Desktop& d, DesktopCx& cx) {
    bool applied = false;
    while (auto result = d.library_load.try_recv()) {
        // The lists of a library left behind, even while the one in view loads too.
        if (!d.library_loading || result->database_path != d.db_path) continue;
        applied = true;
        if (result->opening) {
            show_opening_lists(d, std::move(*result->opening), cx);
            continue;
        }
        if (!result->lists) {
            library_read_failed(d, std::move(result->lists.error()));
            continue;
        }
        d.library_loading = false;
        d.library_load_failures = 0;
        d.library_load_error.reset();
        if (d.status.notice == loading_text) d.status.notice.reset();
        // Read whole after Try again on a damaged library: it takes writes again.
        if (d.library_damage) {
            db::clear_damage(d.store.db());
            (void)follow_library_damage(d);
        }
        // The lists replaced, when large, are freed on a worker.
        store::LibraryLists replaced = std::exchange(d.episodes, std::move(*result->lists));
        if (replaced.size() > background_load_rows) worker::release_lists(d.deps.spawn, std::move(replaced));
        outbox::take_up_state(d.store, std::move(result->sync_state));
        if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Load library", reloaded.error());
        // A show opened while these were read chooses its filter now that they list it.
        const auto opened = std::exchange(d.show_opened_unlisted, std::nullopt);
        if (opened && d.view == View::Sources && d.active_source == opened) settle_opened_show(d, *opened);
        finish_first_view(d, cx);
        // The artwork the opening view asked for, now that the read no longer shares the disk.
        if (d.artwork_full_pass_wanted || d.artwork_needs_pass_wanted) start_artwork_caching(d);
    }
    return applied;
}

void watch_library_load(WeakDesktop root, ui::App& app) {
    app.executor().after(load_watch_period, [root, &app] {
        if (!app.window()) return;
        bool loading = false;
        const bool alive = root.update([&](Desktop& d, DesktopCx& cx) {
            if (apply_library_load_results(d, cx)) {
                publish_media_state(d);
                cx.notify();
            }
            loading = d.library_loading;
        });
        if (alive && loading) watch_library_load(root, app);
    });
}

bool opening_view_shown(const Desktop& d) { return !d.first_view_pending; }

bool follow_library_damage(Desktop& d) {
    auto damage = db::damage_of(d.store.db());
    if (damage == d.library_damage) return false;
    const bool was_damaged = d.library_damage.has_value();
    d.library_damage = std::move(damage);
    if (d.library_damage) {
        // The read error named neither the file nor what this means; the damage says both.
        d.library_load_error.reset();
        replace_error(d, damaged_label, Error(*d.library_damage).context(d.db_path.string()));
    } else if (was_damaged && d.status.error && d.status.error->starts_with(damaged_label)) {
        d.status.error.reset();
    }
    return true;
}

void retry_damaged_library(Desktop& d, DesktopCx& cx) {
    if (d.library_loading || !d.library_damage) return;
    auto reopened = Store::open(d.db_path, store::OpenOptions{.create = false});
    if (!reopened) {
        (void)follow_library_damage(d);
        push_error(d, "Open library", reopened.error());
        cx.notify();
        return;
    }
    // As construction set up the connection it replaces.
    (void)reopened->db().exec("PRAGMA mmap_size = 0; PRAGMA synchronous = NORMAL");
    d.store = std::move(*reopened);
    d.episodes = store::LibraryLists{};
    d.library_load_failures = 0;
    d.library_load_error.reset();
    auto reloaded = reload_library(d);
    if (reloaded && !d.library_loading) db::clear_damage(d.store.db());
    (void)follow_library_damage(d);
    if (d.library_loading) {
        d.first_view_pending = true;
        watch_library_load(cx.weak_view(), cx.app());
    } else if (!d.library_damage) {
        // Not damaged now, yet perhaps unreadable for another reason: the lists say so.
        if (!reloaded) {
            d.library_load_error = reloaded.error().full();
            push_error(d, "Load library", reloaded.error());
        }
        choose_first_view(d, cx);
    }
    cx.notify();
}

void retry_library_load(Desktop& d, DesktopCx& cx) {
    if (d.library_loading) return;
    d.library_load_failures = 0;
    d.library_load_error.reset();
    // The lists were never read whole: the reload reads them, on a worker for a large library.
    if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Load library", reloaded.error());
    finish_first_view(d, cx);
    cx.notify();
}

bool refuse_while_damaged(Desktop& d, DesktopCx& cx) {
    if (!d.library_damage) return false;
    set_notice(d, std::string(damaged_refusal_text));
    cx.notify();
    return true;
}

} // namespace desktop
