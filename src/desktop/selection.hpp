#pragma once

// The visible episode list and the selections of the lists, held by id and repaired after every
// rebuild.

#include "desktop/desktop.hpp"

namespace desktop {

// Recomputes episode_list for the view, the open show, the show page's filter and the search,
// and keeps selected_episode when it is still listed.
void rebuild_episode_list(Desktop& d);

} // namespace desktop
