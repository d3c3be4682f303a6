/*
 * Answers from per-show tallies, recounted in one pass over the episodes when the lists have
 * changed.
 */
#include "desktop/state/episode_counts.hpp"

namespace desktop {

std::size_t EpisodeCounts::count(const store::LibraryLists& lists, std::string_view subscription_id) const {
    const auto& rows = lists.episodes();
    // Two different lists could share a revision, so the rows' address and number are compared as
    // well.
    if (rows_ != rows.data() || size_ != rows.size() || revision_ != lists.revision()) {
        counts_.clear();
        for (const auto& row : rows) ++counts_[row.subscription_id];
        rows_ = rows.data();
        size_ = rows.size();
        revision_ = lists.revision();
    }
    auto it = counts_.find(subscription_id);
    return it == counts_.end() ? 0 : it->second;
}

} // namespace desktop
