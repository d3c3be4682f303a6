/*
 * Saves single settings and mirrors them in the Desktop fields from which the settings rows mark
 * their selected choice. Each function writes to the store first and changes the field only after
 * a successful write. Both outcomes end in a notify, so that the new choice or the error gets
 * drawn.
 */
#include "desktop/settings/settings_persistence.hpp"

#include "desktop/frame/status_line.hpp"
#include "desktop/search/browse.hpp"

namespace desktop {

void set_default_speed(Desktop& d, double speed, DesktopCx& cx) {
    if (auto saved = store::set_playback_speed(d.store, speed); !saved)
        push_error(d, "Save default speed", saved.error());
    else
        d.default_speed = speed;
    cx.notify();
}

void set_charts_country(Desktop& d, const std::string& country, DesktopCx& cx) {
    if (auto saved = store::set_directory_country(d.store, country); !saved) {
        push_error(d, "Save charts country", saved.error());
    } else if (country != d.directory_country) {
        // Choosing the current country again still writes it, but keeps the loaded chart.
        d.directory_country = country;
        ++d.chart_generation; // an older chart still on its way is dropped by the poll
        d.chart_loading = false;
        d.browse.chart_entries.clear();
        d.browse.chart_error.reset();
        // In other views the old chart is only cleared, and no load starts from here.
        if (d.view == View::Browse) reload_chart(d, cx);
    }
    cx.notify();
}

void set_media_key_policy(Desktop& d, store::MediaKeyPolicy policy, DesktopCx& cx) {
    // Any policy other than Queue is stored as "skip".
    const char* text = policy == store::MediaKeyPolicy::Queue ? "queue" : "skip";
    // The first save inserts the row; later ones replace its value under the same key.
    auto saved = d.store.db().execute("INSERT INTO settings (key, value) VALUES ('media_key_policy', ?1)"
                                      " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                      text);
    if (!saved)
        push_error(d, "Save media key preference", saved.error());
    else
        d.media_key_policy = policy;
    cx.notify();
}

void set_next_episode_mode(Desktop& d, store::NextEpisodeMode mode, DesktopCx& cx) {
    const char* text = mode == store::NextEpisodeMode::SamePodcast ? "same_podcast" : "queue";
    auto saved = d.store.db().execute("INSERT INTO settings (key, value) VALUES ('next_episode_mode', ?1)"
                                      " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                      text);
    if (!saved)
        push_error(d, "Save playback preference", saved.error());
    else
        d.next_episode_mode = mode;
    cx.notify();
}

} // namespace desktop
