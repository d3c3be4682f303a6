#pragma once

// What the account threads send back: the connect threads (browser sign-in, pasted
// credentials, sign-in code), a sync run, a library pairing run, the summary lines of the
// libraries and a write of the window's registry changes. Each sends exactly one.

#include "base/error.hpp"
#include "core/libraries/registry_writes.hpp"
#include "core/sync_client/sync_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace worker {

// Which way of joining an account a connect thread served.
enum class ConnectSource : std::uint8_t {
    SignInCode, // the advanced form's sign-in code
    Pasted,     // the pasted device id and token
    Browser,    // the loopback listener of a browser sign-in
};

// Connected, or failed with the whole error. A browser sign-in's result names its attempt, so
// that the answer of a listener the user has left behind cannot end a later attempt; the
// sign-in code and paste threads are the ones that hold connect_pending.
struct ConnectResult {
    std::optional<Error> failure;
    ConnectSource source = ConnectSource::SignInCode;
    std::uint64_t attempt = 0; // Browser: BrowserSignIn::attempt
    bool connected() const { return !failure; }
};

// The open library's pass report; an empty report when that library has no device token or
// could not be opened.
using SyncResult = sync_client::SyncPassReport;

// Success, or the whole error. A successful run also sends each library's sync summary line
// (library id, line), read on its own thread once the registry is loaded afresh there, so that
// the window only takes them up.
struct PairingResult {
    std::optional<Error> error;
    std::vector<std::pair<std::string, std::string>> summaries;
};

// Each library's sync summary line (library id, line), in the order of the registry the job was
// given; no lines when the job could not run.
struct LibrarySummaryResult {
    std::vector<std::pair<std::string, std::string>> summaries;
};

// The window's registry changes written up to a number, and those that failed.
using RegistryWriteResult = libraries::RegistryWritten;

} // namespace worker
