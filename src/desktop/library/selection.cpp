#include "desktop/library/selection.hpp"

#include "desktop/library/artwork.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/library/sidebar.hpp"
#include "desktop/search/browse.hpp"
#include "desktop/search/search.hpp"
#include "desktop/shell/window_layout.hpp"
#include "ui/window.hpp"

#include <algorithm>
#include <utility>

namespace desktop {

using commands::ListMotion;

const store::EpisodeRow* find_episode(const Desktop& d, std::string_view id) {
    if (const auto* row = d.episodes.find(id)) return row;
    // While a large library loads, Continue lists the episodes in progress before the lists
    // hold any episode.
    if (d.library_loading) {
        for (const auto& row : d.in_progress) {
            if (row.id == id) return &row;
        }
    }
    return nullptr;
}

const store::SubscriptionSummary* find_subscription(const Desktop& d, std::string_view id) {
    for (const auto& s : d.subscriptions) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const store::SubscriptionSummary* find_subscription_by_feed(const Desktop& d, std::string_view feed_url) {
    for (const auto& s : d.subscriptions) {
        if (s.feed_url == feed_url) return &s;
    }
    return nullptr;
}

PlayingShow playing_show(const Desktop& d) {
    if (!d.audio.episode_id) return {};
    const bool library_in_view = !d.player_library_id || *d.player_library_id == d.library_id;
    if (library_in_view) {
        // The lists are fresher than the worker's copy of the row: artwork cached since it
        // started, a show renamed by a refresh.
        if (const auto* row = find_episode(d, *d.audio.episode_id))
            return {&row->show_title, row->artwork_path ? &*row->artwork_path : nullptr};
    }
    PlayingShow show;
    if (!d.audio.show_title.empty()) show.show_title = &d.audio.show_title;
    if (d.audio.artwork_path) show.artwork_path = &*d.audio.artwork_path;
    return show;
}

std::optional<std::size_t> episode_list_position(const Desktop& d, std::string_view id) {
    auto it = d.episode_list_positions.find(id);
    if (it == d.episode_list_positions.end() || it->second >= d.episode_list.size()) return std::nullopt;
    return it->second;
}

namespace {

// Fills the visible list again in place: most reloads change a row or two of a list of
// thousands, and a row assigned over the one it replaces keeps its texts' storage, where a
// fresh copy of every row would allocate each text anew. The position map is kept when the ids
// are the same, in the same order.
class ListRefill {
public:
    explicit ListRefill(Desktop& d) : d_(d), rows_(std::move(d.episode_list)) {}

    void put(const store::EpisodeRow& row) {
        if (at_ < rows_.size()) {
            same_ids_ = same_ids_ && rows_[at_].id == row.id;
            rows_[at_] = row;
        } else {
            same_ids_ = false;
            rows_.push_back(row);
        }
        ++at_;
    }

    void finish() {
        rows_.resize(at_);
        if (!same_ids_ || !positions_match()) {
            IdMap<std::size_t> positions;
            positions.reserve(rows_.size());
            for (std::size_t i = 0; i < rows_.size(); ++i) positions.emplace(rows_[i].id, i);
            d_.episode_list_positions = std::move(positions);
        }
        if (rows_.empty()) {
            d_.selected_episode.reset();
        } else if (!d_.selected_episode || !d_.episode_list_positions.contains(*d_.selected_episode)) {
            d_.selected_episode = rows_.front().id;
        }
        d_.episode_list = std::move(rows_);
    }

private:
    bool positions_match() const {
        const auto& positions = d_.episode_list_positions;
        if (positions.size() != rows_.size()) return false;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            auto it = positions.find(rows_[i].id);
            if (it == positions.end() || it->second != i) return false;
        }
        return true;
    }

    Desktop& d_;
    std::vector<store::EpisodeRow> rows_;
    std::size_t at_ = 0;
    bool same_ids_ = true;
};

// The rows whose ids are listed, in the order of the ids; ids without a row are skipped.
// `candidates` hold every row that `ids` can name (the queued or the saved rows).
void put_rows_with_ids(ListRefill& list, const std::vector<const store::EpisodeRow*>& candidates,
                       const std::vector<std::string>& ids) {
    IdMap<const store::EpisodeRow*> by_id;
    by_id.reserve(candidates.size());
    for (const auto* row : candidates) by_id.emplace(row->id, row);
    for (const auto& id : ids) {
        if (auto it = by_id.find(id); it != by_id.end()) list.put(*it->second);
    }
}

bool shown_by_current_filter(const store::EpisodeRow& row) { return (row.current && !row.played) || row.position_ms > 0; }

} // namespace

bool lists_episodes(const Desktop& d) {
    return !d.search && !d.library_damage && d.view != View::Browse && !(d.view == View::Sources && !d.active_source);
}

void rebuild_episode_list(Desktop& d) {
    ListRefill list(d);
    switch (d.view) {
    case View::Continue:
        for (const auto& row : d.in_progress) list.put(row);
        break;
    case View::Queue: put_rows_with_ids(list, d.episodes.queued_rows(), d.queue_ids); break;
    case View::Saved: put_rows_with_ids(list, d.episodes.saved_rows(), d.saved_ids); break;
    case View::Sources:
        if (d.active_source) {
            for (const auto* row : d.episodes.show_rows(*d.active_source)) {
                if (d.current_only && !shown_by_current_filter(*row)) continue;
                list.put(*row);
            }
        }
        break;
    case View::Browse: break;
    }
    list.finish();
}

void move_pane_focus(Desktop& d, bool forward, bool cycle, DesktopCx& cx) {
    const bool no_list = !lists_episodes(d);
    const bool stacked = d.compact_layout || no_list;
    const PaneFocus central = !no_list && d.compact_layout && d.compact_detail_open ? PaneFocus::Detail : PaneFocus::List;
    const PaneFocus from = d.focus_pane;
    PaneFocus to = from;
    switch (from) {
    case PaneFocus::Sidebar:
        if (forward) to = stacked ? central : PaneFocus::List;
        else if (cycle) to = stacked ? central : PaneFocus::Detail;
        else to = PaneFocus::Sidebar;
        break;
    case PaneFocus::List:
        if (forward && !cycle) to = stacked ? PaneFocus::List : PaneFocus::Detail;
        else if (forward) to = stacked ? PaneFocus::Sidebar : PaneFocus::Detail;
        else to = PaneFocus::Sidebar;
        break;
    case PaneFocus::Detail:
        if (forward) to = cycle ? PaneFocus::Sidebar : PaneFocus::Detail;
        else to = stacked ? PaneFocus::Sidebar : PaneFocus::List;
        break;
    }
    d.focus_pane = to;
    if (to == from) {
        // The Sources grid stands alone, so the focus stays in it; it still gets a card to act on.
        if (to == PaneFocus::List && !d.search && d.view == View::Sources && !d.active_source && !d.sources_selection &&
            !d.subscriptions.empty())
            d.sources_selection = 0;
        cx.notify();
        return;
    }
    if (to == PaneFocus::Detail) {
        if (!no_list && !d.selected_episode && !d.episode_list.empty()) d.selected_episode = d.episode_list.front().id;
    } else if (to == PaneFocus::List) {
        if (d.search && !d.show_preview) {
            if (!d.search_selection && refresh_search_rows(d) > 0) {
                d.search_selection = 0;
                d.search_scroll.scroll_to_top();
            }
        } else if (d.view == View::Sources && !d.active_source) {
            if (!d.sources_selection && !d.subscriptions.empty()) d.sources_selection = 0;
        } else if (d.view != View::Browse && !d.search && !d.episode_list.empty()) {
            auto at = d.selected_episode ? episode_list_position(d, *d.selected_episode) : std::nullopt;
            if (!at) {
                at = 0;
                d.selected_episode = d.episode_list.front().id;
            }
            d.episode_list_scroll.scroll_to_item(*at);
        }
    } else {
        if (d.caught_up_collapsed && d.active_source) {
            const auto* s = find_subscription(d, *d.active_source);
            if (s && s->unplayed_count == 0) set_caught_up_collapsed(d, false);
        }
        scroll_sidebar_to_show(d);
    }
    cx.notify();
}

namespace {

// The rows of a preview page: every episode when expanded, else at most 11.
std::size_t preview_rows(const ShowPreview& p) {
    if (!p.feed) return 0;
    const std::size_t all = p.feed->finished.episodes.size();
    return p.show_all ? all : std::min<std::size_t>(all, 11);
}

// A scroll pane's offset after a motion; the handle's offsets grow downward from 0.
void scroll_pane(ui::ScrollHandle& scroll, ListMotion motion) {
    const ui::Point offset = scroll.offset();
    const float moved = commands::apply_scroll_motion(-offset.y, scroll.bounds().height, scroll.max_offset().height, motion);
    scroll.set_offset({offset.x, -moved});
    // The end the last layout measured is not the content's end while rows near it are stood in
    // for by guesses of their height (row_window.hpp): the next layout finds the end itself.
    if (motion == ListMotion::Last) scroll.scroll_to_end();
}

void move_in_sidebar(Desktop& d, ListMotion motion, std::size_t page, DesktopCx& cx) {
    const auto shows = sidebar_show_positions(d);
    const std::size_t rows = shows.size() + 5;
    std::size_t current = 0;
    if (!d.search) {
        current = static_cast<std::size_t>(d.view);
        if (d.view == View::Sources && d.active_source) {
            auto it = std::find_if(shows.begin(), shows.end(), [&](const SidebarShowRow& r) { return r.subscription_id == *d.active_source; });
            current = it == shows.end() ? 3 : static_cast<std::size_t>(it - shows.begin()) + 5;
        }
    }
    const std::size_t target = commands::apply_list_motion(current, rows, page, motion).value_or(current);
    clear_search(d, cx);
    if (target < 5) {
        show_view(d, static_cast<View>(target), std::nullopt, cx);
        d.sidebar_scroll.scroll_to_top();
    } else {
        const SidebarShowRow& row = shows[target - 5];
        show_view(d, View::Sources, row.subscription_id, cx);
        d.sidebar_scroll.scroll_to_item(row.position);
    }
    cx.notify();
}

} // namespace

void move_selection(Desktop& d, ListMotion motion, std::size_t page, DesktopCx& cx) {
    page = std::max<std::size_t>(page, 1);
    switch (d.focus_pane) {
    case PaneFocus::Sidebar: move_in_sidebar(d, motion, page, cx); return;
    case PaneFocus::Detail:
        scroll_pane(d.detail_scroll, motion);
        cx.notify();
        return;
    case PaneFocus::List: break;
    }

    if (d.show_preview) {
        ShowPreview& p = *d.show_preview;
        const std::size_t rows = preview_rows(p);
        if (rows == 0) return;
        const std::size_t next = p.selection ? commands::apply_list_motion(*p.selection, rows, page, motion).value_or(0) : 0;
        p.selection = next;
        d.preview_list_scroll.scroll_to_item(next);
        cx.notify();
        return;
    }
    if (d.search) {
        const std::size_t rows = refresh_search_rows(d);
        if (rows == 0) return;
        const std::size_t current = d.search_selection ? std::min(*d.search_selection, rows - 1) : 0;
        const std::size_t next = commands::apply_list_motion(current, rows, page, motion).value_or(0);
        d.search_selection = next;
        d.search_scroll.scroll_to_item(d.search->rows[next].position);
        cx.notify();
        return;
    }
    if (d.view == View::Browse) {
        move_browse_selection(d, motion, page, cx);
        return;
    }
    if (d.view == View::Sources && !d.active_source) {
        const std::size_t cards = d.subscriptions.size();
        std::optional<std::size_t> next;
        // A motion that keeps the selection still brings its line into view: the grid may have
        // grown shorter since (the player bar came), leaving the line under the bar.
        if (d.sources_selection) {
            next = commands::apply_list_motion(*d.sources_selection, cards, page, motion);
        } else if (auto from_above = commands::apply_list_motion(0, cards + 1, page, motion)) {
            // No selection stands above the first card: a step down lands on the first, a step
            // up or Home too, End on the last.
            next = std::max<std::size_t>(*from_above, 1) - 1;
        }
        if (!next) return;
        d.sources_selection = *next;
        // The grid lists its cards in lines; the selected card's line comes into view.
        const float width = cx.app().window() ? cx.app().window()->viewport_size().width : d.theme.window_width;
        d.sources_scroll.scroll_to_item(*next / window_layout::sources_grid_columns(width, d.theme));
        cx.notify();
        return;
    }
    if (d.episode_list.empty()) return;
    const std::size_t current = d.selected_episode ? episode_list_position(d, *d.selected_episode).value_or(0) : 0;
    const std::size_t next = commands::apply_list_motion(current, d.episode_list.size(), page, motion).value_or(0);
    d.selected_episode = d.episode_list[next].id;
    d.episode_list_scroll.scroll_to_item(next);
    queue_missing_artwork(d);
    cx.notify();
}

} // namespace desktop
