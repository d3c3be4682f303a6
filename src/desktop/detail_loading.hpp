#pragma once

// Loading episode details off the UI thread: the playing and (after it has been selected for a
// moment) the selected episode's chapters, transcripts while the Transcript tab is open, the
// answers, and the cap on cached transcripts.

#include "desktop/desktop.hpp"

namespace desktop {

// The detail steps of one poll; true when anything changed.
bool poll_details(Desktop& d, DesktopCx& cx);

} // namespace desktop
