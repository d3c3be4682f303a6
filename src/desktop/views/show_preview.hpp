#pragma once

// The page of a directory show that is not subscribed, shown in the central pane while a
// preview is open, in every view: the loading and error panels, or the show's header (artwork,
// title, author, description, the subscribe button and the episode count), the count row, a
// note that playing subscribes, and the list of its newest episodes drawn with the library's
// episode row.

#include "desktop/views/builders.hpp"
#include "desktop/views/render_cx.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::views {

// The list shows the newest this many episodes until "Show all".
inline constexpr std::size_t preview_limited_rows = 10;
// A description longer than this many characters gets its "Show more" toggle.
inline constexpr std::size_t preview_description_fold = 140;

// The episode rows the list shows of `episodes`: all of them when `show_all` or when they fit,
// else the limit.
std::size_t preview_visible_rows(std::size_t episodes, bool show_all);
// The list's items: the visible rows, and one more (the show-all row) when some are left out.
std::size_t preview_list_items(std::size_t episodes, bool show_all);
// "No playable episodes", "1 episode", "10 newest of 25" or "All 25 episodes".
std::string preview_count_text(std::size_t episodes, bool show_all);
// The feed's own count beside the subscribe button: "1 episode", "14 episodes".
std::string preview_feed_count_text(std::size_t episodes);
// Whether the description is long enough to fold (more than 140 characters, each counted once).
bool preview_description_folds(std::string_view description);

// The page for the root view's open preview; an empty filler without one.
ui::Element render_show_preview(const Desktop& d, const RenderCx& rc);

// The items [start, end) of "show-preview-episodes" when `visible` episode rows are shown: the
// episode rows "preview-row-{i}", then the show-all row "show-all-episodes". Without a fetched
// feed each item is an empty element whose id is its index.
std::vector<ui::Element> render_preview_rows(const Desktop& d, std::size_t start, std::size_t end, std::size_t visible,
                                             const RenderCx& rc);

// The accent button "preview-subscribe"; a click subscribes to the previewed show.
ui::Element preview_subscribe_button(const Desktop& d, builders::IconName icon, std::string label, const RenderCx& rc);

} // namespace desktop::views
