/*
 * Builds the rows of the global settings and of the per-show panel as plain data: each choice has
 * an element id, a label, a selected mark and a callback that applies it. Rows are a snapshot, so
 * after a change they must be built again to show it. Global choices call a setter that saves and
 * then updates the Desktop, while show choices save a whole record of overrides. stepped_choice
 * works on the selected marks alone, which lets the keyboard run the same callbacks the choices
 * carry.
 */
#include "desktop/settings/settings_rows.hpp"

#include "desktop/frame/status_line.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/search/chart_countries.hpp"
#include "desktop/settings/settings_persistence.hpp"
#include "desktop/theme/theme_choice.hpp"
#include "desktop/theme/window_theme.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>

namespace desktop {

namespace {

// Shared by the global and the show rows. Element ids hold the index and not the speed, so
// reordering the table moves the ids to other speeds.
constexpr std::array<double, 6> speeds = {0.75, 1.0, 1.25, 1.5, 2.0, 2.5};
// In seconds. The 0 is an override of its own and differs from Default, which stores no value.
constexpr std::array<std::uint32_t, 5> skips = {0, 15, 30, 60, 120};

// The tolerance is far below the smallest gap in the table, 0.25, so at most one speed matches. A
// saved speed of 1.1 matches none and leaves the row without a selection.
bool near(double a, double b) { return std::fabs(a - b) < 0.001; }

SettingChoice choice(std::string id, std::string label, bool selected, std::function<void(Desktop&, DesktopCx&)> f) {
    return SettingChoice{std::move(id), std::move(label), setting_callback(std::move(f)), selected};
}

using Settings = store::SubscriptionSettings;
using SettingEdit = std::function<void(Settings&)>;

// What a show's choices start from: the show and the root view's copy of its overrides, or no
// copy when the root view could not read them.
struct ShowRecord {
    // Only borrowed while the rows are being built; the callbacks outlive this struct and
    // therefore copy the id and the record.
    const std::string& id;
    const Settings* settings;
    // The overrides the rows show as chosen: the copy, or none at all (every row on Default).
    const Settings& shown() const {
        // Static because the function returns a reference, which must stay valid after the call.
        static const Settings none;
        return settings ? *settings : none;
    }
};

// A choice of the show panel: saves the show's record with one field written. Without a copy of
// the record the choice cannot know the show's other overrides; it leaves them to the operation,
// which reads them from the library when the choice is made.
SettingChoice show_choice(std::string id, std::string label, bool selected, const ShowRecord& show, SettingEdit edit) {
    if (!show.settings) {
        return choice(std::move(id), std::move(label), selected,
                      [show_id = show.id, edit = std::move(edit)](Desktop& d, DesktopCx& cx) {
                          change_show_setting(d, show_id, edit, cx);
                      });
    }
    // The complete record is fixed at this point, with the other fields as they were when the rows
    // were built. Rows kept past a change would write those older values back, so they have to be
    // built from the current record.
    Settings record = *show.settings;
    edit(record);
    return choice(std::move(id), std::move(label), selected,
                  [show_id = show.id, record = std::move(record)](Desktop& d, DesktopCx& cx) { save_show_settings(d, show_id, record, cx); });
}

// Makes an edit that writes one field, named by a pointer to member, and leaves the others alone.
// An empty value removes the override, so the show follows the default again.
template <class T>
SettingEdit set_field(std::optional<T> Settings::*field, std::optional<T> value) {
    return [field, value](Settings& s) { s.*field = value; };
}

SettingsRow skip_row(std::string_view title, std::string_view key, const ShowRecord& show,
                     std::optional<std::uint32_t> Settings::*field) {
    SettingsRow row;
    row.title = title;
    const std::optional<std::uint32_t> current = show.shown().*field;
    // Default is selected only when the show has no value at all; a stored 0 selects "0s" instead.
    row.choices.push_back(
        show_choice(fmt::format("show-{}-default", key), "Default", !current, show, set_field(field, std::optional<std::uint32_t>())));
    // For the intro row, index 1 gives the id "show-intro-1" and the label "15s". A stored value
    // outside the table, such as 45, selects nothing, and the next step then starts from an end of
    // the row.
    for (std::size_t i = 0; i < skips.size(); ++i) {
        row.choices.push_back(show_choice(fmt::format("show-{}-{}", key, i), fmt::format("{}s", skips[i]),
                                          current && *current == skips[i], show, set_field(field, std::optional(skips[i]))));
    }
    return row;
}

SettingsRow toggle_row(std::string_view key, std::string_view title, std::optional<bool> global, const ShowRecord& show,
                       std::optional<bool> Settings::*field) {
    SettingsRow row;
    row.title = title;
    const std::optional<bool> current = show.shown().*field;
    // Names the global value where the caller passes one, so the user sees what Default amounts
    // to. Without one the label is plain "Default".
    const std::string default_label = !global ? std::string("Default") : *global ? "Default (On)" : "Default (Off)";
    const std::array<std::pair<std::string, std::optional<bool>>, 3> values = {
        std::pair{default_label, std::optional<bool>()}, std::pair{std::string("On"), std::optional(true)},
        std::pair{std::string("Off"), std::optional(false)}};
    // Comparing the optionals directly also covers the unset case: empty equals empty, so Default
    // is selected when the show has no override.
    for (std::size_t i = 0; i < values.size(); ++i) {
        row.choices.push_back(show_choice(fmt::format("show-{}-{}", key, i), values[i].first, current == values[i].second,
                                          show, set_field(field, values[i].second)));
    }
    return row;
}

// The order of the rows matters, since the panel's focus index counts through them.
std::vector<SettingsRow> show_rows(const ShowRecord& show, bool global_level_speech) {
    const Settings& settings = show.shown();
    std::vector<SettingsRow> rows;
    rows.reserve(show_settings_row_count);

    SettingsRow speed;
    speed.title = "Speed";
    speed.choices.push_back(show_choice("show-speed-default", "Default", !settings.playback_speed, show,
                                        set_field(&Settings::playback_speed, std::optional<double>())));
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        speed.choices.push_back(show_choice(fmt::format("show-speed-{}", i), speed_choice_label(speeds[i]),
                                            settings.playback_speed && near(*settings.playback_speed, speeds[i]), show,
                                            set_field(&Settings::playback_speed, std::optional(speeds[i]))));
    }
    rows.push_back(std::move(speed));
    rows.push_back(skip_row("Skip intro", "intro", show, &Settings::skip_intro_seconds));
    rows.push_back(skip_row("Skip outro", "outro", show, &Settings::skip_outro_seconds));

