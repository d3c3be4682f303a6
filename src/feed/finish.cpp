#include <algorithm>

#include "feed/feed.hpp"
#include "feed/notes.hpp"

namespace feed {

FeedPreview finish_feed(const ParsedFeed& parsed) {
    // Sort pointers, not episodes. Dated before undated; dated newest first by their RFC 3339
    // UTC texts, whose byte order is their time order; ties keep document order.
    std::vector<const ParsedEpisode*> order;
    order.reserve(parsed.episodes.size());
    for (const auto& ep : parsed.episodes) order.push_back(&ep);
    std::stable_sort(order.begin(), order.end(), [](const ParsedEpisode* a, const ParsedEpisode* b) {
        if (a->published_at.has_value() != b->published_at.has_value()) return a->published_at.has_value();
        if (!a->published_at) return false;
        return *a->published_at > *b->published_at;
    });

    FeedPreview out;
    out.title = parsed.title;
    out.author = parsed.author;
    out.description = parsed.description;
    out.artwork_url = parsed.artwork_url;
    out.episode_count = parsed.episodes.size();
    out.episodes.reserve(order.size());
    for (const ParsedEpisode* ep : order) {
        out.episodes.push_back(PreviewEpisode{ep->duration_ms, ep->title, ep->enclosure_url,
                                              notes::html_to_summary(ep->show_notes), ep->published_at});
    }
    out.latest.assign(out.episodes.begin(), out.episodes.begin() + std::min<std::size_t>(10, out.episodes.size()));
    return out;
}

} // namespace feed
