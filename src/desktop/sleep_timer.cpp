/*
 * Sends a sleep timer choice to the audio worker, or reports why it could not, and notifies the
 * context either way.
 */
#include "desktop/sleep_timer.hpp"

#include "desktop/status_line.hpp"

namespace desktop {

void set_sleep_timer(Desktop& d, std::optional<player::SleepTimer> timer, DesktopCx& cx) {
    // Playback commands replace the error shown rather than adding to it.
    auto fail = [&](Error error) { replace_error(d, "Playback", error); };
    // Tested first because the last branch dereferences the player. Only a timer in Minutes mode
    // has its length checked; switching off goes straight to the send.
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

} // namespace desktop