    SettingsRow next;
    next.title = "Next episode";
    using store::NextEpisodeMode;
    const std::array<std::pair<const char*, std::optional<NextEpisodeMode>>, 3> modes = {
        std::pair{"Default", std::optional<NextEpisodeMode>()}, std::pair{"Queue", std::optional(NextEpisodeMode::Queue)},
        std::pair{"Same podcast", std::optional(NextEpisodeMode::SamePodcast)}};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        next.choices.push_back(show_choice(fmt::format("show-next-{}", i), modes[i].first,
                                           settings.next_episode_mode == modes[i].second, show,
                                           set_field(&Settings::next_episode_mode, modes[i].second)));
    }
    rows.push_back(std::move(next));

    // Pin and Oldest first are given no global value to name, unlike Level speech volume below.
    rows.push_back(toggle_row("pin", "Pin", std::nullopt, show, &Settings::pinned));
    rows.push_back(toggle_row("oldest", "Oldest first", std::nullopt, show, &Settings::sort_oldest_first));
    rows.push_back(toggle_row("level-speech", "Level speech volume", global_level_speech, show, &Settings::level_speech));
    return rows;
}

} // namespace

// Held by shared pointer, so copying a choice copies no captured state, and an action taken out of
// a row stays alive after the rows are destroyed, as run_step needs.
SettingCallback setting_callback(std::function<void(Desktop&, DesktopCx&)> f) {
    return std::make_shared<const std::function<void(Desktop&, DesktopCx&)>>(std::move(f));
}

