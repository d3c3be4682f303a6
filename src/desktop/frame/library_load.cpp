#include "desktop/frame/library_load.hpp"

#include "core/downloads/records.hpp"
#include "core/store/damaged_files.hpp"
#include "core/sync_client/outbox.hpp"
#include "desktop/frame/construction.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/library_check.hpp"
#include "desktop/jobs/library_load.hpp"
#include "desktop/jobs/unfinished_stores.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/feed_results.hpp"
#include "desktop/playback/media.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <system_error>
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
        // Found damaged meanwhile: its lists are none, whatever the worker read.
        if (!library_usable(d)) {
            d.library_loading = false;
            if (d.status.notice == loading_text) d.status.notice.reset();
            finish_first_view(d, cx);
            continue;
        }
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
    // The stand-in connection says nothing of the library's file.
    if (d.library_store_detached) return false;
    auto damage = db::damage_of(d.store.db());
    if (damage == d.library_damage) return false;
    const bool was_damaged = d.library_damage.has_value();
    d.library_damage = std::move(damage);
    if (d.library_damage) {
        // The read error named neither the file nor what this means; the damage says both.
        d.library_load_error.reset();
        replace_error(d, damaged_label, Error(*d.library_damage).context(d.db_path.string()));
        // The window lets go of the held file: it reads none of its lists, and a write asked for
        // meanwhile is refused as the damaged library's (a file that is not a database would
        // answer every statement with that alone). Try again begins from what was held.
        d.library_held_file = db::held_file_of(d.store.db());
        if (auto stand_in = stand_in_store()) {
            d.store = std::move(*stand_in);
            d.library_store_detached = true;
        }
    } else if (was_damaged && d.status.error && d.status.error->starts_with(damaged_label)) {
        d.status.error.reset();
    }
    return true;
}

Result<Store> stand_in_store() {
    auto stand_in = TRY(Store::open(":memory:"));
    TRY(db::refuse_writes_as_damaged(stand_in.db()));
    return stand_in;
}

bool library_usable(Desktop& d) {
    // The file may be found damaged by any connection before the poll takes it up.
    return !d.library_damage && !d.library_checking && !d.library_store_detached && !db::damage_of(d.store.db());
}

Result<void> start_library_upkeep(Desktop& d) {
    if (!library_usable(d)) return {};
    // What a store killed in its steps left, on a worker: it may be thousands of rows.
    (void)worker::start_unfinished_store_cleanup(d.deps.spawn, d.db_path);
    TRY(downloads::recover_interrupted(d.store, d.media_dir));
    return {};
}

namespace {

// Names the log by its -wal, the file a user would look for; its -shm is only the log's index.
std::string set_aside_sentence(const std::vector<std::filesystem::path>& moved) {
    if (moved.empty()) return {};
    const auto named = std::find_if(moved.begin(), moved.end(), [](const std::filesystem::path& p) {
        return p.filename().string().find("-wal.") != std::string::npos;
    });
    return fmt::format(" The damaged file's log is kept beside it as {}.", (named != moved.end() ? *named : moved.front()).filename().string());
}

} // namespace

void start_audio_worker(Desktop& d) {
    if (d.player || !d.deps.start_player) return;
    if (auto started = d.deps.start_player(d.db_path, d.sync_gate)) {
        d.player.emplace(std::move(*started));
        d.player_library_id = d.library_id;
    } else {
        push_error(d, "Restart audio engine", started.error());
    }
}

void retry_damaged_library(Desktop& d, DesktopCx& cx) {
    if (d.library_loading || !d.library_damage || d.library_checking) return;
    if (!d.library_store_detached) d.library_held_file = db::held_file_of(d.store.db());
    std::error_code ec;
    if (!std::filesystem::exists(d.db_path, ec)) {
        d.library_check_note = fmt::format("Still damaged: there is no file at {}. Restore it there and try again.", d.db_path.string());
        replace_error(d, damaged_label, Error("there is no file at its path").context(d.db_path.string()));
        cx.notify();
        return;
    }
    auto stand_in = stand_in_store();
    if (!stand_in) {
        push_error(d, "Check library", stand_in.error());
        cx.notify();
        return;
    }
    // Every connection of this process to the held file closes before its log may move: the
    // audio worker's (it saves nothing into a held file), the handoff's, then the window's.
    if (d.player && d.player_library_id == d.library_id) {
        d.player->shutdown();
        d.player.reset();
        d.player_library_id.reset();
        d.audio = player::AudioSnapshot{};
        d.seek_drag.reset();
    }
    if (d.handoff.store && libraries::same_path(d.handoff.store->first, d.db_path)) d.handoff.store.reset();
    d.store = std::move(*stand_in);
    d.library_store_detached = true;
    begin_library_check(d);
    cx.notify();
}

