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

// After a worker stored fetched feeds (and applied the synced state to their rows): re-reads
// only what that can change, in reload_library's order: the kept lists (the rows the commits
// changed), the subscriptions, the queue's ids, the saved ids, the counts, the sync status, the
// open show's settings and the in-progress list; the shows' refresh failure notices are gone
// with their successful stores. The global settings and the downloads are left as they are.
// Then the visible list is rebuilt.
Result<void> take_up_stored_feeds(Desktop& d, const std::vector<std::string>& subscription_ids);

} // namespace desktop