// Prints the number without padding, so 1.25 becomes "1.25×" and 2.5 becomes "2.5×".
std::string speed_choice_label(double speed) { return fmt::format("{}×", speed); }

// The label is part of the id, as in "global-level-speech-On". The setter is a plain function
// pointer, so it can be captured by value with nothing to keep alive.
std::vector<SettingChoice> on_off_choices(std::string_view prefix, bool current, void (*setter)(Desktop&, bool, DesktopCx&)) {
    std::vector<SettingChoice> out;
    // On comes first, so a step to the right turns the setting off and a step to the left turns it
    // on.
    for (const bool value : {true, false}) {
        const char* label = value ? "On" : "Off";
        out.push_back(choice(fmt::format("{}-{}", prefix, label), label, current == value,
                             [setter, value](Desktop& d, DesktopCx& cx) { setter(d, value, cx); }));
    }
    return out;
}

// A row's index here is its focus position in the modal, and the number of rows is where the Sync
// section begins. Inserting a row therefore shifts every later position.
std::vector<SettingsRow> global_settings_rows(const Desktop& d) {
    std::vector<SettingsRow> rows;
    rows.reserve(7);

    SettingsRow themes{{}, "System follows your computer's light or dark appearance.", "Theme"};
    for (const theme::ThemeChoice option : theme::THEME_CATALOG) {
        const theme::ThemeOption o = theme::theme_options(option, d.theme_choice);
        // The lambda takes its own copy of the option and receives the Desktop when called, so
        // nothing refers back to the one used for building.
        themes.choices.push_back(choice(o.element_id, o.display_name, o.selected,
                                        [option](Desktop& desk, DesktopCx& cx) { set_theme(desk, option, cx); }));
    }
    rows.push_back(std::move(themes));

    SettingsRow speed{{}, std::nullopt, "Default speed"};
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        const double value = speeds[i];
        speed.choices.push_back(choice(fmt::format("global-speed-{}", i), speed_choice_label(value),
                                       near(d.default_speed, value),
                                       [value](Desktop& desk, DesktopCx& cx) { set_default_speed(desk, value, cx); }));
    }
    rows.push_back(std::move(speed));

    using store::NextEpisodeMode;
    SettingsRow next{{}, std::nullopt, "When episode ends"};
    int i = 0;
    for (auto [mode, label] : {std::pair{NextEpisodeMode::Queue, "Play next in queue"},
                               std::pair{NextEpisodeMode::SamePodcast, "Play next from this podcast"}}) {
        next.choices.push_back(choice(fmt::format("global-next-{}", i++), label, d.next_episode_mode == mode,
                                      [mode](Desktop& desk, DesktopCx& cx) { set_next_episode_mode(desk, mode, cx); }));
    }
    rows.push_back(std::move(next));

    using store::MediaKeyPolicy;
    // The note under this row comes from the Desktop's current media controls status instead of a
    // fixed text.
    SettingsRow keys{{}, d.media_controls_status, "Media keys"};
    // Numbering starts again for this row; its ids have a prefix of their own, so they cannot
    // clash with those above.
    i = 0;
    for (auto [policy, label] :
         {std::pair{MediaKeyPolicy::Skip, "Skip ±30s / 15s"}, std::pair{MediaKeyPolicy::Queue, "Next / previous in queue"}}) {
        keys.choices.push_back(choice(fmt::format("global-media-keys-{}", i++), label, d.media_key_policy == policy,
                                      [policy](Desktop& desk, DesktopCx& cx) { set_media_key_policy(desk, policy, cx); }));
    }
    rows.push_back(std::move(keys));

    rows.push_back(SettingsRow{on_off_choices("global-level-speech", d.level_speech, set_level_speech),
                               "Raises quiet voices and holds back loud peaks. Shows can override this.",
                               "Level speech volume"});

    SettingsRow country{{}, std::nullopt, "Charts country"};
    for (const ChartCountry& c : CHART_COUNTRIES) {
        // An owned string, because the callback keeps the code after this loop has ended.
        const std::string code(c.code);
        country.choices.push_back(choice(fmt::format("global-country-{}", code), std::string(c.name),
                                         d.directory_country == code,
                                         [code](Desktop& desk, DesktopCx& cx) { set_charts_country(desk, code, cx); }));
    }
    rows.push_back(std::move(country));

    rows.push_back(SettingsRow{on_off_choices("global-live-search", d.live_search_enabled, set_live_search_enabled),
                               "Sends what you type to the podcast directory as you type.", "Search as you type"});
    return rows;
}

