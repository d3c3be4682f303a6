#pragma once

// What the account threads send back: the connect threads (browser sign-in, pasted
// credentials, sign-in code), a sync run, and a library pairing run. Each sends exactly one.

#include "base/error.hpp"
#include "core/sync_client/sync_client.hpp"

#include <optional>

namespace worker {

// Connected, or failed with the whole error.
struct ConnectResult {
    std::optional<Error> failure;
    bool connected() const { return !failure; }
};

// The open library's pass report; an empty report when that library has no device token or
// could not be opened.
using SyncResult = sync_client::SyncPassReport;

// Success, or the whole error.
struct PairingResult {
    std::optional<Error> error;
};

} // namespace worker
