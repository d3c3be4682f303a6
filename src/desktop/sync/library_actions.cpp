#include "desktop/sync/library_actions.hpp"

#include "base/unicode.hpp"
#include "core/store/damaged_files.hpp"
#include "core/libraries/library_lock.hpp"
#include "desktop/frame/construction.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/connect_jobs.hpp"
#include "desktop/jobs/library_close.hpp"
#include "desktop/jobs/library_summaries.hpp"
#include "desktop/jobs/pairing.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/sync/account.hpp"
#include "desktop/sync/registry_changes.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "ui/window.hpp"

#include <fmt/format.h>

namespace desktop {

namespace {

std::string_view page_name(View view) {
    switch (view) {
    case View::Continue: return "continue";
    case View::Queue: return "queue";
    case View::Saved: return "saved";
    case View::Sources: return "sources";
    case View::Browse: return "browse";
    }
    return "continue";
}

View page_of(const std::optional<std::string>& name) {
    if (name == "queue") return View::Queue;
    if (name == "saved") return View::Saved;
    if (name == "sources") return View::Sources;
    if (name == "browse") return View::Browse;
    return View::Continue;
}

std::string input_text(const InputView& input) { return input ? input.read().content : std::string(); }

void empty_input(InputView& input) {
    if (input) text_input::set_text(input, "");
}

const libraries::LibraryEntry* local_entry(const Desktop& d, std::string_view id) {
    for (const auto& e : d.registry.libraries) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

// Stops the audio worker (it saves its position first) and forgets what it showed.
void stop_player(Desktop& d) {
    if (d.player) d.player->shutdown();
    d.player.reset();
    d.player_library_id.reset();
    d.player_library_lock.reset();
    d.audio = player::AudioSnapshot{};
}

// Where the window's connection to the library left closes.
enum class LeftLibrary {
    closed_by_a_worker, // a switch: the close may wait for the disk
    closed_here,        // its removal, which needs it closed first
};

// Makes `entry` the open library, its lock and database already taken; `unchecked` when its file
// is not the one held damaged at its path, `store` then a stand-in until the check has read it.
void switch_to(Desktop& d, const libraries::LibraryEntry& entry, std::shared_ptr<libraries::LibraryLock> lock, Store store,
               const std::optional<db::NotChecked>& unchecked, LeftLibrary close_left, DesktopCx& cx) {
    // Where the user was in the library being left.
    auto place = [left = d.library_id, page = std::string(page_name(d.view)), source = d.active_source,
                  selected = d.selected_episode](libraries::LibraryRegistry& now) -> Result<void> {
        for (auto& e : now.libraries) {
            if (e.id != left) continue;
            e.last_page = page;
            e.last_source = source;
            e.last_selected = selected;
        }
        return {};
    };
    save_registry_change(d, {"Switch library", std::move(place)});

    // An import into the library being left ends now; its answer is dropped.
    if (entry.path != d.db_path) d.opml_import_stop.stop();
    // An audio worker with an episode from the library being left plays from it, and keeps it
    // locked while it does. An idle one has nothing to play there, and would write a speed into
    // it: it gives way to one for the library opened.
    const bool worker_of_left = d.player && d.player_library_id == d.library_id && d.library_id != entry.id;
    const bool plays_from_left = worker_of_left && d.audio.episode_id.has_value();
    if (plays_from_left) d.player_library_lock = d.library_lock;
    d.library_id = entry.id;
    save_registry_change(d, {"Switch library", [id = entry.id](libraries::LibraryRegistry& now) -> Result<void> {
        // Removed before this reached the file, the library has no last use left to note.
        if (!libraries::find_entry(now, id)) return {};
        return libraries::make_last_used(now, id);
    }});
    d.db_path = entry.path;
    set_up_window_connection(store);
    // The library left stays held until the window's connection to it has closed.
    libraries::HeldStore left_behind{std::exchange(d.library_lock, std::move(lock)), std::exchange(d.store, std::move(store))};
    if (close_left == LeftLibrary::closed_by_a_worker) {
        worker::start_library_close(d.deps.spawn, std::move(left_behind));
    } else {
        libraries::HeldStore closed = std::move(left_behind);
    }
    if (auto media = libraries::media_dir_for(d.registry, entry)) {
        std::error_code ec;
        std::filesystem::create_directories(*media, ec);
        d.media_dir = std::move(*media);
    }
    d.sync_db_path = entry.path;
    leave_library_check(d);
    // What the library opened is: not yet checked, damaged (the damage's own message then in
    // place of whatever the library left said), or whole.
    if (unchecked) {
        mark_unchecked(d, *unchecked);
    } else {
        (void)follow_library_damage(d);
    }
    const bool usable = library_usable(d);
    // Nothing of this process holds the library left but a worker that plays from it; the audio
    // worker for the library opened starts once the library is whole.
    if (worker_of_left && !plays_from_left) stop_player(d);
    if (usable) start_audio_worker(d);
    (void)start_library_upkeep(d);

    d.view = page_of(entry.last_page);
    d.active_source = entry.last_source;
    d.selected_episode = entry.last_selected;
    d.library_switcher_open = false;
    d.pending_unsubscribe.reset();
    // The kept lists belong to the library left; an answer still on its way for it is dropped.
    d.episodes = store::LibraryLists{};
    d.library_loading = false;
    // So is a failed read of it: the library switched to is read afresh and judged by its own.
    d.library_load_failures = 0;
    d.library_load_error.reset();
    // The lists of a held file are not read: they are none, as at start-up.
    if (usable) {
        if (auto loaded = reload_library(d); !loaded) push_error(d, "Load library", loaded.error());
    }
    if (unchecked) {
        begin_library_check(d);
    } else {
        (void)follow_library_damage(d);
    }
    // The lists of a damaged library are none, as at start-up, not those of the library left.
    if (!library_usable(d)) {
        d.subscriptions.clear();
        d.palette_titles.refresh(d.subscriptions);
        d.in_progress.clear();
        d.queue_ids.clear();
        d.saved_ids.clear();
        d.counts = {};
        rebuild_episode_list(d);
    }

    d.artwork_covered_ids.clear();
    d.artwork_full_pass_wanted = true;
    d.artwork_needs_pass_wanted = true;
    if (usable) {
        start_artwork_caching(d);
        if (!entry.server_library_id) start_library_pairing(d, cx);
    }
    cx.notify();
}

// Takes the library's lock and database, then opens it; false (with the error shown) when either
// fails, with nothing of the open library changed.
bool open_entry(Desktop& d, const libraries::LibraryEntry& entry, DesktopCx& cx,
                LeftLibrary close_left = LeftLibrary::closed_by_a_worker) {
    // A library this process still holds (the audio worker plays from it, or a worker still
    // writes into it since it was left) is taken up again, not refused.
    auto lock = libraries::hold_library(entry.path);
    if (!lock) {
        push_error(d, lock.error().message());
        cx.notify();
        return false;
    }
    // A damaged file opens too, and shows so; a file restored where one was held damaged opens
    // on a stand-in while the check reads it.
    std::optional<db::NotChecked> unchecked;
    auto store = Store::open(entry.path, store::OpenOptions{.even_if_damaged = true});
    if (!store) {
        if (const auto* not_checked = store.error().find<db::NotChecked>()) {
            unchecked = *not_checked;
            store = stand_in_store();
        }
    }
    if (!store) {
        push_error(d, fmt::format("Open library {}", entry.name), store.error());
        cx.notify();
        return false;
    }
    switch_to(d, entry, std::move(*lock), std::move(*store), unchecked, close_left, cx);
    if (d.player_library_id == d.library_id) d.player_library_lock.reset();
    return true;
}

} // namespace

void start_library_pairing(Desktop& d, DesktopCx& cx) {
    if (d.pairing_running || !d.sync_status.server_url) return;
    d.pairing_running = true;
    worker::PairingJob job{d.registry.primary_path, *d.sync_status.server_url, account::device_name(d.deps.environment),
                           d.deps.tokens};
    (void)worker::start_pairing(d.deps.spawn, d.pairing.sender(), std::move(job));
    cx.notify();
}

void refresh_sync_summary(Desktop& d) {
    // Each line opens a library's database: never on the window thread.
    if (d.summaries_running) {
        d.summaries_wanted = true;
        return;
    }
    d.summaries_running = true;
    d.summaries_wanted = false;
    worker::LibrarySummaryJob job{d.registry.libraries, d.deps.tokens};
    (void)worker::start_library_summaries(d.deps.spawn, d.summary_lines.sender(), std::move(job));
}

void create_library(Desktop& d, DesktopCx& cx) {
    auto created = libraries::create_library(d.registry, input_text(d.library_name_input));
    reapply_registry_changes(d);
    if (!created) {
        push_error(d, "Create library", created.error());
    } else {
        remove_labelled_errors(d, "Create library");
        empty_input(d.library_name_input);
        refresh_sync_summary(d);
        set_notice(d, fmt::format("Library {} created.", created->name));
        if (d.sync_status.has_token) start_library_pairing(d, cx);
    }
    cx.notify();
}

void begin_rename_library(Desktop& d, std::string library_id, DesktopCx& cx) {
    const auto* entry = local_entry(d, library_id);
    d.renaming_library = std::move(library_id);
    if (d.library_name_input) text_input::set_text(d.library_name_input, entry ? entry->name : std::string());
    focus_library_name_input(d, cx);
    cx.notify();
}

void rename_library(Desktop& d, DesktopCx& cx) {
    if (!d.renaming_library) return;
    auto renamed = libraries::rename_library(d.registry, *d.renaming_library, input_text(d.library_name_input));
    reapply_registry_changes(d);
    if (!renamed) {
        push_error(d, "Rename library", renamed.error());
    } else {
        remove_labelled_errors(d, "Rename library");
        d.renaming_library.reset();
        empty_input(d.library_name_input);
        set_notice(d, "Library renamed.");
    }
    cx.notify();
}

void remove_library(Desktop& d, std::string library_id, DesktopCx& cx) {
    if (d.removing_library != library_id) {
        d.removing_library = std::move(library_id);
        set_notice(d, "Type the library name in the box and press Enter (or Remove again) to delete its file and downloads.");
        focus_library_name_input(d, cx);
        cx.notify();
        return;
    }
    d.removing_library.reset();
    const std::string typed = input_text(d.library_name_input);
    const bool was_open = library_id == d.library_id;
    const bool was_playing = d.player_library_id == library_id;
    sync_client::DeviceTokenStore* tokens = d.deps.tokens;
    const libraries::DeleteDeviceToken delete_token = [tokens](const std::filesystem::path& path) {
        return tokens->delete_device_token(path);
    };

    auto removed = libraries::remove_library(d.registry, library_id, typed, delete_token);
    reapply_registry_changes(d);
    if (!removed && removed.error().has<libraries::LibraryLockError>()) {
        // This process holds the library (it is open, or the audio worker plays from it): let
        // go of it, then remove. The checks of the name come before the lock, so a wrong name
        // never gets this far.
        if (was_playing) stop_player(d);
        if (const auto* entry = local_entry(d, library_id); entry && d.handoff.store &&
                                                            libraries::same_path(d.handoff.store->first, entry->path))
            d.handoff.store.reset();
        bool released = !was_open;
        if (was_open) {
            for (const auto& e : d.registry.libraries) {
                if (e.id == library_id) continue;
                d.library_id.clear();
                const libraries::LibraryEntry next = e;
                released = open_entry(d, next, cx, LeftLibrary::closed_here);
                if (!released) d.library_id = library_id;
                break;
            }
        }
        if (released) {
            removed = libraries::remove_library(d.registry, library_id, typed, delete_token);
            reapply_registry_changes(d);
        }
        // Let go by the window, the library may still be held by a worker of this process that
        // writes into it to its end (a refresh, an import, a download): it is removed once that
        // one has ended, never under it.
        if (const auto* entry = local_entry(d, library_id);
            !removed && removed.error().has<libraries::LibraryLockError>() && entry && libraries::held_here(entry->path)) {
            d.status.notice.reset(); // the prompt for the name is answered
            push_error(d, "Remove library", Error("a refresh, import or download still writes into it; try again once it ends"));
            cx.notify();
            return;
        }
    }
    if (!removed) {
        push_error(d, "Remove library", removed.error());
        cx.notify();
        return;
    }
    if (was_playing && d.player_library_id == library_id) stop_player(d);
    remove_labelled_errors(d, "Remove library");
    empty_input(d.library_name_input);
    set_notice(d, "Library removed from this device.");
    if (d.library_id == library_id && !d.registry.libraries.empty()) {
        d.library_id.clear();
        open_library(d, d.registry.libraries.front().id, cx);
    }
    refresh_sync_summary(d);
    cx.notify();
}

void connect_with_pasted_token(Desktop& d, DesktopCx& cx) {
    if (d.connect_pending || d.sync_status.has_token) return;
    auto device_id = account::credential_value(base::unicode::trim(input_text(d.device_id_input)), account::max_device_id_bytes);
    auto token = account::credential_value(base::unicode::trim(input_text(d.device_token_input)), account::max_token_bytes);
    if (!device_id || !token) {
        d.sync_message = "Copy both the device ID and the device token from your account page.";
        cx.notify();
        return;
    }
    empty_input(d.device_token_input);
    d.connect_pending = true;
    d.sync_message.reset();
    worker::PastedTokenJob job{{std::move(*device_id), std::move(*token)},
                               account::sync_server_url(d.deps.environment),
                               d.sync_db_path,
                               account::device_name(d.deps.environment),
                               d.deps.tokens};
    (void)worker::start_pasted_token(d.deps.spawn, d.connect_channel.sender(), std::move(job));
    cx.notify();
}

void toggle_sync_paste(Desktop& d, DesktopCx& cx) {
    d.sync_paste_open = !d.sync_paste_open;
    if (d.sync_paste_open) {
        const auto targets = sync_focus_targets(d);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i] != SyncFocus::DeviceIdInput) continue;
            d.settings_focus = sync_focus_offset(d) + i;
            reveal_settings_focus(d); // the form opens below the toggle, perhaps past the body's end
            if (auto* window = cx.app().window(); window && d.device_id_input)
                window->focus(d.device_id_input.read().focus_handle);
        }
    }
    cx.notify();
}

void open_library(Desktop& d, std::string_view library_id, DesktopCx& cx) {
    if (library_id == d.library_id) {
        d.library_switcher_open = false;
        cx.notify();
        return;
    }
    std::optional<libraries::LibraryEntry> entry;
    if (const auto* local = local_entry(d, library_id)) {
        entry = *local;
    } else {
        for (const auto& server : d.registry.server_only) {
            if (server.id != library_id) continue;
            const libraries::ServerLibraryRef account_library = server;
            auto opened = libraries::open_server_library(d.registry, account_library);
            reapply_registry_changes(d);
            if (!opened) {
                push_error(d, "Create library", opened.error());
                cx.notify();
                return;
            }
            entry = std::move(*opened);
            break;
        }
    }
    if (!entry) return;
    (void)open_entry(d, *entry, cx);
}

void switch_to_next_library(Desktop& d, DesktopCx& cx) {
    const auto& libraries = d.registry.libraries;
    if (libraries.size() < 2) return;
    std::size_t next = 0;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        if (libraries[i].id == d.library_id) {
            next = (i + 1) % libraries.size();
            break;
        }
    }
    const std::string id = libraries[next].id;
    open_library(d, id, cx);
}

} // namespace desktop
