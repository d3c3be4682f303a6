/*
 * Moves through the genre tree and keeps the chart in step with it. The top of genre_stack decides
 * both the chips and the genre of the chart request, so the stack has to change before
 * reload_chart runs. One selection index covers chips first and chart entries after them.
 */
#include "desktop/browse.hpp"

#include "core/store/paths.hpp"
#include "desktop/jobs/searches.hpp"

namespace desktop {

std::span<const directory::DirectoryGenre> browse_chips(const Desktop& d) {
    if (d.browse.genre_stack.empty()) return directory::genres();
    const auto* top = directory::find_genre(directory::genres(), d.browse.genre_stack.back());
    // A genre id that is not found gives no chips, not the top level.
    return top ? top->children : std::span<const directory::DirectoryGenre>{};
}

void reload_chart(Desktop& d, DesktopCx& cx) {
    d.browse.chart_entries.clear();
    d.browse.chart_error.reset();
    d.browse.scroll.scroll_to_top();
    d.chart_loading = true;
    worker::ChartRequest request;
    request.country = d.directory_country;
    request.host = directory_host(d.deps);
    request.cache_dir = paths::charts_cache_dir();
    if (!d.browse.genre_stack.empty()) request.genre = d.browse.genre_stack.back();
    // The new number tells this request's answer from a late one to an earlier request.
    request.generation = ++d.chart_generation;
    (void)worker::start_top_charts(d.deps.spawn, d.charts.sender(), std::move(request));
    cx.notify();
}

void browse_up(Desktop& d, DesktopCx& cx) {
    if (d.view != View::Browse || d.browse.genre_stack.empty()) return;
    d.browse.genre_stack.pop_back();
    // Counted after the pop, so this is the first index behind the parent level's chips: with 19
    // chips, index 19, the first chart entry.
    d.browse_selection = browse_chips(d).size();
    reload_chart(d, cx);
}

void move_browse_selection(Desktop& d, commands::ListMotion motion, std::size_t page, DesktopCx& cx) {
    const std::size_t items = browse_chips(d).size() + d.browse.chart_entries.size();
    auto next = commands::apply_list_motion(d.browse_selection, items, page, motion);
    if (!next) return;
    d.browse_selection = *next;
    d.browse.scroll.scroll_to_item(*next);
    cx.notify();
}

} // namespace desktop
