#pragma once

// The settings as rows of choice buttons: the seven rows of the global settings modal and the
// seven of a show's settings panel. A row is a value built afresh from the root view whenever it
// is drawn or a settings key needs it; each choice carries the action that applies it, shared by
// its button's click and the arrow-key step, so a setting has one way from input to effect.

#include "core/store/settings.hpp"
#include "desktop/desktop.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// What choosing a choice does. Copies share the callable.
using SettingCallback = std::shared_ptr<const std::function<void(Desktop&, DesktopCx&)>>;
SettingCallback setting_callback(std::function<void(Desktop&, DesktopCx&)> f);

struct SettingChoice {
    std::string id;    // the button's element id, unique in the window
    std::string label;
    SettingCallback on_select;
    bool selected = false;
};

struct SettingsRow {
    std::vector<SettingChoice> choices; // left to right
    std::optional<std::string> description;
    std::string_view title;
};

// "On" (true), then "Off" (false), with the ids "{prefix}-On" and "{prefix}-Off"; the one equal
// to `current` selected; each calls the setter with its value.
std::vector<SettingChoice> on_off_choices(std::string_view prefix, bool current,
                                          void (*setter)(Desktop&, bool, DesktopCx&));

// Theme, Default speed, When episode ends, Media keys, Level speech volume, Charts country and
// Search as you type, always seven, in this order.
std::vector<SettingsRow> global_settings_rows(const Desktop& d);

// A show's overrides: Speed, Skip intro, Skip outro, Next episode, Pin, Oldest first and Level
// speech volume, each with "Default" first. Every choice saves the whole record with its one
// field changed, so the show's other overrides travel unchanged.
std::vector<SettingsRow> show_settings_rows(const std::string& show_id, const store::SubscriptionSettings& settings,
                                            bool global_level_speech);
// The same rows for a show whose overrides the root view could not read: every row reads
// Default, and a choice reads the stored record when it is made and changes its one field there.
std::vector<SettingsRow> show_settings_rows_unread(const std::string& show_id, bool global_level_speech);
inline constexpr std::size_t show_settings_row_count = 7;

// "{}×" in the shortest decimal form ("0.75×", "1×").
std::string speed_choice_label(double speed);

// The choice one step right or left of the first selected one, stopping at the ends; with none
// selected right takes the first and left the last. None when nothing would change.
std::optional<std::size_t> stepped_choice(const std::vector<SettingChoice>& choices, bool right);

// The country's name when the code is one of the chart countries, else the code as given.
std::string chart_country_display(std::string_view code);

// The global speech levelling: saved, said on the status line, applied by the audio worker.
void set_level_speech(Desktop& d, bool on, DesktopCx& cx);
// Search as you type; turning it off also drops a search that waits for its delay.
void set_live_search_enabled(Desktop& d, bool on, DesktopCx& cx);

} // namespace desktop
