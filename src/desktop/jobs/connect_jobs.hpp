#pragma once

// The threads that join this device to a sync account, each ending in one ConnectResult: the
// loopback listener of a browser sign-in (which after a success keeps its port for a while on
// a thread of its own, answering repeats with already_used) and the pasted-credentials thread.
// Both finish with finish_connection. The sign-in code thread is in jobs/sync_run.hpp.

#include "base/channel.hpp"
#include "base/file_io.hpp"
#include "core/sync_client/device_token.hpp"
#include "desktop/jobs/account_results.hpp"
#include "desktop/jobs/spawn.hpp"
#include "desktop/sync/account.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace worker {

// Enrols the library with the pasted or returned credentials: checks the server address, asks
// the account for its default library with the token, stores the identity and the device
// token, and checks that the token is there. Nothing is written before the account has
// accepted the token.
Result<void> finish_connection(std::string_view server_address, const account::DeviceCredentials& credentials,
                               const std::filesystem::path& database_path, std::string_view device_name,
                               sync_client::DeviceTokenStore& tokens);

struct PastedTokenJob {
    account::DeviceCredentials credentials; // checked
    std::string server_address;             // as configured, unchecked
    std::filesystem::path database_path;
    std::string device_name;
    sync_client::DeviceTokenStore* tokens = nullptr;
};
ConnectResult connect_pasted_token(const PastedTokenJob& job);
[[nodiscard]] Result<void> start_pasted_token(const Spawner& spawn, base::Sender<ConnectResult> sender,
                                              PastedTokenJob job);

// A TCP listener on 127.0.0.1 with a port the system chose.
struct LoopbackListener {
    base::file_io::Fd fd;
    std::uint16_t port = 0;
};
// Errors under "listen on 127.0.0.1".
Result<LoopbackListener> listen_on_loopback();

// How long the parts of a browser sign-in may take.
struct CallbackLimits {
    std::chrono::milliseconds wait{std::chrono::minutes(10)};     // for the browser to come back
    std::chrono::milliseconds late_window{std::chrono::seconds(30)}; // the port stays after a success
    std::chrono::milliseconds connection{std::chrono::seconds(5)};   // one connection, whole
    std::chrono::milliseconds idle_step{50};                        // between looks at an idle listener
};

struct CallbackListenerJob {
    std::string state;
    account::ReplyContext reply;
    std::filesystem::path database_path;
    std::string server_address;
    std::string device_name;
    sync_client::DeviceTokenStore* tokens = nullptr;
    std::shared_ptr<LoopbackListener> listener;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint64_t attempt = 0;
    CallbackLimits limits;
};

// The texts of a wait that ended without credentials.
inline constexpr std::string_view browser_timed_out = "No answer from the browser within 10 minutes.";
inline constexpr std::string_view browser_cancelled = "Cancelled.";

// Serves callback connections one at a time until credentials arrive (then completes the
// connection), the sign-in is cancelled or the wait runs out. The one result of the sign-in.
ConnectResult callback_listener(CallbackListenerJob job);
[[nodiscard]] Result<void> start_callback_listener(const Spawner& spawn, base::Sender<ConnectResult> sender,
                                                   CallbackListenerJob job);

// Answers every callback on the listener with already_used until `window` has passed, then
// closes it. Runs where it is called.
void late_callbacks(LoopbackListener listener, account::ReplyContext reply, CallbackLimits limits);

// One accepted connection, read and answered within `limit` (or until `cancel` is set): the
// credentials of an accepted callback, else none. Only loopback peers are read at all.
std::optional<account::DeviceCredentials> serve_callback(int connection, std::string_view expected_state,
                                                         const account::ReplyContext& reply, bool late,
                                                         std::chrono::milliseconds limit,
                                                         const std::atomic<bool>* cancel = nullptr);

} // namespace worker
