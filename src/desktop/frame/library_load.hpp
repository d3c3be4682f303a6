#pragma once

// The lists of a large library are read on a worker, never on the UI thread: at start-up the
// window shows its first frame while the episodes load, and a change too large to read row by
// row (a big import) keeps the lists as they were until the worker's answer. Small libraries
// are read in place, which takes a few milliseconds. At start-up the worker sends what the
// opening view lists first (the episodes in progress, the counts, the shows when nothing is in
// progress), and the window opens on it while the rest loads.

#include "core/store/damaged_files.hpp"
#include "desktop/desktop.hpp"

#include <cstdint>
#include <string_view>

namespace desktop {

// Libraries of more episodes than this are read on a worker.
inline constexpr std::uint64_t background_load_rows = 5000;
// So are more changed episodes than this: each is read with a query of its own, which costs
// about three times a row of the whole read, and a large feed stored in short steps (a show
// added by its address) changes thousands in commits small enough to count row by row.
inline constexpr std::uint64_t background_changed_rows = 1000;
// The episodes in progress that Continue lists.
inline constexpr std::uint64_t in_progress_limit = 200;

// Brings d.episodes up to date when that is quick. True when it did; false while a worker reads
// them (started here when due), and the lists keep what they held.
[[nodiscard]] Result<bool> refresh_episode_lists(Desktop& d);

// Applies the worker's answers: the opening view's lists choose the first view if construction
// left it for now; then the lists are adopted and the library reloaded. A failed read is read again on the worker, once;
// a second failure ends the loading with "Load library: …" on the status line and
// library_load_error set, which the empty lists show with their Try again. True when an answer
// was applied.
bool apply_library_load_results(Desktop& d, DesktopCx& cx);

// While the first read runs, looks for its answers every few milliseconds rather than at the
// next poll, so that the lists come on screen as soon as they are read.
void watch_library_load(WeakDesktop root, ui::App& app);

// Try again: reads the library again after a failed read.
void retry_library_load(Desktop& d, DesktopCx& cx);

// Takes up whether SQLite reported the open library's file damaged (core/store/damaged_files.hpp,
// which keeps every write from it meanwhile): the window then shows the library as damaged, its
// path and SQLite's reason, in place of the lists and of the offers that would write, and the
// status line says so in place of the read error. True when that changed.
bool follow_library_damage(Desktop& d);

// The notice when something would add to a damaged library (a show, an OPML file).
inline constexpr std::string_view damaged_refusal_text =
    "Nothing is added to this library while its file is damaged. Open another library, or restore the file.";
// True, with that notice, when the open library is damaged: what would add to it is not begun.
bool refuse_while_damaged(Desktop& d, DesktopCx& cx);

// Try again on a damaged library. Every connection of this process to the file closes first (the
// window's, the audio worker's, the handoff's), since they share its log's index; then a worker
// sets the damaged file's log aside when the file at the path is not the one held damaged, and
// has SQLite check the file there (library_check.hpp), while the panel says "Checking the
// library's file…". Nothing reads the lists as proof that the file is whole.
void retry_damaged_library(Desktop& d, DesktopCx& cx);
// The check's answer: the library opened anew, its writes on again when the check found it whole
// (the lists read, the audio worker started on it), still held damaged otherwise; the panel and
// the status line say which, and what was set aside. True when an answer was applied.
bool apply_library_check_result(Desktop& d, DesktopCx& cx);

// Another library opens: the damage of the library left is forgotten, with its line on the
// status bar, and so is a check under way (its answer is dropped).
void leave_library_check(Desktop& d);

// Starts the audio worker on the open library when none runs ("Restart audio engine: …" when it
// cannot start).
void start_audio_worker(Desktop& d);

// The check of the library's file starts on a worker (library_check.hpp), the window's store a
// stand-in already; the panel and the status line say "Checking the library's file…". While the
// held file's content is still measured, the check waits for it, however long, and the poll
// begins it once it is measured (begin_library_check_when_measured: true when it began it).
void begin_library_check(Desktop& d);
bool begin_library_check_when_measured(Desktop& d);
// Takes up whether the record of the open library's damage could not be written, which the panel
// names; true when that changed.
bool follow_record_failure(Desktop& d);
// The library opened is not the file held damaged at its path (db::NotChecked: a backup restored
// while the program was closed, or renamed into place): it opens on the stand-in, shown as the
// damaged library being checked, and its check begins, as Try again's.
void take_up_unchecked_library(Desktop& d, Store stand_in, const db::NotChecked& unchecked);
// The same, the stand-in already the window's store, without beginning the check (it is due):
// for the root view made at start-up, whose construction begins it.
void mark_unchecked(Desktop& d, const db::NotChecked& unchecked);

// What the panel names when the record of the damaged file gave no message.
inline constexpr std::string_view replaced_text = "a file was found damaged at this path and has been replaced";

// A connection that takes no write and reads an empty library, in place of the library's own
// while that is closed or not yet checked.
[[nodiscard]] Result<Store> stand_in_store();

// The open library takes writes and work: it is not held damaged, nor being checked, nor read
// through the stand-in. Jobs that would open it are not started otherwise.
bool library_usable(Desktop& d);

// What opening a library that reads whole starts besides the lists: a store killed in its steps
// is cleaned up on a worker, and the downloads an earlier run left half done are marked failed
// (the result of that). Nothing while the library is not usable.
[[nodiscard]] Result<void> start_library_upkeep(Desktop& d);

// What the panel and the status line say of Try again.
inline constexpr std::string_view checking_text = "Checking the library's file…";
inline constexpr std::string_view whole_again_text = "Read whole: writes are on again.";

// The opening view is shown with what it lists: the first view is chosen, on the library or on
// the opening view's lists read before the rest.
bool opening_view_shown(const Desktop& d);

} // namespace desktop
