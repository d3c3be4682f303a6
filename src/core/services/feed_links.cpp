/*
 * Brings the link rows of one subscription in line with a parsed feed, and removes stored chapters
 * and transcripts whose source link the feed no longer names. Each function loads the
 * subscription's rows into a map keyed by publisher id, then walks the parsed episodes and writes
 * only where the two differ. A parsed episode is matched to a stored one by that id and passed
 * over when there is none, so episode rows have to exist before these functions run. Stored
 * episodes absent from the list are left alone. Neither function opens a transaction, so earlier
 * writes stand or fall with the caller's.
 */
#include "core/services/chapters.hpp"
#include "core/services/transcripts.hpp"

#include <set>
#include <tuple>
#include <unordered_map>

// The chapter and transcript links of a stored feed. Both read what the show holds first, so an
// episode whose links did not change costs no statement: a refresh of an unchanged feed then
// writes nothing here.

namespace chapters {

Result<void> store_links(Store& store, std::string_view subscription_id,
                         const std::vector<feed::ParsedEpisode>& episodes) {
    auto& db = store.db();
    struct Held {
        std::string id;
        std::optional<std::string> link;
        // Origin of the stored chapters whose source is 'feed'; empty when there are none.
        // Chapters from other sources are neither read nor deleted here.
        std::optional<std::string> feed_origin;
    };
    std::unordered_map<std::string, Held> held;
    {
        auto rows = TRY((db.query_all<std::string, std::string, std::optional<std::string>>(
            "SELECT e.publisher_id, e.id, l.url FROM episodes e"
            " LEFT JOIN episode_chapter_links l ON l.episode_id = e.id WHERE e.subscription_id = ?1",
            subscription_id)));
        std::unordered_map<std::string, std::string> origins;
        for (auto& [episode_id, origin] : TRY((db.query_all<std::string, std::string>(
                 "SELECT c.episode_id, c.origin FROM episode_chapters c JOIN episodes e ON e.id = c.episode_id"
                 " WHERE e.subscription_id = ?1 AND c.source = 'feed'",
                 subscription_id)))) {
            origins.emplace(std::move(episode_id), std::move(origin));
        }
        for (auto& [publisher_id, id, link] : rows) {
            // `id` is copied, not moved, because the next line still looks it up in `origins`.
            Held h{id, std::move(link), std::nullopt};
            if (auto o = origins.find(id); o != origins.end()) h.feed_origin = o->second;
            held.emplace(std::move(publisher_id), std::move(h));
        }
    }
    for (const auto& ep : episodes) {
        auto found = held.find(ep.publisher_id);
        if (found == held.end()) continue;
        Held& h = found->second;
        // The link row can be current while the chapters still come from an older address: link B,
        // parsed B, origin A gives false here and so gets past the skip below.
        const bool origin_kept = !h.feed_origin || h.feed_origin == ep.chapters_url;
        if (h.link == ep.chapters_url && origin_kept) continue;
        // IS NOT treats NULL as a value: when the feed dropped its link, ?2 is NULL and the row is
        // deleted, where <> would match nothing.
        TRY(db.execute("DELETE FROM episode_chapter_links WHERE episode_id = ?1 AND url IS NOT ?2", h.id,
                       ep.chapters_url));
        TRY(db.execute("DELETE FROM episode_chapters WHERE episode_id = ?1 AND source = 'feed' AND origin IS NOT ?2",
                       h.id, ep.chapters_url));
        if (ep.chapters_url) {
            // When only the origin was stale, the link row survived the delete above, hence OR
            // IGNORE.
            TRY(db.execute("INSERT OR IGNORE INTO episode_chapter_links (episode_id, url) VALUES (?1, ?2)", h.id,
                           *ep.chapters_url));
        }
        // Keeps the map equal to the tables, so a second parsed entry with the same publisher id
        // is compared with what was just written.
        if (h.link != ep.chapters_url) h.link = ep.chapters_url;
        if (!origin_kept) h.feed_origin.reset();
    }
    return {};
}

} // namespace chapters

namespace transcripts {

namespace {
using Link = std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                        std::optional<std::string>>;
}

Result<void> store_links(Store& store, std::string_view subscription_id,
                         const std::vector<feed::ParsedEpisode>& episodes) {
    auto& db = store.db();
    struct Held {
        std::string id;
        std::vector<Link> links;
        // True when a stored transcript's url is missing from the episode's link rows.
        bool orphans = false;
    };
    std::unordered_map<std::string, Held> held;
    {
        // The order by position matters: the lists are later compared element by element, so a
        // mere reordering in the feed counts as a change.
        auto st = TRY(db.prepare("SELECT e.publisher_id, e.id, t.url, t.mime_type, t.language, t.rel, t.show_language"
                                 " FROM episodes e LEFT JOIN episode_transcript_links t ON t.episode_id = e.id"
                                 " WHERE e.subscription_id = ?1 ORDER BY e.id, t.position"));
        TRY(st.bind_all(subscription_id));
        while (TRY(st.step())) {
            auto publisher_id = TRY(st.get<std::string>(0));
            // The entry is made before the NULL check, so an episode without links is still found
            // below and can receive its first ones.
            auto& h = held[publisher_id];
            h.id = TRY(st.get<std::string>(1));
            if (st.is_null(2)) continue;
            h.links.emplace_back(TRY(st.get<std::string>(2)), TRY(st.get<std::string>(3)),
                                 TRY(st.get<std::optional<std::string>>(4)), TRY(st.get<std::optional<std::string>>(5)),
                                 TRY(st.get<std::optional<std::string>>(6)));
        }
        auto orphaned = TRY(db.query_all<std::string>(
            "SELECT DISTINCT t.episode_id FROM episode_transcripts t JOIN episodes e ON e.id = t.episode_id"
            " WHERE e.subscription_id = ?1"
            " AND t.url NOT IN (SELECT url FROM episode_transcript_links l WHERE l.episode_id = t.episode_id)",
            subscription_id));
        std::set<std::string> orphan_ids(orphaned.begin(), orphaned.end());
        for (auto& [publisher_id, h] : held) h.orphans = orphan_ids.contains(h.id);
    }
    for (const auto& ep : episodes) {
        auto found = held.find(ep.publisher_id);
        if (found == held.end()) continue;
        Held& h = found->second;
        std::vector<Link> wanted;
        wanted.reserve(ep.transcript_links.size());
        // The show's language is part of each link, so a change to it alone rewrites the episode's
        // rows.
        for (const auto& l : ep.transcript_links) wanted.emplace_back(l.url, l.mime_type, l.language, l.rel, ep.show_language);
        if (!h.orphans && h.links == wanted) continue;
        // The whole list is replaced, which renumbers positions from 0: going from [a, b] to [b]
        // moves b from 1 to 0.
        TRY(db.execute("DELETE FROM episode_transcript_links WHERE episode_id = ?1", h.id));
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto& [url, mime_type, language, rel, show_language] = wanted[i];
            TRY(db.execute("INSERT INTO episode_transcript_links (episode_id, position, url, mime_type, language, rel,"
                           " show_language) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           h.id, static_cast<std::int64_t>(i), url, mime_type, language, rel, show_language));
        }
        // Must follow the inserts, since the subquery reads the new list: transcripts of links
        // that stayed are kept, and an empty list removes them all.
        TRY(db.execute("DELETE FROM episode_transcripts WHERE episode_id = ?1"
                       " AND url NOT IN (SELECT url FROM episode_transcript_links WHERE episode_id = ?1)",
                       h.id));
        h.links = std::move(wanted);
        h.orphans = false;
    }
    return {};
}

} // namespace transcripts
