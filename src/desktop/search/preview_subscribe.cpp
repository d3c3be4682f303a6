/*
 * Turns a subscribe, play or queue request on a previewed show into work on a stored subscription.
 * A show already subscribed is acted on at once; otherwise the request waits in
 * pending_preview_action while the feed is stored, either from the copy the preview fetched or
 * through a refresh. apply_preview_action then finds the stored episode by its enclosure URL,
 * since the preview's rows are identified by that and not by a library id.
 */
#include "desktop/search/preview_subscribe.hpp"

#include "core/services/queue.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/feed_refresh.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/search/navigation.hpp"

#include <algorithm>

namespace desktop {

namespace {
// Rows of a preview that show without "show all".
constexpr std::size_t preview_rows_shown = 10;
} // namespace

void subscribe_previewed_show(Desktop& d, PreviewAction action, std::optional<std::string> episode_key, DesktopCx& cx) {
    if (!d.show_preview) return;
    ShowPreview& preview = *d.show_preview;
    PendingPreviewAction pending{preview.feed_url, std::move(episode_key), action};
    if (const auto* show = find_subscription_by_feed(d, preview.feed_url)) {
        // The id is copied so that it does not depend on the pointer while the action reloads the
        // library.
        const std::string id = show->id;
        apply_preview_action(d, pending, id, cx);
        return;
    }
    // Tested before the general busy check, because a load of this very feed can carry the action,
    // while a load of other feeds refuses it.
    if (d.feeds_in_flight.contains(preview.feed_url)) {
        d.pending_preview_action = std::move(pending); // carried out when that refresh is stored
        cx.notify();
        return;
    }
    // The store path below overwrites feeds_in_flight and refresh_outstanding, so it must not
    // begin while another load is recorded in them.
    if (!d.feeds_in_flight.empty() || d.refresh_outstanding > 0) {
        set_notice(d, "Feeds are already loading.");
        cx.notify();
        return;
    }
    const std::string feed_url = preview.feed_url;
    d.pending_preview_action = std::move(pending);
    // The parsed feed is moved out of the preview and can be given away once; a later attempt from
    // the same preview goes through refresh_feeds instead.
    if (preview.feed && !preview.fetched_feed_taken) {
        // The feed the preview fetched is stored by a worker, which answers as a refresh would.
        preview.fetched_feed_taken = true;
        feed::ParsedFeed fetched = std::move(preview.feed->feed);
        d.open_after_refresh = false;
        // Set by hand to look like a refresh of one feed, so the busy checks above hold for this
        // store too.
        d.refresh_outstanding = 1;
        d.feeds_in_flight = {feed_url};
        d.status.notice.reset();
        d.status.error.reset();
        (void)worker::start_feed_store(d.deps.spawn, d.feed_refresh.sender(), d.db_path, feed_url, std::move(fetched));
    } else {
        refresh_feeds(d, {feed_url}, false, cx);
    }
    cx.notify();
}

void queue_selected_preview_episode(Desktop& d, DesktopCx& cx) {
    if (!d.show_preview || !d.show_preview->feed) return;
    const ShowPreview& preview = *d.show_preview;
    const auto& rows = preview.feed->finished.episodes;
    // With 14 episodes and show_all off, shown is 10: selection 9 is queued and selection 10 is
    // ignored.
    const std::size_t shown = preview.show_all || rows.size() <= preview_rows_shown ? rows.size() : preview_rows_shown;
    if (!preview.selection || *preview.selection >= shown) return;
    subscribe_previewed_show(d, PreviewAction::Queue, rows[*preview.selection].enclosure_url, cx);
}

void apply_preview_action(Desktop& d, const PendingPreviewAction& pending, const std::string& subscription_id,
                          DesktopCx& cx) {
    std::optional<std::string> target;
    // The target stays empty when no episode was asked for or when the stored feed does not list
    // that URL; play and queue then give a notice instead.
    if (pending.episode_key) {
        auto it = std::find_if(d.episodes.begin(), d.episodes.end(), [&](const auto& e) {
            return e.subscription_id == subscription_id && e.enclosure_url == *pending.episode_key;
        });
        if (it != d.episodes.end()) target = it->id;
    }
    // Taken before the action runs. Someone who has left this preview in the meantime still gets
    // the action, but is not moved to the show's page.
    const bool preview_of_this_feed = d.show_preview && d.show_preview->feed_url == pending.feed_url;
    switch (pending.action) {
    case PreviewAction::Subscribe: break;
    case PreviewAction::Play:
    case PreviewAction::Queue:
        if (!target) {
            set_notice(d, "Subscribed, but that episode is no longer in the feed.");
        } else if (pending.action == PreviewAction::Play) {
            play_episode(d, *target, cx);
        } else {
            auto queued = queue::contains(d.store, *target); // a failing check counts as not queued
            // An episode already queued yields a ready success, so it is not added twice but the
            // library is still reloaded.
            auto added = queued && *queued ? Result<void>() : [&]() -> Result<void> {
                TRY(queue::add(d.store, *target));
                return {};
            }();
            if (!added)
                replace_error(d, "Add to queue", added.error());
            else if (auto reloaded = reload_library(d); !reloaded)
                replace_error(d, "Add to queue", reloaded.error());
            mark_local_change(d);
        }
        break;
    }
    if (preview_of_this_feed) open_show_at_episode(d, subscription_id, target, cx);
    cx.notify();
}

void open_show_at_episode(Desktop& d, const std::string& subscription_id, const std::optional<std::string>& episode_id,
                          DesktopCx& cx) {
    clear_search(d, cx);
    show_view(d, View::Sources, subscription_id, cx);
    // The filter goes off before the list is rebuilt, otherwise an episode it hides could not be
    // found and the first row would be selected instead.
    d.current_only = false;
    rebuild_episode_list(d);
    auto row = d.episode_list.end();
    if (episode_id)
        row = std::find_if(d.episode_list.begin(), d.episode_list.end(), [&](const auto& e) { return e.id == *episode_id; });
    // An empty list leaves row at the end, and the selection is then not touched.
    if (row == d.episode_list.end()) row = d.episode_list.begin();
    if (row != d.episode_list.end()) {
        d.selected_episode = row->id;
        d.episode_list_scroll.scroll_to_item(static_cast<std::size_t>(row - d.episode_list.begin()));
    }
    d.focus_pane = PaneFocus::List;
    d.refocus_pending = true;
    cx.notify();
}

} // namespace desktop
