/*
 * Switches the root view to another view or show page, and starts a refresh for a typed feed
 * address. show_view first settles the flags that depend on the view being left, then stores the
 * new view and show, and last rebuilds what follows from them: the show's settings, the episode
 * list, the selection and the scroll.
 */
#include "desktop/show_view.hpp"

#include "desktop/artwork.hpp"
#include "desktop/browse.hpp"
#include "desktop/refresh.hpp"
#include "desktop/selection.hpp"
#include "desktop/sidebar.hpp"
#include "net/address.hpp"

#include <algorithm>

namespace desktop {

namespace {

const store::SubscriptionSummary* find_subscription(const Desktop& d, const std::string& id) {
    for (const auto& s : d.subscriptions) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// A show page opens on Current when the show has something to continue or something new.
bool opens_on_current(const Desktop& d, const std::string& show) {
    // The current flag counts only while the episode is unplayed, but a saved position counts even
    // on a played one.
    const bool started_or_new = std::any_of(d.episodes.begin(), d.episodes.end(), [&](const store::EpisodeRow& e) {
        return e.subscription_id == show && ((e.current && !e.played) || e.position_ms > 0);
    });
    if (started_or_new) return true;
    // When no loaded row decides it, the subscription's unplayed count does; an id without a
    // subscription gives false.
    const auto* s = find_subscription(d, show);
    return s && s->unplayed_count > 0;
}

} // namespace

void show_view(Desktop& d, View view, std::optional<std::string> show, DesktopCx& cx) {
    d.pending_unsubscribe.reset();
    d.compact_detail_open = false;

    // Compared before active_source is overwritten below. The settings panel stays open only when
    // Sources is shown again with the same show.
    const bool same_show = show == d.active_source;
    if (!(view == View::Sources && same_show)) d.show_settings_open = false;

    // Reads `show` before it is moved from; without a show, current_only keeps its value.
    if (view == View::Sources && show) d.current_only = opens_on_current(d, *show);

    d.view = view;
    d.active_source = std::move(show);

    if (view == View::Sources) {
        if (d.active_source && d.caught_up_collapsed) {
            // A show with nothing unplayed opens the folded group, ahead of the scroll call that
            // follows.
            if (const auto* s = find_subscription(d, *d.active_source); s && s->unplayed_count == 0)
                set_caught_up_collapsed(d, false);
        }
        scroll_sidebar_to_show(d);
    } else {
        d.add_feed_open = false;
    }

    // Cleared first, so that a failed read leaves no settings rather than those of the previous
    // show.
    d.active_source_settings.reset();
    if (d.active_source) {
        if (auto settings = store::subscription_settings(d.store, *d.active_source))
            d.active_source_settings.emplace(*d.active_source, std::move(*settings));
    }

    rebuild_episode_list(d);
    // Must follow the rebuild, as it takes the first row of the new list, or nothing when the list
    // is empty.
    d.selected_episode = d.episode_list.empty() ? std::nullopt : std::optional(d.episode_list.front().id);
    d.episode_list_scroll.set_offset(0);

    queue_missing_artwork(d);

    // A chart already loaded is kept on return to Browse; an empty one is requested again unless a
    // load is running.
    if (view == View::Browse && d.browse.chart_entries.empty() && !d.chart_loading) reload_chart(d, cx);
    cx.notify();
}

void add_feed_by_url(Desktop& d, DesktopCx& cx) {
    // A missing input counts as empty text and goes through the same validation.
    const std::string typed = d.add_feed_input ? d.add_feed_input.read().content : std::string();
    auto url = feed::validate_url(typed);
    if (!url) {
        d.status.error = url.error().full();
        cx.notify();
        return;
    }
    refresh_feeds(d, {std::move(*url)}, true, cx);
}

} // namespace desktop
