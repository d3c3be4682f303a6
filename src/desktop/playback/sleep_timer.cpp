/*
 * Sends sleep timer choices to the audio worker and opens or closes the menu that offers them.
 * Menu and key both start from the state in d.audio, and set_sleep_timer does not change that
 * state itself: it only sends a command or shows an error.
 */
#include "desktop/playback/sleep_timer.hpp"

#include "desktop/detail/episode_detail.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/shell/context_menu.hpp"

namespace desktop {

void set_sleep_timer(Desktop& d, std::optional<player::SleepTimer> timer, DesktopCx& cx) {
    // Playback commands replace the error shown rather than adding to it.
    auto fail = [&](Error error) { replace_error(d, "Playback", error); };
    // The order matters: the player must exist before its command channel is used. Only a Minutes
    // timer has its length checked, so switching off and the other modes go straight to the send.
    if (!d.player) {
        fail(Error("audio engine is unavailable"));
    } else if (timer && timer->mode == player::SleepTimer::Mode::Minutes && !player::is_accepted_minutes(timer->minutes)) {
        fail(Error("unsupported sleep timer length"));
    } else if (!d.player->commands.receiver_alive() ||
               !d.player->commands.send(player::PlayerCommand::set_sleep_timer(timer))) {
        fail(player::worker_unavailable(player::PlayerCommand{}));
    }
    cx.notify();
}

std::optional<player::SleepTimer> current_sleep_timer(const Desktop& d) {
    if (d.audio.sleep_timer.tag == player::SleepTimerState::Tag::Off) return std::nullopt;
    return d.audio.sleep_timer.timer;
}

bool loaded_episode_has_chapters(const Desktop& d) {
    return d.audio.episode_id && !detail_media::chapters_for(d.detail, *d.audio.episode_id).empty();
}

void cycle_sleep_timer(Desktop& d, DesktopCx& cx) {
    if (!d.audio.episode_id || d.audio.ended) return;
    set_sleep_timer(d, player::next_sleep_timer(current_sleep_timer(d), loaded_episode_has_chapters(d)), cx);
}

// A context menu without a show is the sleep timer's; one with a show belongs to that show and
// counts as closed here.
bool sleep_timer_menu_open(const Desktop& d) { return d.context_menu && !d.context_menu->show; }

bool toggle_sleep_timer_menu(Desktop& d, ui::Point anchor, DesktopCx& cx) {
    if (sleep_timer_menu_open(d)) {
        d.context_menu.reset();
        d.pending_unsubscribe.reset();
        cx.notify();
        return true;
    }
    if (!d.audio.episode_id || d.audio.ended) return false;
    d.pending_unsubscribe.reset();
    // Row 0 stays selected when no item is checked. The items are built from this local state
    // before it is stored in d.context_menu.
    ContextMenuState menu{std::nullopt, anchor, 0};
    const auto items = context_menu_items(d, menu);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].checked && !items[i].separator) {
            menu.selected = i;
            break;
        }
    }
    // A show's menu that was open gives way.
    d.context_menu = std::move(menu);
    cx.notify();
    return true;
}

} // namespace desktop