void begin_library_check(Desktop& d) {
    d.library_check_due = false;
    d.library_checking = true;
    d.library_check_note = std::string(checking_text);
    d.status.error.reset();
    set_notice(d, std::string(checking_text));
    // The held file's digest tells a backup from its own bytes: while it is still read (a large
    // library takes a while), the check waits for it rather than guess.
    d.library_check_awaits_measure = d.library_held_file && db::being_measured(*d.library_held_file);
    // When no thread can be made, the job's error answer is on its channel already.
    if (!d.library_check_awaits_measure)
        (void)worker::start_library_check(d.deps.spawn, d.library_check.sender(), d.db_path, d.library_held_file);
}

bool begin_library_check_when_measured(Desktop& d) {
    if (!d.library_checking || !d.library_check_awaits_measure) return false;
    if (d.library_held_file && db::being_measured(*d.library_held_file)) return false;
    d.library_check_awaits_measure = false;
    (void)worker::start_library_check(d.deps.spawn, d.library_check.sender(), d.db_path, d.library_held_file);
    return true;
}

bool follow_record_failure(Desktop& d) {
    auto failure = d.library_damage && d.library_held_file ? db::record_failure_of(*d.library_held_file) : std::nullopt;
    if (failure == d.library_record_failure) return false;
    d.library_record_failure = std::move(failure);
    return true;
}

void mark_unchecked(Desktop& d, const db::NotChecked& unchecked) {
    d.library_store_detached = true;
    d.library_check_due = true;
    d.library_check_of_replaced = true;
    d.library_damage = unchecked.message.empty() ? std::string(replaced_text) : unchecked.message;
    d.library_held_file = unchecked.held;
}

void take_up_unchecked_library(Desktop& d, Store stand_in, const db::NotChecked& unchecked) {
    d.store = std::move(stand_in);
    mark_unchecked(d, unchecked);
    begin_library_check(d);
}

void leave_library_check(Desktop& d) {
    if (d.library_damage && d.status.error && d.status.error->starts_with(damaged_label)) d.status.error.reset();
    d.library_damage.reset();
    d.library_checking = false;
    d.library_check_due = false;
    d.library_check_of_replaced = false;
    d.library_check_awaits_measure = false;
    d.library_record_failure.reset();
    d.library_store_detached = false;
    d.library_held_file.reset();
    d.library_check_note.reset();
    if (d.status.notice == checking_text) d.status.notice.reset();
}

bool apply_library_check_result(Desktop& d, DesktopCx& cx) {
    bool applied = false;
    while (auto result = d.library_check.try_recv()) {
        // The answer for a library left while it was checked closes with it.
        if (!d.library_checking || result->database_path != d.db_path) continue;
        applied = true;
        d.library_checking = false;
        if (d.status.notice == checking_text) d.status.notice.reset();
        const std::string set_aside = set_aside_sentence(result->set_aside);
        if (!result->store) {
            // Nothing open on the library now: the stand-in stays, and Try again tries anew.
            d.library_check_note = fmt::format("Still damaged: {}.{}", result->store.error().full(), set_aside);
            replace_error(d, damaged_label, Error(result->store.error()).context(d.db_path.string()));
            continue;
        }
        // Read: what the panel says from here on is of the file there now.
        d.library_check_of_replaced = false;
        if (result->damage) {
            // The stand-in stays in place of the held file, as for a library found damaged.
            d.library_held_file = db::held_file_of(result->store->db());
            d.library_damage = *result->damage;
            // The finding is the reason the panel shows above.
            d.library_check_note = "Still damaged: SQLite checked the file again and finds it so." + set_aside;
            replace_error(d, damaged_label, Error(*result->damage).context(d.db_path.string()));
            continue;
        }
        d.store = std::move(*result->store);
        d.library_store_detached = false;
        set_up_window_connection(d.store);
        // The audio worker, stopped for the check or never started on the damaged file, starts
        // once the file reads whole.
        start_audio_worker(d);
        d.library_check_note.reset();
        d.library_held_file.reset();
        (void)follow_library_damage(d);
        if (auto upkept = start_library_upkeep(d); !upkept) push_error(d, "Recover downloads", upkept.error());
        d.episodes = store::LibraryLists{};
        d.library_load_failures = 0;
        d.library_load_error.reset();
        set_notice(d, std::string(whole_again_text) + set_aside);
        auto reloaded = reload_library(d);
        if (d.library_loading) {
            d.first_view_pending = true;
            watch_library_load(cx.weak_view(), cx.app());
        } else {
            if (!reloaded) {
                d.library_load_error = reloaded.error().full();
                push_error(d, "Load library", reloaded.error());
            }
            choose_first_view(d, cx);
        }
        (void)follow_library_damage(d);
    }
    if (applied) cx.notify();
    return applied;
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
