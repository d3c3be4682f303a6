#include "desktop/selection.hpp"

#include <algorithm>
#include <unordered_set>

namespace desktop {

namespace {
// `candidates` hold every row that `ids` can name: the queued or the saved rows, a few of the
// library's.
std::vector<store::EpisodeRow> rows_with_ids(const std::vector<const store::EpisodeRow*>& candidates,
                                             const std::vector<std::string>& ids) {
    std::unordered_map<std::string_view, const store::EpisodeRow*> by_id;
    by_id.reserve(candidates.size());
    for (const auto* row : candidates) by_id.emplace(row->id, row);
    std::vector<store::EpisodeRow> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        if (auto it = by_id.find(id); it != by_id.end()) out.push_back(*it->second);
    }
    return out;
}
} // namespace

// A first version that lists each view; the show page's filter rules are filled in later.
void rebuild_episode_list(Desktop& d) {
    switch (d.view) {
    case View::Continue: d.episode_list = d.in_progress; break;
    case View::Queue: d.episode_list = rows_with_ids(d.episodes.queued_rows(), d.queue_ids); break;
    case View::Saved: d.episode_list = rows_with_ids(d.episodes.saved_rows(), d.saved_ids); break;
    case View::Sources:
        d.episode_list.clear();
        if (d.active_source) {
            for (const auto* row : d.episodes.show_rows(*d.active_source)) {
                if (d.current_only && !(row->current && (!row->played || row->position_ms > 0))) continue;
                d.episode_list.push_back(*row);
            }
        }
        break;
    case View::Browse: d.episode_list.clear(); break;
    }
    if (d.selected_episode) {
        const bool listed = std::any_of(d.episode_list.begin(), d.episode_list.end(),
                                        [&](const store::EpisodeRow& r) { return r.id == *d.selected_episode; });
        if (!listed) d.selected_episode = d.episode_list.empty() ? std::nullopt : std::optional(d.episode_list.front().id);
    }
}

} // namespace desktop
