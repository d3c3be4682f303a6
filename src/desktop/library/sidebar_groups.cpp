/*
 * Splits the subscriptions by unplayed count, sorts each part by its own rule and flattens the two
 * into the rows to draw. newest_episode_dates supplies the dates that sidebar_show_groups sorts
 * by, and its groups then go to sidebar_rows. Sorting works on small keys that borrow titles and
 * dates, so those must outlive the sort. The results hold pointers into the caller's subscription
 * vector and are valid only while that vector is neither changed nor destroyed.
 */
#include "desktop/library/sidebar_groups.hpp"

#include "base/unicode.hpp"
#include "desktop/shell/palette_items.hpp"

#include <algorithm>
#include <deque>

namespace desktop {

namespace {

// One show with what its order needs, worked out once per call rather than per comparison.
struct Keyed {
    const store::SubscriptionSummary* show;
    // A view only: the lower-cased text belongs to the caller or to the kept titles and must
    // outlive the key.
    std::string_view lowered;
    const std::string* newest; // null without a dated episode
};

bool title_keyed_before(const Keyed& a, const Keyed& b) {
    // "Banana" and "banana" tie here as "banana"; the raw titles then put "Banana" first, and the
    // id settles identical titles.
    if (int c = base::unicode::compare_bytes(a.lowered, b.lowered); c != 0) return c < 0;
    if (int c = base::unicode::compare_bytes(a.show->title, b.show->title); c != 0) return c < 0;
    return base::unicode::compare_bytes(a.show->id, b.show->id) < 0;
}

// Shows with unplayed episodes: pinned first, then the newest episode, then the title.
bool shows_keyed_before(const Keyed& a, const Keyed& b) {
    if (a.show->pinned != b.show->pinned) return a.show->pinned;
    // With just one date present, the dated show goes first; two undated shows fall through to the
    // title.
    if ((a.newest != nullptr) != (b.newest != nullptr)) return a.newest != nullptr;
    if (a.newest && b.newest) {
        // Dates compare as text, and c > 0 puts the greater first: "2024-05-02" before
        // "2024-04-30".
        if (int c = base::unicode::compare_bytes(*a.newest, *b.newest); c != 0) return c > 0;
    }
    return title_keyed_before(a, b);
}

bool caught_up_keyed_before(const Keyed& a, const Keyed& b) {
    if (a.show->pinned != b.show->pinned) return a.show->pinned;
    return title_keyed_before(a, b);
}

std::vector<const store::SubscriptionSummary*> shows_of(const std::vector<Keyed>& keyed) {
    std::vector<const store::SubscriptionSummary*> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(k.show);
    return out;
}

} // namespace

NewestEpisodes newest_episode_dates(const std::vector<store::SubscriptionSummary>& shows, const store::LibraryLists& lists) {
    NewestEpisodes newest;
    newest.reserve(shows.size());
    for (const auto& s : shows) {
        // A show without a date gets no entry, which sidebar_show_groups turns into a null newest.
        if (const auto& date = lists.newest(s.id); date && !date->empty()) newest.emplace(s.id, *date);
    }
    return newest;
}

bool title_before(const store::SubscriptionSummary& a, const store::SubscriptionSummary& b) {
    const std::string la = base::unicode::to_lower(a.title);
    const std::string lb = base::unicode::to_lower(b.title);
    // The keys view la and lb, which live until the comparison returns; title order never reads
    // the date, hence the nulls.
    return title_keyed_before({&a, la, nullptr}, {&b, lb, nullptr});
}

SidebarGroups sidebar_show_groups(const std::vector<store::SubscriptionSummary>& shows, const NewestEpisodes& newest,
                                  const palette::ShowTitles* titles) {
    // Lower-cased titles that the kept ones do not cover live here for the length of the call
    // (a deque, so that views into it stay valid as it grows).
    std::deque<std::string> scratch;
    std::vector<Keyed> unplayed;
    std::vector<Keyed> caught_up;
    for (std::size_t i = 0; i < shows.size(); ++i) {
        const auto& s = shows[i];
        std::string_view lowered;
        if (titles) {
            std::string own;
            lowered = titles->lowered(i, s, own);
            // A view into own would dangle after this block, so the string moves to scratch and
            // the view is taken again from there, as a move can change where the characters lie.
            if (lowered.data() == own.data()) lowered = scratch.emplace_back(std::move(own));
        } else {
            lowered = scratch.emplace_back(base::unicode::to_lower(s.title));
        }
        auto it = newest.find(s.id);
        (s.unplayed_count != 0 ? unplayed : caught_up).push_back({&s, lowered, it == newest.end() ? nullptr : &it->second});
    }
    std::stable_sort(unplayed.begin(), unplayed.end(), shows_keyed_before);
    std::stable_sort(caught_up.begin(), caught_up.end(), caught_up_keyed_before);
    return {shows_of(unplayed), shows_of(caught_up)};
}

std::vector<SidebarEntry> sidebar_rows(const SidebarGroups& groups, bool folded) {
    std::vector<SidebarEntry> rows;
    rows.reserve(groups.with_unplayed.size() + groups.caught_up.size() + 2);
    if (!groups.with_unplayed.empty()) {
        rows.push_back({SidebarEntry::Kind::ShowsHeader});
        for (const auto* s : groups.with_unplayed) rows.push_back({SidebarEntry::Kind::Show, s});
    }
    if (!groups.caught_up.empty()) {
        rows.push_back({SidebarEntry::Kind::CaughtUpHeader});
        // Folded, one unplayed and three caught-up shows give three rows: header, show, header.
        // With no unplayed show, the same three give four rows despite the fold.
        if (caught_up_shown_expanded(groups, folded)) {
            for (const auto* s : groups.caught_up) rows.push_back({SidebarEntry::Kind::Show, s});
        }
    }
    return rows;
}

bool caught_up_shown_expanded(const SidebarGroups& groups, bool folded) { return groups.with_unplayed.empty() || !folded; }

} // namespace desktop
