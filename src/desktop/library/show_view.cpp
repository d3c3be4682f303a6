#include "desktop/library/show_view.hpp"

#include "desktop/frame/library_load.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/sidebar.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/search/search.hpp"
#include "net/address.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

namespace {

// A show page opens on Current when the show has something to continue or something new.
bool opens_on_current(const Desktop& d, const std::string& show) {
    for (const auto* e : d.episodes.show_rows(show)) {
        if ((e->current && !e->played) || e->position_ms > 0) return true;
    }
    const auto* s = find_subscription(d, show);
    return s && s->unplayed_count > 0;
}

} // namespace

void show_view(Desktop& d, View view, std::optional<std::string> show, DesktopCx& cx) {
    d.pending_unsubscribe.reset();
    d.compact_detail_open = false;

    const bool same_show = show == d.active_source;
    if (!(view == View::Sources && same_show)) d.show_settings_open = false;

    if (view == View::Sources && show) d.current_only = opens_on_current(d, *show);

    d.view = view;
    d.active_source = std::move(show);
    // A detail pane the new view does not show (the narrow page closed above, or a view with no
    // list beside it) keeps no focus: the keys would move what is not on screen.
    if (d.focus_pane == PaneFocus::Detail && (d.compact_layout || !lists_episodes(d))) d.focus_pane = PaneFocus::List;

    if (view == View::Sources) {
        if (d.active_source && d.caught_up_collapsed) {
            if (const auto* s = find_subscription(d, *d.active_source); s && s->unplayed_count == 0)
                set_caught_up_collapsed(d, false);
        }
        scroll_sidebar_to_show(d);
    } else {
        d.add_feed_open = false;
    }

    d.active_source_settings.reset();
    if (d.active_source) {
        if (auto settings = store::subscription_settings(d.store, *d.active_source))
            d.active_source_settings.emplace(*d.active_source, std::move(*settings));
    }

    // The player saves its place as it plays without a read of the lists, which a pause or an end
    // brings (poll_audio_state): Continue shown meanwhile reads them, to list what plays.
    if (view == View::Continue && d.audio.episode_id && !d.audio.paused && !d.audio.ended && library_usable(d)) {
        if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Refresh playback state", reloaded.error());
    }
    rebuild_episode_list(d);
    d.selected_episode = d.episode_list.empty() ? std::nullopt : std::optional(d.episode_list.front().id);
    d.episode_list_scroll.set_offset(0);

    queue_missing_artwork(d);

    if (view == View::Browse && d.browse.chart_entries.empty() && !d.chart_loading) reload_chart(d, cx);
    cx.notify();
}

void add_feed_by_url(Desktop& d, DesktopCx& cx) {
    const std::string typed = d.add_feed_input ? d.add_feed_input.read().content : std::string();
    auto url = feed::validate_url(typed);
    if (!url) {
        d.status.error = url.error().full();
        cx.notify();
        return;
    }
    refresh_feeds(d, {std::move(*url)}, true, cx);
}

void open_add_feed(Desktop& d, DesktopCx& cx) {
    if (refuse_while_damaged(d, cx)) return;
    clear_search(d, cx);
    d.view = View::Sources;
    d.active_source.reset();
    d.add_feed_open = true;
    d.refocus_pending = false;
    rebuild_episode_list(d);
    if (auto* window = cx.app().window(); window && d.add_feed_input) window->focus(d.add_feed_input.read().focus_handle);
    cx.notify();
}

} // namespace desktop
