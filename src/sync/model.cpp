/*
 * Translates between the model's enum values or variant indexes and their text names. The index of
 * a ShowSetting or OpKind alternative selects its name by position, so table order must follow
 * declaration order. Lookups by number give an empty view past the table's end, and lookups by
 * text give nullopt for an unknown name.
 */
#include "sync/model.hpp"

#include <array>

namespace sync_model {

namespace {

// Both lookups below use this one table: Follow is 4, so "follow" must stay at index 4.
constexpr std::array<std::string_view, show_setting_field_count> field_names = {
    "playback_speed", "skip_intro_seconds", "skip_outro_seconds", "next_episode_mode",
    "follow",         "pinned",             "sort_oldest_first",  "episode_limit",
};

// The variant fixes the size, but a forgotten name still compiles and leaves an empty view at the
// end.
constexpr std::array<std::string_view, std::variant_size_v<OpKind::Variant>> kind_names = {
    "subscribe",   "unsubscribe", "set_show_setting", "set_setting", "set_saved",   "set_current",
    "set_played",  "checkpoint",  "queue_add",        "queue_move",  "queue_remove",
};

} // namespace

std::string_view show_setting_field_name(ShowSettingField field) {
    auto index = static_cast<std::size_t>(field);
    return index < field_names.size() ? field_names[index] : std::string_view{};
}

std::optional<ShowSettingField> show_setting_field_from_name(std::string_view name) {
    for (std::size_t i = 0; i < field_names.size(); ++i) {
        if (field_names[i] == name) return static_cast<ShowSettingField>(i);
    }
    return std::nullopt;
}

std::string_view next_episode_mode_name(NextEpisodeMode mode) {
    return mode == NextEpisodeMode::SamePodcast ? "same_podcast" : "queue";
}

std::optional<NextEpisodeMode> next_episode_mode_from_name(std::string_view name) {
    if (name == "queue") return NextEpisodeMode::Queue;
    if (name == "same_podcast") return NextEpisodeMode::SamePodcast;
    return std::nullopt;
}

bool ShowSetting::has_value() const {
    // Tests presence, not truth: a Follow holding false still has a value.
    return std::visit([](const auto& s) { return s.value.has_value(); }, setting);
}

std::string_view op_kind_type_name(std::size_t index) {
    return index < kind_names.size() ? kind_names[index] : std::string_view{};
}

std::string_view OpKind::type_name() const { return op_kind_type_name(kind.index()); }

} // namespace sync_model
