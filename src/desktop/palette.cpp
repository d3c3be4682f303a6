#include "desktop/palette.hpp"

#include "player/sleep_timer.hpp"

namespace desktop {

std::vector<palette::PaletteItem> palette_items(const Desktop& d) {
    palette::PaletteSources src;
    src.query = d.palette_query;
    src.shows = d.subscriptions;
    src.titles = &d.palette_titles;
    src.hits = d.palette_hits;
    src.registry = &d.registry;
    src.speech_levelling = d.level_speech;
    src.handoff_offer = false; // filled in later: the other device's playback on offer
    src.episode_ready = d.audio.episode_id.has_value() && !d.audio.loading;
    src.has_chapters = false; // filled in later: the loaded episode's chapters
    if (d.audio.sleep_timer.tag != player::SleepTimerState::Tag::Off) src.sleep_timer = d.audio.sleep_timer.timer;
    return palette::palette_items(src);
}

// Filled in later: running the item.
void run_palette_item(Desktop& d, const palette::PaletteItem&, DesktopCx&) { d.palette_open = false; }

} // namespace desktop
