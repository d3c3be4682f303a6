#pragma once

// Loading episode details off the UI thread: the playing and (after it has been selected for a
// moment) the selected episode's chapters, transcripts while the Transcript tab is open, the
// answers, and the cap on cached transcripts.

#include "desktop/desktop.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// How long a selection stays before its details load, and the transcripts kept besides the
// selected, the playing and the loading ones.
inline constexpr std::chrono::milliseconds detail_dwell_time{400};
inline constexpr std::size_t transcript_cache_limit = 6;

// The detail steps of one poll; true when anything changed.
bool poll_details(Desktop& d, DesktopCx& cx);
// Start the episode's chapter or transcript loader, unless its entry exists (loading or loaded).
void load_episode_detail(Desktop& d, std::string_view episode_id);
void load_transcript(Desktop& d, std::string_view episode_id);
// The transcripts that may go, in the map's order: not the selected or the playing episode's,
// none that is loading.
std::vector<std::string> detail_cache_evictions(const std::optional<std::string>& selected,
                                                const std::optional<std::string>& playing,
                                                const std::unordered_map<std::string, TranscriptEntry>& transcripts);

} // namespace desktop
