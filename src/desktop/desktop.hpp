#pragma once

// The root view of the main window and the owner of all state of the user interface. It lives on
// the UI thread for the whole life of the window; nothing else reads or writes it. Worker threads
// never see it: they get copies of paths, clones of channel senders and the few shared pointers
// below (sync_gate, media_state, active_downloads), and send their results back over the
// channels, which the 200 ms poll drains.
//
// This header is state only. Operations are free functions over a Desktop& in the files named by
// what they do (reload.hpp, poll.hpp, status_line.hpp, ...); views are render_* functions of a
// const Desktop& under views/; jobs are free functions under jobs/. See README.md.

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "core/downloads/episode_download.hpp"
#include "core/downloads/records.hpp"
#include "core/store/damaged_files.hpp"
#include "core/store/episodes.hpp"
#include "core/store/library_lists.hpp"
#include "core/libraries/libraries.hpp"
#include "core/libraries/registry_writes.hpp"
#include "core/services/library_search.hpp"
#include "core/store/settings.hpp"
#include "core/store/store.hpp"
#include "core/sync_client/sync_client.hpp"
#include "desktop/frame/deps.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/jobs/log_checkpoint.hpp"
#include "desktop/jobs/results.hpp"
#include "desktop/shell/palette_items.hpp"
#include "desktop/state/artwork_paths.hpp"
#include "desktop/state/browse_state.hpp"
#include "desktop/state/context_menu.hpp"
#include "desktop/state/detail_cache.hpp"
#include "desktop/state/directory_cache.hpp"
#include "desktop/state/episode_counts.hpp"
#include "desktop/state/handoff_state.hpp"
#include "desktop/state/id_index.hpp"
#include "desktop/state/import_stop.hpp"
#include "desktop/state/reload_marks.hpp"
#include "desktop/state/search_state.hpp"
#include "desktop/state/show_preview.hpp"
#include "desktop/state/status_line.hpp"
#include "desktop/state/sync_state.hpp"
#include "desktop/state/view.hpp"
#include "desktop/text_input/text_input.hpp"
#include "desktop/theme/theme.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "desktop/frame/url_opener.hpp"
#include "core/libraries/library_lock.hpp"
#include "player/media_controls.hpp"
#include "player/player.hpp"
#include "player/snapshot.hpp"
#include "player/sync_gate.hpp"
#include "ui/geometry.hpp"
#include "ui/handles.hpp"
#include "ui/view.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace desktop {

struct StartupState;

using Instant = std::chrono::steady_clock::time_point;

struct Desktop;
// The root view as the element layer holds it, and the context its updates get.
using DesktopView = ui::View<Desktop>;
using WeakDesktop = ui::WeakView<Desktop>;
using DesktopCx = ui::ViewContext<Desktop>;
using InputView = ui::View<text_input::TextInput>;

struct Desktop {
    // Takes over what start-up opened; construct_desktop (construction.hpp) does the rest.
    Desktop(StartupState state, DesktopDeps deps, const base::Clock& clock);
    // Writes the registry changes no job has written yet, starts the final playback report if
    // the quit hook has not, then releases, in this order:
    // the handoff worker (not joined), the audio worker (shut down, bounded wait), the
    // media-controls thread (stopped and joined), and last the library lock.
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // ---- Seams ----------------------------------------------------------------------------------
    DesktopDeps deps;
    const base::Clock* clock; // the executor's clock
    Instant now() const { return clock->now_steady(); }

    // ---- Library and storage --------------------------------------------------------------------
    // The held lock of the open library; shared with the report at quit (see StartupState).
    std::shared_ptr<libraries::LibraryLock> library_lock;
    Store store;                            // the UI thread's connection; only the UI thread uses it
    std::filesystem::path db_path;          // the open library's database, for workers' own Stores
    std::string library_id;                 // id of the open library (empty after it was removed)
    libraries::LibraryRegistry registry;    // as loaded at start-up, reloaded after pairing, with the window's changes
    // The window's registry changes on their way to the file (sync/registry_changes.hpp).
    std::shared_ptr<libraries::RegistryWrites> registry_writes = std::make_shared<libraries::RegistryWrites>();
    std::optional<std::filesystem::path> media_dir; // absent when it could not be resolved
    store::LibraryCounts counts;