std::vector<SettingsRow> show_settings_rows(const std::string& show_id, const store::SubscriptionSettings& settings,
                                            bool global_level_speech) {
    // The address is used only during this call, as each choice copies the record it will save.
    return show_rows(ShowRecord{show_id, &settings}, global_level_speech);
}

// For a show whose overrides could not be read: every row stands on Default, and a choice passes
// only its edit on to change_show_setting, so no unread override is overwritten from here.
std::vector<SettingsRow> show_settings_rows_unread(const std::string& show_id, bool global_level_speech) {
    return show_rows(ShowRecord{show_id, nullptr}, global_level_speech);
}

// Returns the index to move to, or nothing when there is no move to make. With seven choices and
// the last selected, right gives min(7, 6) = 6, the same index, so the result is empty; left gives
// 5.
std::optional<std::size_t> stepped_choice(const std::vector<SettingChoice>& choices, bool right) {
    if (choices.empty()) return std::nullopt;
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].selected) {
            selected = i;
            break;
        }
    }
    // Without a selection a step enters the row from the side it comes from: right takes the first
    // choice, left the last.
    if (!selected) return right ? 0 : choices.size() - 1;
    const std::size_t target = right ? std::min(*selected + 1, choices.size() - 1) : (*selected == 0 ? 0 : *selected - 1);
    if (target == *selected) return std::nullopt;
    return target;
}

// A code that is not in the table, or not two characters long, is returned unchanged, so there is
// still something to show.
std::string chart_country_display(std::string_view code) {
    if (code.size() == 2) {
        for (const ChartCountry& c : CHART_COUNTRIES) {
            if (c.code == code) return std::string(c.name);
        }
    }
    return std::string(code);
}

void set_level_speech(Desktop& d, bool on, DesktopCx& cx) {
    if (auto saved = store::write_bool_setting(d.store, "level_speech", on); !saved) {
        push_error(d, "Save speech levelling", saved.error());
        cx.notify();
        return;
    }
    // Reached only after the write succeeded, so the field and the notice never announce a value
    // that was not saved.
    d.level_speech = on;
    set_notice(d, on ? "Level speech volume on." : "Level speech volume off.");
    // Without a player there is nobody to tell. If the command cannot be sent, the error is
    // reported, but the setting stays saved and switched on or off as chosen.
    if (d.player && !d.player->commands.send(player::PlayerCommand::of(player::PlayerCommand::Kind::ReloadAudioSettings)))
        push_error(d, "Apply audio settings", player::worker_unavailable({}));
    cx.notify();
}

void set_live_search_enabled(Desktop& d, bool on, DesktopCx& cx) {
    if (auto saved = store::write_bool_setting(d.store, "live_search_enabled", on); !saved) {
        push_error(d, "Save search preference", saved.error());
        cx.notify();
        return;
    }
    d.live_search_enabled = on;
    // Only turning the setting off moves the generation on, so that anything stamped with the
    // earlier number no longer matches.
    if (!on) ++d.directory_generation;
    cx.notify();
}

} // namespace desktop
