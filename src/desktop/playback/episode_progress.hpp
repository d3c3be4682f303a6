#pragma once

// How far the user has got through an episode, as the lists and the detail pane show it.

#include "core/store/episodes.hpp"

#include <optional>
#include <string>
#include <variant>

namespace episode_list {

struct Played {};
struct NotStarted {};
struct InProgress {
    std::string label;              // "12 min left", or "At 3:05" without a known duration
    std::optional<float> fraction;  // 0..1, with a known duration
};
using Progress = std::variant<Played, NotStarted, InProgress>;

Progress progress_label(const store::EpisodeRow& row);

// The year-month-day part of an RFC 3339 date ("2024-03-01"): its first 10 bytes, when it has
// that many and they end on a character boundary.
std::optional<std::string> date_text(const std::optional<std::string>& published_at);

} // namespace episode_list
