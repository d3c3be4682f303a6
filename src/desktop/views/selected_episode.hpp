#pragma once

// The top of the episode detail pane: the selected episode's artwork, title, show, facts (date,
// length, download size), listening progress, its actions (play, queue, save, played, current,
// download) and the progress or failure of its download.

#include "desktop/playback/episode_progress.hpp"
#include "desktop/views/render_cx.hpp"

namespace desktop::views {

// `compact` stacks the artwork above the information when the pane is narrow.
ui::Element render_selected_episode(const Desktop& d, const store::EpisodeRow& row, bool compact, const RenderCx& rc);

// The first ten bytes of an RFC 3339 date ("2024-03-01"), when they end on a character boundary;
// the rule the episode rows use.
using episode_list::date_text;

} // namespace desktop::views
