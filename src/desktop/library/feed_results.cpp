#include "desktop/library/feed_results.hpp"

#include "core/store/episodes.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/library/refresh.hpp"
#include "desktop/library/selection.hpp"
#include "desktop/search/preview_subscribe.hpp"
#include "desktop/search/search.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "feed/fetch.hpp"
#include "net/http.hpp"

#include <array>
#include <fmt/format.h>
#include <cstdio>
#include <string_view>

namespace desktop {

using refresh::RefreshFailureClass;

namespace {

// The feed reader's words for a document that is no podcast feed.
constexpr std::array<std::string_view, 9> invalid_feed_texts = {
    "unbalanced XML",
    "invalid feed XML",
    "feed must be UTF-8",
    "text outside feed root",
    "unsupported XML entity",
    "feed has multiple root elements",
    "feed is incomplete or has no title",
    "DTD declarations are not supported",
    "expected an RSS or Atom podcast feed",
};
constexpr std::string_view no_audio_prefix = "feed contains no playable audio episodes (";

std::optional<RefreshFailureClass> client_error_class(const Error& error) {
    const auto* kind = error.find<http::ClientError>();
    if (!kind) return std::nullopt;
    if (const auto* head = error.find<http::HeadReceived>(); head && (head->status < 200 || head->status > 299) &&
                                                             head->status > 0 && head->status <= 65535)
        return refresh::class_of_status(static_cast<std::uint16_t>(head->status));
    switch (*kind) {
    case http::ClientError::io:
    case http::ClientError::timeout:
    case http::ClientError::dns:
    case http::ClientError::connect:
    case http::ClientError::protocol:
    case http::ClientError::decompression:
    case http::ClientError::send:
    case http::ClientError::empty_reply:
    case http::ClientError::reset:
    case http::ClientError::partial:
    case http::ClientError::cancelled: return RefreshFailureClass::Transient;
    case http::ClientError::bad_url:
    case http::ClientError::refused_protocol:
    case http::ClientError::tls:
    case http::ClientError::too_large:
    case http::ClientError::redirect: return RefreshFailureClass::Other;
    }
    return RefreshFailureClass::Other;
}

} // namespace

RefreshFailureClass fetch_failure_class(const Error& error) {
    if (error.has<feed::TransientTransferError>()) return RefreshFailureClass::Transient;
    if (auto by_client = client_error_class(error)) return *by_client;
    for (const std::string& message : error.chain()) {
        if (auto status = refresh::http_status_of(message)) return refresh::class_of_status(*status);
        for (std::string_view text : invalid_feed_texts) {
            if (message == text) return RefreshFailureClass::InvalidFeed;
        }
        if (message.starts_with(no_audio_prefix)) return RefreshFailureClass::InvalidFeed;
    }
    return RefreshFailureClass::Other;
}

namespace {

// One failure: worded, written to standard error, recorded with the show, shown. A failure of
// the fetch is worded by its class; one after the fetch (no class) says what failed and why,
// since no advice about the address would help.
void report_failure(Desktop& d, const std::string& feed_url, const Error& error, std::optional<RefreshFailureClass> failure) {
    const store::SubscriptionSummary* show = find_subscription_by_feed(d, feed_url);
    const std::string_view title = show ? std::string_view(show->title) : std::string_view("podcast");
    const std::string text = failure ? refresh::failure_text(*failure, title) : refresh::after_fetch_failure_text(title, error);
    std::fprintf(stderr, "Feed refresh %s: %s\n", feed_url.c_str(), error.full().c_str());
    if (show) {
        const std::string id = show->id;
        d.refresh_failures.insert_or_assign(id, text);
        (void)d.store.db().execute("INSERT INTO feed_refresh_state (subscription_id, last_attempt_at, error)"
                                   " VALUES (?1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?2)"
                                   " ON CONFLICT(subscription_id) DO UPDATE SET error = excluded.error",
                                   id, text);
    }
    if (failure == RefreshFailureClass::Transient) set_notice(d, text);
    else push_error(d, text);
}

// For every stored feed waiting: one re-read of what their stores changed, then the player
// looks at its episode again. A failed re-read is a failure of each of those feeds.
bool take_up_waiting(Desktop& d) {
    if (d.stored_feeds_waiting.empty()) return true;
    auto waiting = std::move(d.stored_feeds_waiting);
    d.stored_feeds_waiting.clear();
    std::vector<std::string> ids;
    ids.reserve(waiting.size());
    for (const auto& [url, id] : waiting) ids.push_back(id);
    if (auto taken = take_up_stored_feeds(d, ids); !taken) {
        for (const auto& [url, id] : waiting) report_failure(d, url, taken.error(), std::nullopt);
        return false;
    }
    if (d.player) (void)d.player->commands.send(player::PlayerCommand::of(player::PlayerCommand::Kind::Refresh));
    return true;
}

// New feeds may bring new artwork: the next pass of the cache looks at every show again.
void want_artwork_pass(Desktop& d) {
    d.artwork_covered_ids.clear();
    d.artwork_full_pass_wanted = true;
    d.artwork_needs_pass_wanted = true;
    start_artwork_caching(d);
}

bool has_something_to_continue(const Desktop& d, const std::string& show_id) {
    for (const auto* e : d.episodes.show_rows(show_id)) {
        if ((e->current && !e->played) || e->position_ms > 0) return true;
    }
    return false;
}

} // namespace

void settle_opened_show(Desktop& d, const std::string& show_id) {
    if (!has_something_to_continue(d, show_id)) {
        d.current_only = false;
        rebuild_episode_list(d);
    }
    d.selected_episode = d.episode_list.empty() ? std::nullopt : std::optional(d.episode_list.front().id);
    d.episode_list_scroll.set_offset(0);
}

void apply_feed_refresh_result(Desktop& d, worker::FeedRefreshResult result, DesktopCx& cx) {
    const std::string& url = result.feed_url;
    // Read before a queued refresh below can start and reset it.
    const bool open_after = d.open_after_refresh;

    // Bookkeeping, whatever the outcome.
    if (d.refresh_outstanding > 0) --d.refresh_outstanding;
    d.feeds_in_flight.erase(url);
    const bool from_sync = d.sync_queued_feeds.erase(url) > 0;
    const bool was_queued = d.sync_queued_in_flight.erase(url) > 0;
    if (was_queued || d.refresh_outstanding == 0) start_queued_refreshes(d, cx);

    // The result belongs to the library the refresh started in: once another has replaced it in
    // view, neither its stored feed nor its failure is this library's to write or show. Nor is a
    // result passed over (the show unsubscribed, the library removed meanwhile) anything to show.
    if (result.database_path != d.db_path || result.passed_over) {
        cx.notify();
        return;
    }

    // A refresh the sync asked for opens nothing; whether the show was listed is read before
    // its change is taken up.
    const bool open_show = open_after && !from_sync;
    const bool was_subscribed = find_subscription_by_feed(d, url) != nullptr;
    // The worker has stored the feed already, on its own connection; what is left here is
    // to take up the change. A store that failed is a failure after the fetch.
    if (!result.outcome) {
        const std::optional<RefreshFailureClass> failure =
            result.store_failed ? std::nullopt : std::optional(fetch_failure_class(result.outcome.error()));
        report_failure(d, url, result.outcome.error(), failure);
        return;
    }
    const worker::StoredFeed& stored = *result.outcome;
    const std::string id = stored.subscription_id;
    if (stored.sync_state_error) push_error(d, "Apply synced state", *stored.sync_state_error);

    // The notice counts what was stored; a show added by its address opens at once.
    const bool known = was_subscribed || from_sync || find_subscription(d, id) != nullptr;
    set_notice(d, fmt::format("{} · {} {} · {} skipped", stored.title, stored.episodes,
                              stored.episodes == 1 ? "episode" : "episodes", stored.skipped_items));
    if (open_show) {
        clear_search(d, cx);
        d.add_feed_open = false;
        d.view = View::Sources;
        d.active_source = id;
        d.pending_unsubscribe.reset();
        d.show_settings_open = false;
        d.current_only = true;
    }

    // Only what the worker's store can have changed is read again. A show already listed
    // that opens nothing needs the lists only once the poll is done with the results that came
    // with it: "Refresh feeds" brings many in one poll, and one re-read takes up all of them.
    d.stored_feeds_waiting.emplace_back(url, id);
    const bool preview_waits = d.pending_preview_action && d.pending_preview_action->feed_url == url;
    if (known && !open_show && !preview_waits) {
        cx.notify();
        return;
    }
    if (!take_up_waiting(d)) return;

    // The show just opened lists every episode when it has nothing to continue, from the top,
    // its first episode selected.
    if (open_show) {
        if (d.add_feed_input) text_input::set_text(d.add_feed_input, "");
        // A store too large to take up row by row has the lists read on a worker: the page is
        // open already and lists the show once they come.
        if (d.library_loading) d.show_opened_unlisted = id;
        else settle_opened_show(d, id);
    }

    // A show subscribed just now gets its newest episode downloaded.
    if (!known) {
        mark_local_change(d);
        if (!stored.newest_episode) {
            report_failure(d, url, stored.newest_episode.error(), std::nullopt);
            return;
        }
        if (*stored.newest_episode) start_download(d, **stored.newest_episode, cx);
    }

    want_artwork_pass(d);

    // What the user did to the previewed show (subscribe, queue, play) waited for its feed.
    if (d.pending_preview_action && d.pending_preview_action->feed_url == url) {
        const PendingPreviewAction pending = std::move(*d.pending_preview_action);
        d.pending_preview_action.reset();
        apply_preview_action(d, pending, id, cx);
    }
    cx.notify();
}

void take_up_refreshed_feeds(Desktop& d, DesktopCx& cx) {
    if (d.stored_feeds_waiting.empty()) return;
    if (take_up_waiting(d)) want_artwork_pass(d);
    cx.notify();
}

} // namespace desktop
