#include "desktop/library/sidebar.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/library/selection.hpp"

#include <fmt/format.h>

namespace desktop {

namespace {

// The whole file is replaced: written beside it, then renamed over it. On the window thread, so
// not waited onto the disk: a crash at worst forgets the last fold.
Result<void> write_state_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    return base::file_io::replace_file(path, tmp, text, {.flush = false});
}

} // namespace

SidebarGroups sidebar_show_groups(const Desktop& d) {
    return sidebar_show_groups(d.subscriptions, d.newest_episode_by_show, &d.palette_titles);
}

bool caught_up_shown_expanded(const Desktop& d, const SidebarGroups& groups) {
    return caught_up_shown_expanded(groups, d.caught_up_collapsed);
}

std::vector<SidebarShowRow> sidebar_show_positions(const Desktop& d) {
    const auto rows = sidebar_rows(sidebar_show_groups(d), d.caught_up_collapsed);
    std::vector<SidebarShowRow> shows;
    shows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == SidebarEntry::Kind::Show) shows.push_back({i, rows[i].show->id});
    }
    return shows;
}

void sync_sidebar_after_reload(Desktop& d, bool open_show_listed, std::optional<std::uint64_t> open_show_unplayed) {
    d.newest_episode_by_show = newest_episode_dates(d.subscriptions, d.episodes);

    const store::SubscriptionSummary* now = d.active_source ? find_subscription(d, *d.active_source) : nullptr;
    const std::uint64_t before = open_show_unplayed.value_or(0);

    // The open show's last unplayed episode was played: unfold, so that it stays in sight.
    if (d.caught_up_collapsed && open_show_listed && before != 0 && now && now->unplayed_count == 0)
        set_caught_up_collapsed(d, false);

    // Scroll only when the open show appeared, went, or moved between the groups; otherwise a
    // reload leaves the list where the user put it.
    const bool moved = open_show_listed ? (!now || (before == 0) != (now->unplayed_count == 0)) : now != nullptr;
    if (moved) scroll_sidebar_to_show(d);
}

void set_caught_up_collapsed(Desktop& d, bool folded) {
    d.caught_up_collapsed = folded;
    if (auto saved = write_state_file(caught_up_state_path(d.theme_path), folded ? "collapsed\n" : "expanded\n"); !saved)
        push_error(d, "Save sidebar setting", saved.error());
}

void scroll_sidebar_to_show(Desktop& d) {
    if (!d.active_source) return;
    for (const auto& row : sidebar_show_positions(d)) {
        if (row.subscription_id == *d.active_source) {
            d.sidebar_scroll.scroll_to_item(row.position);
            return;
        }
    }
}

std::filesystem::path caught_up_state_path(const std::filesystem::path& theme_path) {
    return theme_path.parent_path() / "sidebar-caught-up";
}

bool read_caught_up_collapsed(const std::filesystem::path& theme_path) {
    // Read while the window is built: a FIFO or a huge file in its place must not hold it up.
    auto text = base::file_io::read_regular_file(caught_up_state_path(theme_path), 4096);
    if (!text || !base::unicode::is_valid_utf8(*text)) return false;
    return base::unicode::trim(*text) == "collapsed";
}

} // namespace desktop
