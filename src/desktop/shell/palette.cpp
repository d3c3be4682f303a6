/*
 * Carries the palette's state in Desktop through opening, listing, selecting and running. The list
 * of entries is not stored: palette_items gathers its sources from Desktop on each call, and
 * move_palette_selection calls it again just to count them. The selection is therefore a bare
 * index that can point past a list which has since become shorter. Dismissing and running both go
 * through leave_palette, and running does so before the entry's operation, which may then change
 * the focus as it needs.
 */
#include "desktop/shell/palette.hpp"

#include "base/unicode.hpp"
#include "desktop/sync/handoff.hpp"
#include "desktop/shell/keys.hpp"
#include "desktop/sync/library_actions.hpp"
#include "desktop/shell/overlay_actions.hpp"
#include "desktop/search/navigation.hpp"
#include "desktop/settings/settings_modal.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/playback/sleep_timer.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "desktop/theme/window_theme.hpp"
#include "player/sleep_timer.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace desktop {

namespace {

// Whether the loaded episode has chapters as the detail cache holds them.
bool playing_episode_has_chapters(const Desktop& d) {
    if (!d.audio.episode_id) return false;
    auto it = d.detail.chapters.find(*d.audio.episode_id);
    if (it == d.detail.chapters.end()) return false;
    // get_if gives null when the cache holds something other than a chapter list for the episode.
    // The list itself is optional, so an absent one and an empty one both count as no chapters
    // too.
    const auto* list = std::get_if<worker::ChapterList>(&it->second);
    return list && list->has_value() && !(*list)->empty();
}

// Does not redraw. Both callers notify on their own, run_palette_item only after the entry's
// operation has changed the state as well.
void leave_palette(Desktop& d) {
    d.palette_open = false;
    ++d.palette_generation;
    d.refocus_pending = true;
}

} // namespace

void open_command_palette(Desktop& d, DesktopCx& cx) {
    close_context_menu(d, cx);
    d.shortcuts_open = false;
    d.settings_open = false;
    d.palette_open = true;
    d.palette_selection = 0;
    d.palette_query.clear();
    d.palette_hits.clear();
    d.palette_scroll.scroll_to_item(0, ui::ScrollStrategy::Top);
    // The input's Changed reaches on_palette_input, which copies the empty query.
    text_input::set_text(d.palette_input, "");
    if (ui::Window* window = cx.app().window()) window->focus(d.palette_input.read().focus_handle);
    cx.notify();
}

void close_palette(Desktop& d, DesktopCx& cx) {
    leave_palette(d);
    cx.notify();
}

std::vector<palette::PaletteItem> palette_items(const Desktop& d) {
    // The query, shows and hits in src are views into d, so src must not outlive this call. The
    // entries returned own their strings.
    palette::PaletteSources src;
    src.query = d.palette_query;
    src.shows = d.subscriptions;
    src.titles = &d.palette_titles;
    src.hits = d.palette_hits;
    src.registry = &d.registry;
    src.speech_levelling = d.level_speech;
    src.handoff_offer = handoff_offer(d) != nullptr;
    src.episode_ready = d.audio.episode_id.has_value() && !d.audio.loading;
    src.has_chapters = playing_episode_has_chapters(d);
    // With the timer off the optional stays empty, and the list then has no "Off" entry.
    if (d.audio.sleep_timer.tag != player::SleepTimerState::Tag::Off) src.sleep_timer = d.audio.sleep_timer.timer;
    return palette::palette_items(src);
}

void move_palette_selection(Desktop& d, int step, DesktopCx& cx) {
    const std::size_t n = palette_items(d).size();
    if (n == 0) return;
    // The list may have shrunk since the selection was stored: with 5 entries a stored 9 counts as
    // 4, from which a step forward gives 0 and a step back gives 3.
    const std::size_t at = std::min(d.palette_selection, n - 1);
    // Only the sign of the step counts. Going back adds n - 1 because the index is unsigned: from
    // 0 of 5 entries it gives 4.
    d.palette_selection = step > 0 ? (at + 1) % n : (at + n - 1) % n;
    d.palette_scroll.scroll_to_item(d.palette_selection);
    cx.notify();
}

// The entry is taken by value, so it stays whole while its operation changes the lists it was
// built from.
void run_palette_item(Desktop& d, palette::PaletteItem item, DesktopCx& cx) {
    using palette::PaletteItem;
    // Has to come before the visit: the new-library branch withdraws the refocus request made
    // here, and closing afterwards would set it again.
    leave_palette(d);
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, PaletteItem::Command>) {
                dispatch_command(d, k.id, cx);
            } else if constexpr (std::is_same_v<K, PaletteItem::Show>) {
                clear_search(d, cx);
                show_view(d, View::Sources, k.id, cx);
                d.focus_pane = PaneFocus::List;
            } else if constexpr (std::is_same_v<K, PaletteItem::Episode>) {
                open_search_hit(d, k.hit, cx);
            } else if constexpr (std::is_same_v<K, PaletteItem::DirectorySearch>) {
                // The typing counter moves on so that a delayed search planned for older text
                // does not run over this one.
                text_input::set_text(d.search_input, k.query);
                ++d.search_generation;
                // In the library scope the text goes into the search field, but this branch asks
                // the directory nothing.
                if (d.search_scope != SearchScope::Library) search_directory(d, k.query, true, cx);
                d.focus_pane = PaneFocus::List;
            } else if constexpr (std::is_same_v<K, PaletteItem::Library>) {
                open_library(d, k.id, cx);
            } else if constexpr (std::is_same_v<K, PaletteItem::NewLibrary>) {
                open_new_library(d, cx);
                d.focus_pane = PaneFocus::List;
                // The keys stay in the name field the settings gave them to.
                d.refocus_pending = false;
            } else if constexpr (std::is_same_v<K, PaletteItem::Theme>) {
                set_theme(d, k.choice, cx);
            } else {
                // The alternative left over is the sleep timer, whose empty choice switches it
                // off. A kind added to the variant needs a branch of its own above.
                set_sleep_timer(d, k.choice, cx);
            }
        },
        item.kind);
    cx.notify();
}

} // namespace desktop
