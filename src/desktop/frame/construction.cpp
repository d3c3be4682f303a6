#include "desktop/frame/construction.hpp"

#include "desktop/frame/input_events.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/frame/poll.hpp"
#include "desktop/frame/quit.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/sidebar.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/search/search_input.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/text_input/text_input_view.hpp"

#include <algorithm>
#include <cstdio>

namespace desktop {

namespace {

using text_input::TextInput;
using text_input::TextInputEvent;
using Handler = std::function<void(Desktop&, const TextInputEvent&, DesktopCx&)>;

InputView make_input(Desktop& d, DesktopCx& cx, std::string placeholder, text_input::InputOptions options, Handler handler) {
    InputView input = text_input::new_input(cx.app(), std::move(placeholder), options);
    (void)d;
    cx.subscribe<TextInput, TextInputEvent>(input, std::move(handler));
    return input;
}

// Only the first failure of the audio worker, the downloads folder and the repair is shown.
void first_status_error(Desktop& d, std::string text) {
    if (!d.status.error) d.status.error = std::move(text);
}

void start_media_controls(Desktop& d) {
    auto [actions_tx, actions_rx] = base::make_channel<player::MediaAction>();
    d.media_actions = std::move(actions_rx);
    auto started = d.deps.start_media_controls ? d.deps.start_media_controls(std::move(actions_tx), d.media_state)
                                               : Result<std::unique_ptr<player::MediaControlsHandle>>(nullptr);
    if (!started) {
        std::fprintf(stderr, "Media keys unavailable: %s\n", started.error().full().c_str());
        d.media_controls_status = "Media controls unavailable: " + started.error().full();
        return;
    }
    d.media_controls = std::move(*started);
    d.media_controls_status = "Media controls registered.";
    // The window exists: the controls can be registered for it.
    if (d.media_controls) d.media_controls->open();
}

} // namespace

void choose_first_view(Desktop& d, DesktopCx& cx) {
    // The counts come first when a large library opens (library_load.hpp).
    if (!d.subscriptions.empty() || d.counts.subscriptions > 0) {
        d.view = d.counts.in_progress > 0 ? View::Continue : View::Sources;
        rebuild_episode_list(d);
        d.selected_episode = d.episode_list.empty() ? std::nullopt : std::optional(d.episode_list.front().id);
        d.artwork_full_pass_wanted = true;
        d.artwork_needs_pass_wanted = true;
        // A large library's artwork pass waits for every episode (library_load.hpp).
        if (!d.library_loading) start_artwork_caching(d);
    } else {
        d.view = View::Browse;
        if (!d.chart_loading && d.browse.chart_entries.empty()) reload_chart(d, cx);
    }
}

void set_up_window_connection(Store& store) {
    // This connection lives as long as the window: mapped, every page it ever read would stay
    // counted as the window's memory. It reads through SQLite's small page cache instead.
    // Its commits, the user's edits, do not wait for the disk to confirm the write-ahead log: a
    // key is answered within a frame. The edits are safe from an end of the program; a power
    // loss right after one can take it back, never the file's consistency.
    (void)store.db().exec("PRAGMA mmap_size = 0; PRAGMA synchronous = NORMAL");
}

namespace {

void construct(Desktop& d, DesktopCx& cx, ui::Window& window) {
    ui::App& app = cx.app();
    // The audio worker started below writes to the library that opens.
    d.player_library_id = d.library_id;
    set_up_window_connection(d.store);

    d.add_feed_input = make_input(d, cx, "Podcast RSS feed URL (https://…)", {}, on_add_feed_input);
    d.search_input = make_input(d, cx, "Search podcasts…", {.frameless = true}, on_search_input);
    d.palette_input = make_input(d, cx, "Type a command, show, or episode…", {.frameless = true}, on_palette_input);

    // A change of the window's light or dark look re-applies the theme at the next render.
    app.observe_appearance([root = cx.weak_view()](std::optional<ui::Appearance>) {
        return root.update([](Desktop& desk, DesktopCx& c) {
            desk.theme_pending = true;
            c.notify();
        });
    });

    // The workers' channels need nothing here: they are members of the record.
    d.library_name_input = make_input(d, cx, "New library name", {}, on_library_name_input);

    // An unreadable status is an empty one.
    if (auto status = sync_client::status(d.store, *d.deps.tokens, d.sync_db_path)) d.sync_status = std::move(*status);

    // The server address field starts with the address of the last sign-in.
    d.sync_server_input = text_input::new_input(app, std::string(sync_server_placeholder), {});
    if (d.sync_status.server_url) text_input::set_text(d.sync_server_input, *d.sync_status.server_url);
    cx.subscribe<TextInput, TextInputEvent>(d.sync_server_input, Handler(on_sync_server_input));

    // The code and the pasted token are secrets and show masked; the device ID is not.
    d.sign_in_code_input = make_input(d, cx, "Sign-in code", {.masked = true}, on_sign_in_code_input);
    d.device_token_input = make_input(d, cx, "Device token from your account page", {.masked = true}, on_pasted_token_input);
    d.device_id_input = make_input(d, cx, "Device ID", {}, on_pasted_token_input);

    // Signed in, the start of playback waits briefly for a sync pass to deliver synced state.
    d.sync_gate = player::sync_gate::make(d.sync_status.has_token);

    // Nothing starts on a library held damaged or not yet checked: the audio worker starts once
    // the check reads it whole (library_load.hpp).
    const bool usable = library_usable(d);

    // Blocks until the audio worker is ready.
    if (d.deps.start_player && usable) {
        if (auto started = d.deps.start_player(d.db_path, d.sync_gate))
            d.player.emplace(std::move(*started));
        else
            first_status_error(d, labelled("Audio unavailable", started.error()));
    }

    // The downloads folder, then the downloads that an earlier run left half done.
    if (d.deps.media_dir) {
        if (auto folder = d.deps.media_dir())
            d.media_dir = std::move(*folder);
        else
            first_status_error(d, labelled("Downloads unavailable", folder.error()));
    }
    if (auto repaired = start_library_upkeep(d); !repaired)
        first_status_error(d, labelled("Recover downloads", repaired.error()));

    start_media_controls(d);

    // The theme passed in is re-applied for the window's look by the first render.
    d.theme_choice = theme::load_choice(d.theme_path);
    d.theme_file_text = theme::find_theme_file(d.deps.environment);
    d.theme_pending = true;

    // The sidebar's "Caught up" group opens as it was left, folded or not.
    d.caught_up_collapsed = read_caught_up_collapsed(d.theme_path);

    // The environment is read once, here: a set log takes the place of the platform's opener.
    if (auto log = d.deps.environment ? d.deps.environment("ORBELWICK_OPEN_URL_LOG") : std::nullopt)
        d.url_opener = UrlOpener::log(*log);
    else
        d.url_opener = UrlOpener::platform(app.platform());

    // A failed load replaces the earlier text.
    // The lists of a held file are none: the window shows the damage in their place.
    if (usable) {
        if (auto loaded = reload_library(d); !loaded) d.status.error = labelled("Load library", loaded.error());
    }
    (void)follow_library_damage(d);
    // A library restored where a damaged file was held is read by the check before it opens.
    if (d.library_check_due) begin_library_check(d);

    // Signed in: the libraries are paired with the account's, quietly when each has its server
    // library already.
    if (d.sync_status.has_token) {
        d.libraries_bound = std::all_of(d.registry.libraries.begin(), d.registry.libraries.end(),
                                        [](const libraries::LibraryEntry& e) { return e.server_library_id.has_value(); });
        start_library_pairing(d, cx);
    }

    // The keyboard reaches the root view's shortcuts from the first frame on, before any click.
    d.refocus_pending = true;

    // A large library is still loading: its answer chooses the view (library_load.hpp).
    if (d.library_loading) {
        d.first_view_pending = true;
        watch_library_load(cx.weak_view(), app);
    } else {
        choose_first_view(d, cx);
    }

    // The release hook is the Desktop's destructor; the quit hook waits for the final report.
    app.on_quit([root = cx.weak_view()] { return on_quit(root); });

    // Last: the first poll finds everything above in place.
    start_poll_loop(cx.weak_view(), app);
    (void)window;
}

} // namespace

DesktopView new_desktop(ui::App& app, ui::Window& window, StartupState state, DesktopDeps deps) {
    DesktopView view = ui::new_view<Desktop>(app, std::move(state), std::move(deps), app.clock());
    view.update([&](Desktop& d, DesktopCx& cx) { construct(d, cx, window); });
    return view;
}

} // namespace desktop