    // ---- Theme and window -----------------------------------------------------------------------
    theme::Theme theme; // the one live theme; views and text inputs draw with it
    theme::ThemeChoice theme_choice = theme::ThemeChoice::System;
    std::filesystem::path theme_path;            // the choice file; "sidebar-caught-up" lives beside it
    std::optional<std::string> theme_file_text;  // the external theme file as last read
    bool theme_pending = true;                   // the next render re-applies the theme
    float scale_factor = 1.0f;                   // stored by every render
    bool compact_layout = false;                 // stored by every render: narrower than theme.compact_width

    // ---- Text inputs ----------------------------------------------------------------------------
    InputView add_feed_input;     // feed address of the add-feed form
    InputView search_input;       // the toolbar's search box
    InputView palette_input;      // the command palette's query
    InputView library_name_input; // new library name, new name while renaming, typed name to remove
    InputView sync_server_input;  // own sync server address (advanced sync form)
    InputView sign_in_code_input; // sign-in code (masked)
    InputView device_token_input; // pasted device token (masked)
    InputView device_id_input;    // pasted device id

    // ---- View, selection and focus --------------------------------------------------------------
    View view = View::Continue;
    std::optional<std::string> active_source; // the open show; with View::Sources it makes the show page
    std::optional<std::pair<std::string, store::SubscriptionSettings>> active_source_settings;
    std::optional<std::string> selected_episode;
    bool current_only = false;       // the show page's Current filter (false: All)
    bool compact_detail_open = false; // compact layout: the detail pane covers the list
    ui::FocusHandle focus;           // the root view's own keyboard focus handle
    PaneFocus focus_pane = PaneFocus::List;
    bool refocus_pending = false;    // the next render focuses `focus`
    std::optional<std::size_t> sources_selection; // selected card of the Sources grid
    std::optional<Instant> pending_g;             // a first "g" waiting for the second
    std::uint8_t pending_g_overlays = 0;          // the overlays open when it was pressed

    // ---- Lists (refilled by reload_library) -----------------------------------------------------
    std::vector<store::SubscriptionSummary> subscriptions; // pinned first, then by newest episode
    store::LibraryLists episodes;                          // every episode of the library, newest first
    bool library_loading = false;    // a worker reads every episode (library_load.hpp); the lists keep their values
    bool first_view_pending = false; // construction chooses the first view once the library has loaded
    std::uint32_t library_load_failures = 0; // the worker's reads that failed in a row (the first is read again)
    std::optional<std::string> library_load_error; // the read failed again: the lists say so, with Try again
    // SQLite reported the open library's file damaged (its message): the window shows it so in
    // place of the lists, and no write reaches the file (core/store/damaged_files.hpp).
    std::optional<std::string> library_damage;
    // Try again on a damaged library (library_load.hpp): SQLite checks the file on a worker, the
    // file held damaged as it was when taken up, and what the last Try again found, which the
    // panel shows. While the library is damaged or being checked, `store` is a stand-in that
    // reads an empty library and refuses every write as the damaged library's: the window keeps
    // no connection to the held file.
    bool library_checking = false;
    std::optional<db::HeldFile> library_held_file;
    std::optional<std::string> library_check_note;
    bool library_store_detached = false;
    // The file at the library's path is not the one held damaged there (a backup restored while
    // the program was closed): its check is to begin, and nothing else opens it meanwhile.
    bool library_check_due = false;
    // That file is what the check reads, not the held one: the panel says another file was found
    // in the damaged one's place, rather than the earlier file's damage, until a check has read it.
    bool library_check_of_replaced = false;
    // The check waits for the held file's content to be measured (db::being_measured), however long
    // that takes: the poll begins it once it is.
    bool library_check_awaits_measure = false;
    // Why the record of the damage beside the library could not be written (db::record_failure_of):
    // the panel names it, and what to do before restoring a backup.
    std::optional<std::string> library_record_failure;
    std::vector<store::EpisodeRow> in_progress;            // at most 200
    std::vector<store::EpisodeRow> episode_list;           // the rows the current view shows
    EpisodeCounts episode_counts;                          // each show's episodes, counted once per change
    IdMap<std::size_t> episode_list_positions;             // positions in `episode_list`, rebuilt with it
    std::uint64_t reload_count = 0;                        // up with every reload and take-up of stored feeds
    ReloadMarks reload_marks;                              // what the next reload may leave as it is
    std::vector<std::string> queue_ids;                    // in queue order
    std::vector<std::string> saved_ids;                    // newest saved first
    std::map<std::string, std::string> refresh_failures; // subscription id -> notice
    std::unordered_map<std::string, downloads::DownloadRecord> downloads_by_episode;
    std::unordered_map<std::string, std::uint64_t> download_sizes; // ready files that exist, in bytes
    std::unordered_set<std::string> sidebar_marks;         // recomputed after every reload
    std::unordered_map<std::string, std::string> newest_episode_by_show; // show id -> newest date text
    bool caught_up_collapsed = false;                      // the sidebar's "Caught up" group is folded

