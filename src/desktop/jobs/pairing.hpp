#pragma once

// One library pairing run: the device's libraries that are not signed in join the account that
// a signed-in one belongs to, through sibling sign-in codes, and are bound to their server
// libraries in the registry file. One PairingResult.

#include "base/channel.hpp"
#include "core/libraries/libraries.hpp"
#include "core/sync_client/device_token.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/jobs/spawn.hpp"

#include <filesystem>
#include <string>

namespace worker {

struct PairingJob {
    std::filesystem::path default_database; // where the registry file is found
    std::string server_address;             // the open library's stored server
    std::string device_name;
    sync_client::DeviceTokenStore* tokens = nullptr;
};

// After a successful walk the registry is loaded once more on this thread (moving folders of
// older layouts opens other libraries' databases) and each library's summary line is sent.
PairingResult pair_libraries(const PairingJob& job);
[[nodiscard]] Result<void> start_pairing(const Spawner& spawn, base::Sender<PairingResult> sender, PairingJob job);

} // namespace worker
