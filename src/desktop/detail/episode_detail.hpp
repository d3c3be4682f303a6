#pragma once

// The episode detail pane's state as the root view works it: which tabs an episode has, the show
// notes it shows, choosing and cycling the tab, stepping through the chapters of the playing
// episode, and the links of its content. The loaders and the poll's part are detail_loading.hpp;
// playing from a chosen moment is play_from_position (playback.hpp).

#include "desktop/desktop.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace detail_media {

// The episode's loaded chapters; empty while loading, after a failure, or before any load.
const std::vector<chapters::Chapter>& chapters_for(const desktop::DetailCache& cache, std::string_view episode_id);
// Notes, then Chapters when chapters_for is not empty, then Transcript when the episode has a
// transcript link.
std::vector<desktop::DetailTab> available_tabs(const desktop::DetailCache& cache, std::string_view episode_id);
// The chosen tab when the episode has it, else Notes.
desktop::DetailTab effective_tab(const desktop::DetailCache& cache, desktop::DetailTab chosen,
                                 std::string_view episode_id);
std::string_view tab_name(desktop::DetailTab tab);

} // namespace detail_media

namespace desktop {

// The episode the detail pane shows: the selected one, unless search results fill the central
// pane; none when it is not in the library in view.
const store::EpisodeRow* detail_episode(const Desktop& d);
// Before a frame: reads and prepares the show notes of the episode the pane shows when they
// have not been read since the selection, its duration or the library last changed. One
// indexed read; the notes are parsed only when their text differs from what was prepared. Notes
// too long to parse in a frame are parsed on a worker; the pane shows their start until it answers
// (poll_details).
void prepare_detail_notes(Desktop& d);

// Chooses the tab, returns the pane to its top and, for the transcript of an episode that has a
// link, starts its loader.
void select_detail_tab(Desktop& d, DetailTab tab, DesktopCx& cx);
// The tab after the effective one among the selected episode's tabs, wrapping.
void cycle_detail_tab(Desktop& d, DesktopCx& cx);
// Seeks the playing episode to the next chapter, or to the start of the current one (more than
// 3 s into it) or of the one before.
void step_chapter(Desktop& d, bool forward, DesktopCx& cx);

// Hands an address from an episode's content (a link of the notes, a chapter's link) to the
// root view's opener, which opens it in the browser or, with ORBELWICK_OPEN_URL_LOG set, writes
// it to that file. Only http, https and mailto addresses go anywhere: a feed must not make the
// desktop start file: or custom-scheme handlers.
void open_content_link(Desktop& d, std::string_view address);

} // namespace desktop