    // ---- Scroll state ---------------------------------------------------------------------------
    ui::UniformListScrollHandle episode_list_scroll;
    ui::ScrollHandle sidebar_scroll;
    ui::ScrollHandle detail_scroll;
    ui::ScrollHandle search_scroll;
    ui::UniformListScrollHandle sources_scroll; // the Sources grid, one item per line of cards
    ui::ScrollHandle preview_page_scroll;
    ui::UniformListScrollHandle preview_list_scroll;
    ui::ScrollHandle settings_scroll;
    ui::ScrollHandle about_scroll;
    ui::ScrollHandle shortcuts_scroll; // the shortcuts overlay's groups
    ui::UniformListScrollHandle palette_scroll; // the palette list, kept on the selected entry

    // ---- Search ---------------------------------------------------------------------------------
    std::optional<SearchState> search; // present while search results fill the central pane
    SearchScope search_scope = SearchScope::All;
    std::optional<std::size_t> search_selection;
    DirectoryCache directory_cache;
    std::optional<Instant> live_search_paused_until; // no live directory search before it
    std::optional<Instant> directory_search_at;      // the last directory request, spacing live ones
    std::uint64_t search_generation = 0;             // search box edits; a delayed search runs while it matches
    std::uint64_t directory_generation = 0;          // numbers the directory requests
    std::uint64_t library_hits_generation = 0;       // numbers the search box's library searches
    bool live_search_enabled = true;                 // setting live_search_enabled

    // ---- Browse and charts ----------------------------------------------------------------------
    std::string directory_country = "us"; // setting directory_country
    BrowseState browse;
    std::uint64_t chart_generation = 0;   // the chart request being loaded
    std::size_t browse_selection = 19;    // genre chips first, then chart entries
    bool chart_loading = false;

    // ---- Show preview ---------------------------------------------------------------------------
    std::optional<ShowPreview> show_preview;
    std::uint64_t preview_generation = 0;
    // The previewed show being subscribed and what to do once its feed is stored.
    std::optional<PendingPreviewAction> pending_preview_action;
    bool preview_description_expanded = false;

