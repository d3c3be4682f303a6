#include "desktop/sidebar.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"

namespace desktop {

// Filled in later: the marks, the groups and the scroll.
void sync_sidebar_after_reload(Desktop&, bool, std::optional<std::uint64_t>) {}

// Filled in later: storing the choice.
void set_caught_up_collapsed(Desktop& d, bool folded) { d.caught_up_collapsed = folded; }

// Filled in later.
void scroll_sidebar_to_show(Desktop&) {}

// Filled in later: the groups and the folded "Caught up" group; until then every show in list order.
std::vector<SidebarShowRow> sidebar_show_positions(const Desktop& d) {
    std::vector<SidebarShowRow> rows;
    rows.reserve(d.subscriptions.size());
    for (std::size_t i = 0; i < d.subscriptions.size(); ++i) rows.push_back({i + 5, d.subscriptions[i].id});
    return rows;
}

bool read_caught_up_collapsed(const std::filesystem::path& theme_path) {
    auto text = base::file_io::read_file(theme_path.parent_path() / "sidebar-caught-up", 4096);
    if (!text) return false;
    return base::unicode::trim(*text) == "collapsed";
}

} // namespace desktop
