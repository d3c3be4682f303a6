#pragma once

// Records that travel with the sync fields of the root view: the last failed sync run and the
// pending browser sign-in.

#include "core/sync_client/sync_client.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace desktop {

// The failure of the last sync run: message text, optional retry delay and its kind.
using SyncFailure = sync_client::SyncFailure;

// A browser sign-in waiting for its answer on the loopback listener.
struct BrowserSignIn {
    std::string browser_url;                  // the whole address opened in the browser
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

} // namespace desktop