    // ---- Palette, menus and overlays ------------------------------------------------------------
    bool palette_open = false;
    std::string palette_query;                              // as last applied
    std::vector<library_search::LibrarySearchHit> palette_hits;
    palette::ShowTitles palette_titles;  // the shows' lower-cased titles, refreshed by every reload
    std::size_t palette_selection = 0;
    std::uint64_t palette_generation = 0;
    bool palette_submit_pending = false; // the next render runs the row at palette_selection
    std::optional<ContextMenuState> context_menu;
    std::optional<std::string> pending_unsubscribe; // show id waiting for the second press
    bool shortcuts_open = false;
    bool about_open = false;
    bool settings_open = false;       // the global settings modal
    std::size_t settings_focus = 0;
    bool show_settings_open = false;  // the per-show settings panel
    std::size_t show_settings_focus = 0;
    bool add_feed_open = false;
    bool library_switcher_open = false;
    std::optional<std::string> removing_library; // library id waiting for the second Remove
    std::optional<std::string> renaming_library; // library id being renamed in library_name_input

    // ---- Playback -------------------------------------------------------------------------------
    std::optional<player::PlayerHandle> player; // absent when the audio worker could not start
    player::AudioSnapshot audio;                // copied from the worker on every poll
    std::optional<std::string> player_library_id; // the library the audio worker was started for
    // The lock of the library the audio worker plays from while another library is open: a
    // library stays locked for as long as a worker of this process may write to it.
    std::shared_ptr<libraries::LibraryLock> player_library_lock;
    std::optional<std::uint64_t> seek_drag;       // the position the seek bar is dragged to, ms
    std::shared_ptr<std::optional<ui::Rect>> seek_bar = std::make_shared<std::optional<ui::Rect>>();
    double default_speed = 1.0;
    bool level_speech = false;
    bool shorten_pauses = false;
    store::MediaKeyPolicy media_key_policy = store::MediaKeyPolicy::Skip;
    store::NextEpisodeMode next_episode_mode = store::NextEpisodeMode::Queue;

    // ---- System media controls ------------------------------------------------------------------
    std::unique_ptr<player::MediaControlsHandle> media_controls; // absent when the thread did not start
    std::shared_ptr<player::SharedMediaState> media_state = std::make_shared<player::SharedMediaState>();
    base::Receiver<player::MediaAction> media_actions;
    std::string media_controls_status; // the "Media keys" row's description

    // ---- Downloads and artwork ------------------------------------------------------------------
    std::shared_ptr<downloads::DownloadProgressMap> active_downloads = std::make_shared<downloads::DownloadProgressMap>();
    std::unordered_set<std::string> downloads_started; // download threads started, result not back
    // Each episode's "Download failed: …" lines on the status line, which its later success takes off.
    std::unordered_map<std::string, std::vector<std::string>> download_errors;
    std::unordered_set<std::string> artwork_covered_ids; // episodes a finished artwork pass covered
    std::unordered_map<std::string, std::filesystem::path> artwork_preview_files; // artwork url -> preview
    ArtworkPaths artwork_paths; // the file each tile shows, per cached path and size; cleared by artwork results
    bool artwork_running = false;
    bool artwork_full_pass_wanted = false;
    bool artwork_needs_pass_wanted = false;
    bool opml_import_running = false;
    ImportStop opml_import_stop; // stops the running import when the library is left or the window goes

    // ---- Feed refresh ---------------------------------------------------------------------------
    std::unordered_set<std::string> feeds_in_flight;
    std::uint64_t refresh_outstanding = 0; // FeedRefreshResults still expected
    bool open_after_refresh = false;       // open the show once its refresh is stored
    // A show opened from its refresh while a worker read the lists: its page's filter waits for them.
    std::optional<std::string> show_opened_unlisted;
    // (feed address, show id) of feeds the worker stored that the lists have not taken up yet:
    // the results of one poll are taken up together (feed_results.hpp).
    std::vector<std::pair<std::string, std::string>> stored_feeds_waiting;
    Instant last_full_refresh;             // construction, then each refresh of all libraries
    bool other_refresh_running = false;
    std::uint32_t poll_ticks = 0;

