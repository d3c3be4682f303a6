#pragma once

// Reading the open library into the root view again: after every write of the desktop, after a
// stored feed refresh, a sync pass, a sign-in or a pairing. Callers show a failure with their
// own label ("Load library: ", "Refresh downloads: ", ...).

#include "base/error.hpp"
#include "desktop/desktop.hpp"

namespace desktop {

// Re-reads, in this order: the subscriptions (sidebar order), all episodes, the queue's ids, the
// saved ids, the counts, the global settings, the sync status, the download records with the
// sizes of ready files, the refresh failure notices, the open show's settings (closing the show
// page when the show is gone) and the in-progress list; then rebuilds the visible list. Stops at
// the first failing read, leaving what it had replaced so far replaced and the rest as it was.
// What no commit changed since the last complete reload is kept rather than read again (the
// subscriptions' rows, with their counts and order taken anew from the lists; the downloads;
// the failure notices): after an edit, a reload reads the tables the edit wrote.
Result<void> reload_library(Desktop& d);

} // namespace desktop
