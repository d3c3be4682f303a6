#pragma once

// Records that travel with the sync fields of the root view: the last failed sync run and the
// pending browser sign-in.

#include "core/sync_client/sync_client.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace desktop {

// The failure of the last sync run: message text, optional retry delay and its kind.
using SyncFailure = sync_client::SyncFailure;

// A browser sign-in waiting for its answer on the loopback listener. Dropping it, however that
// happens, tells its listener to stop: a listener nobody waits for must not keep the port.
struct BrowserSignIn {
    std::string browser_url;                  // the whole address opened in the browser
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t attempt = 0;                // numbers the sign-ins of this run; its listener's results carry it

    BrowserSignIn() = default;
    BrowserSignIn(BrowserSignIn&&) noexcept = default;
    BrowserSignIn& operator=(BrowserSignIn&& other) noexcept {
        if (this != &other) {
            stop();
            browser_url = std::move(other.browser_url);
            started = other.started;
            cancel = std::move(other.cancel);
            attempt = other.attempt;
        }
        return *this;
    }
    BrowserSignIn(const BrowserSignIn&) = delete;
    BrowserSignIn& operator=(const BrowserSignIn&) = delete;
    ~BrowserSignIn() { stop(); }

    void stop() {
        if (cancel) cancel->store(true);
    }
};

} // namespace desktop