    // ---- Sync and account -----------------------------------------------------------------------
    std::filesystem::path sync_db_path;
    sync_client::SyncStatus sync_status; // has_token: sync is on for the open library
    std::shared_ptr<player::SyncGate> sync_gate;
    bool sync_running = false;           // a sync run's thread is working
    bool connect_pending = false;        // a pasted-credentials or sign-in-code connect is working
    bool sync_hold = false;              // the last run failed with a kind that needs the user
    std::optional<SyncFailure> sync_failure;
    std::optional<std::string> sync_message; // the Sync section's off-state text
    std::optional<BrowserSignIn> browser_sign_in;
    std::uint64_t browser_sign_ins = 0;            // numbers the browser sign-ins of this run
    std::optional<Instant> sync_started_at;
    std::optional<Instant> sync_succeeded_at;
    std::optional<Instant> sync_retry_at;          // no automatic run before it
    std::optional<Instant> sync_change_at;         // first local replicated change since the last run started
    std::optional<Instant> sync_unreachable_since; // first of the current run of Network failures
    bool turn_off_confirm = false;
    bool sync_paste_open = false;
    bool sync_advanced_open = false;
    UrlOpener url_opener;
    std::deque<std::string> sync_refresh_queue;          // feed urls waiting for a refresh after a sync
    std::unordered_set<std::string> sync_queued_feeds;   // queued by the sync tick, result not back
    std::unordered_set<std::string> sync_queued_in_flight; // of those, refreshing now (at most 3)
    std::vector<std::pair<std::string, std::string>> library_summaries; // library id, summary line
    bool summaries_running = false; // a summary job works out the lines
    bool summaries_wanted = false;  // asked for again meanwhile: another job follows its answer
    bool pairing_running = false;
    bool log_checkpoint_running = false; // a worker copies the library's write-ahead log into its file
    worker::LogCopyWatch log_copy_watch; // when the log last grew, for the copy of what is left
    bool libraries_bound = false; // every registry library has a server library: pairing runs quietly
    HandoffState handoff;

    // ---- Status line ----------------------------------------------------------------------------
    StatusLine status;

    // ---- Episode detail -------------------------------------------------------------------------
    DetailCache detail;
    DetailTab detail_tab = DetailTab::Notes;

    // ---- Worker channels: the root view keeps each receiver and one sender --------------------
    base::WorkerChannel<worker::LibrarySearchResult> library_search; // the palette's
    base::WorkerChannel<worker::LibrarySearchResult> search_hits;    // the search box's
    base::WorkerChannel<worker::PreviewFeedResult> preview_feeds;
    base::WorkerChannel<worker::ChartResult> charts;
    base::WorkerChannel<worker::DirectorySearchResult> directory_search;
    base::WorkerChannel<worker::FeedRefreshResult> feed_refresh;
    base::WorkerChannel<worker::ArtworkCacheResult> artwork_cache;
    base::WorkerChannel<worker::ArtworkPreviewResult> artwork_previews;
    base::WorkerChannel<worker::DownloadResult> downloads;
    base::WorkerChannel<worker::ConnectResult> connect_channel;
    base::WorkerChannel<worker::SyncResult> sync_channel;
    base::WorkerChannel<worker::PairingResult> pairing;
    base::WorkerChannel<worker::BackgroundRefreshDone> other_refresh;
    base::WorkerChannel<worker::OpmlResult> opml; // OPML export and import jobs
    base::WorkerChannel<worker::LibraryLoadResult> library_load; // the lists of a large library
    base::WorkerChannel<worker::LibraryCheckResult> library_check; // Try again on a damaged library
    base::WorkerChannel<worker::LibrarySummaryResult> summary_lines; // the Libraries section's lines
    base::WorkerChannel<worker::RegistryWriteResult> registry_written; // the registry writes' answers
    base::WorkerChannel<worker::LogCheckpointResult> log_checkpoints;
    // Besides these eighteen: detail.channel (DetailResult) and media_actions (receiver only).
};

} // namespace desktop
