#pragma once

// Global preferences (the settings table) and per-show overrides (subscription_settings).

#include "base/error.hpp"
#include "core/store/store.hpp"
#include "sync/model.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace store {

using NextEpisodeMode = sync_model::NextEpisodeMode;

// What the next and previous media keys do.
enum class MediaKeyPolicy { Skip = 0, Queue = 1 };

struct AudioFilterSettings {
    bool level_speech = false;
    bool shorten_pauses = false;
    friend bool operator==(const AudioFilterSettings&, const AudioFilterSettings&) = default;
};

// A show's overrides; an absent field inherits the global setting.
struct SubscriptionSettings {
    std::optional<double> playback_speed;            // 0.5 to 3
    std::optional<std::uint32_t> skip_intro_seconds; // 0 to 600
    std::optional<std::uint32_t> skip_outro_seconds; // 0 to 600
    std::optional<NextEpisodeMode> next_episode_mode;
    std::optional<bool> pinned;
    std::optional<bool> sort_oldest_first;
    std::optional<bool> level_speech;
    std::optional<bool> shorten_pauses;
    std::optional<std::uint32_t> episode_limit; // 1 to 50
    friend bool operator==(const SubscriptionSettings&, const SubscriptionSettings&) = default;
};

inline constexpr double min_speed = 0.5;
inline constexpr double max_speed = 3.0;

Result<bool> read_bool_setting(Store& store, std::string_view key);
Result<void> write_bool_setting(Store& store, std::string_view key, bool value);
Result<double> playback_speed(Store& store);
Result<void> set_playback_speed(Store& store, double speed);
Result<NextEpisodeMode> next_episode_mode(Store& store);
Result<MediaKeyPolicy> media_key_policy(Store& store);
// A country of the public directory: trimmed, ASCII lower case, two letters a-z ("us").
Result<std::string> country_code(std::string_view text);
Result<std::string> directory_country(Store& store);
Result<void> set_directory_country(Store& store, std::string_view country);
Result<bool> live_search_enabled(Store& store);
Result<AudioFilterSettings> global_audio_filter_defaults(Store& store);
Result<AudioFilterSettings> effective_audio_filters(Store& store, std::string_view subscription_id);
// Turns pause shortening off globally and for every show; true when anything changed.
Result<bool> turn_off_pause_shortening(Store& store);

Result<SubscriptionSettings> subscription_settings(Store& store, std::string_view subscription_id);
// Saves the whole record and records each changed replicated field as an operation.
Result<void> set_subscription_settings(Store& store, std::string_view subscription_id,
                                       const SubscriptionSettings& settings);

} // namespace store
