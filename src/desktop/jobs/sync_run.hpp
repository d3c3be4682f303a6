#pragma once

// One sync run: every signed-in library of the registry in turn gets a sync pass on its own
// connection; the shows that arrived by sync in the libraries not in view are fetched and
// stored here (the window refreshes those of the open library itself). At the end the
// player's gate is armed and one SyncResult is sent.

#include "base/channel.hpp"
#include "core/sync_client/device_token.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/jobs/spawn.hpp"
#include "player/sync_gate.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace worker {

struct SyncTarget {
    std::filesystem::path path;
    bool is_open = false; // the library in view
};

struct SyncJob {
    std::vector<SyncTarget> targets; // registry order
    std::shared_ptr<player::SyncGate> gate;
    sync_client::DeviceTokenStore* tokens = nullptr; // outlives every run
};

// The run's report: the open library's pass (empty when it has no token or could not be read).
SyncResult run_sync(const SyncJob& job);
void sync_thread(const base::Sender<SyncResult>& sender, const SyncJob& job);
// A run that cannot start still arms the gate and answers with the failure, so the window's
// running flag is cleared.
[[nodiscard]] Result<void> start_sync_run(const Spawner& spawn, base::Sender<SyncResult> sender, SyncJob job);

struct SignInJob {
    std::filesystem::path database_path;
    std::string server_address; // checked and normalised
    std::string code;           // trimmed, not empty
    std::filesystem::path sync_database_path;
    std::string device_name;
    sync_client::DeviceTokenStore* tokens = nullptr;
};

// Redeems the sign-in code on the library's own connection; one ConnectResult.
ConnectResult sign_in_with_code(const SignInJob& job);
[[nodiscard]] Result<void> start_sign_in(const Spawner& spawn, base::Sender<ConnectResult> sender, SignInJob job);

} // namespace worker
