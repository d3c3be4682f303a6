/*
 * Walks the genre tree with a stack of ids in d.browse.genre_stack, where an empty stack means the
 * top level. Opening a genre or going up changes the stack and the selection first, then calls
 * reload_chart, whose request reads the top of the stack. Chips and chart entries share one
 * selection index.
 */
#include "desktop/search/browse.hpp"

#include "core/store/paths.hpp"

#include <algorithm>

namespace desktop {

namespace {

// Position of the genre among the list, 0 when it is not there.
std::size_t position_of(std::span<const directory::DirectoryGenre> list, std::uint32_t id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& g) { return g.id == id; });
    return it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin());
}

} // namespace

std::span<const directory::DirectoryGenre> browse_chips(const Desktop& d) {
    if (d.browse.genre_stack.empty()) return directory::genres();
    const auto* top = directory::find_genre(directory::genres(), d.browse.genre_stack.back());
    // A leaf and an id missing from the tree both give an empty span, so the selection then counts
    // chart entries only.
    return top ? top->children : std::span<const directory::DirectoryGenre>{};
}

std::string browse_title(const Desktop& d) {
    if (d.browse.genre_stack.empty()) return "Top podcasts";
    std::string title;
    for (std::uint32_t id : d.browse.genre_stack) {
        if (!title.empty()) title += " \u203a ";
        const auto* genre = directory::find_genre(directory::genres(), id);
        title += genre ? std::string(genre->name) : std::string("Category");
    }
    return title;
}

worker::ChartRequest chart_request(const Desktop& d) {
    worker::ChartRequest request;
    request.country = d.directory_country;
    request.host = directory_host(d.deps);
    request.cache_dir = paths::charts_cache_dir();
    if (!d.browse.genre_stack.empty()) request.genre = d.browse.genre_stack.back();
    request.generation = d.chart_generation;
    return request;
}

void reload_chart(Desktop& d, DesktopCx& cx) {
    // Raised before chart_request copies it below, so the new job carries a different generation
    // from earlier ones.
    ++d.chart_generation;
    d.chart_loading = true;
    d.browse.chart_entries.clear();
    d.browse.chart_error.reset();
    d.browse.scroll.scroll_to_top();
    // A job that cannot start sends its error result, which the poll shows as the chart's error.
    (void)worker::start_top_charts(d.deps.spawn, d.charts.sender(), chart_request(d));
    cx.notify();
}

void open_genre(Desktop& d, std::uint32_t genre_id, DesktopCx& cx) {
    d.focus_pane = PaneFocus::List;
    d.browse.genre_stack.push_back(genre_id);
    const auto* genre = directory::find_genre(directory::genres(), genre_id);
    // With 5 child genres the chips take positions 0 to 4, so 5 is the first chart entry. A leaf
    // or unknown genre starts at 0.
    d.browse_selection = genre ? genre->children.size() : 0;
    reload_chart(d, cx);
}

void browse_up(Desktop& d, DesktopCx& cx) {
    if (d.browse.genre_stack.empty()) return;
    // Read before the pop, since the id is needed afterwards to find its chip on the parent level.
    const std::uint32_t left = d.browse.genre_stack.back();
    d.browse.genre_stack.pop_back();
    if (d.browse.genre_stack.empty()) {
        d.browse_selection = position_of(directory::genres(), left);
    } else {
        const auto* parent = directory::find_genre(directory::genres(), d.browse.genre_stack.back());
        d.browse_selection = parent ? position_of(parent->children, left) : 0;
    }
    reload_chart(d, cx);
}

void move_browse_selection(Desktop& d, commands::ListMotion motion, std::size_t page, DesktopCx& cx) {
    const std::size_t chips = browse_chips(d).size();
    // No result means there is nothing to move to, and the selection and scroll stay as they are.
    auto next = commands::apply_list_motion(d.browse_selection, chips + d.browse.chart_entries.size(), page, motion);
    if (!next) return;
    d.browse_selection = *next;
    // The grid's children: the heading block with every chip (when the level has chips), then
    // one card per chart entry.
    std::size_t child = *next;
    // With 5 chips, selection 3 maps to child 0 (the heading block), 5 to child 1 and 7 to child
    // 3. Without chips the index is already the child.
    if (chips > 0) child = *next < chips ? 0 : *next - chips + 1;
    d.browse.scroll.scroll_to_item(child);
    cx.notify();
}

} // namespace desktop
