#pragma once

// The client of the sync server: one JSON request per call with every failure classified
// (request), the network half of a sync pass (exchange), the pass itself and its bookkeeping,
// the sync status of a library, device enrolment and sign-in.
//
// The client follows no redirects: a bearer token must never travel to another host, so a 3xx
// answer is a server failure like any other unexpected status.

#include "base/error.hpp"
#include "base/json.hpp"
#include "core/store/store.hpp"
#include "core/sync_client/device_token.hpp"
#include "core/sync_client/outbox.hpp"
#include "sync/model.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sync_client {

// How a failure is classified. The names are stored in sync_last_error.
enum class SyncErrorKind : std::uint8_t {
    NotEnrolled,
    SignedOut,
    UpdateRequired,
    SequenceReuse,
    WrongDevice,
    PayloadTooLarge,
    Network,
    Server,
};
std::string_view kind_name(SyncErrorKind kind);

struct SyncError {
    std::string message;
    SyncErrorKind kind = SyncErrorKind::Server;
};

// Typed cause carried by errors made from a SyncError, so callers can branch on the kind.
struct SyncErrorCause {
    SyncErrorKind kind = SyncErrorKind::Server;
};

inline constexpr std::chrono::seconds request_timeout{30};
inline constexpr std::size_t max_reply_bytes = 4 * 1024 * 1024;

// One server: the base address (no trailing "/") and the per-request time-out.
class SyncClient {
public:
    explicit SyncClient(std::string base_address, std::chrono::milliseconds timeout = request_timeout)
        : base_(std::move(base_address)), timeout_(timeout) {}
    const std::string& base_address() const { return base_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    std::string base_;
    std::chrono::milliseconds timeout_;
};

// What the body of a 2xx reply held.
enum class ReplyBody : std::uint8_t { Json, Empty, NotJson, TooLarge };

struct Reply {
    json::Value value; // null unless the body was JSON
    ReplyBody body = ReplyBody::Json;
};

// "POST" posts `body` ("{}" without one); any other method is a GET. A 2xx reply gives its body
// as JSON, with what the body held; anything else gives a SyncError.
std::expected<Reply, SyncError> request_reply(const SyncClient& client, std::string_view method,
                                              std::string_view path, const std::optional<std::string>& token,
                                              const std::optional<json::Value>& body = std::nullopt);
// The same, for callers that look only for members: a body that is empty or not JSON reads as
// null.
std::expected<json::Value, SyncError> request(const SyncClient& client, std::string_view method,
                                              std::string_view path, const std::optional<std::string>& token,
                                              const std::optional<json::Value>& body = std::nullopt);

// The server address to use when the user has not chosen one: ORBELWICK_SYNC_SERVER, then
// ORBELWICK_ACCOUNT_URL, then a neutral placeholder.
std::string default_server_address();

// Trims, parses and checks an address: https anywhere, plain http on loopback only. Returns it
// without trailing slashes.
Result<std::string> validate_server_address(std::string_view text);

// ---- Exchange -----------------------------------------------------------------------------------

struct PreparedPass {
    std::string server_address;
    std::string token;
    std::vector<std::vector<sync_model::Op>> batches;
    std::uint64_t cursor = 0;
    bool needs_snapshot = false;
    std::chrono::milliseconds timeout = request_timeout;
};

struct PulledPage {
    std::vector<sync_model::Op> ops;
    std::uint64_t next = 0;
};

struct ExchangeOutcome {
    std::optional<sync_model::Snapshot> snapshot;
    std::string server_address;
    std::string token;
    std::chrono::milliseconds timeout = request_timeout;
    std::vector<std::uint64_t> acked;
    // The highest seq of the batches that reached the server.
    std::uint64_t highest_pushed = 0;
    std::vector<PulledPage> pages;
    std::optional<std::string> signed_out;
    std::optional<SyncError> error;
};

// A faulty server cannot keep one pass going for ever: pages that do not move the cursor, and
// snapshot fetches for one pull, are limited.
inline constexpr std::size_t max_stalled_pages = 3;
inline constexpr std::size_t max_snapshot_fetches = 3;
inline constexpr std::size_t max_pages_per_pass = 10000;

ExchangeOutcome exchange(PreparedPass pass);

// ---- Pass ---------------------------------------------------------------------------------------

struct SyncFailure {
    std::string message;
    std::optional<std::chrono::seconds> retry_after;
    SyncErrorKind kind = SyncErrorKind::Server;
};

struct SyncPassReport {
    std::vector<std::pair<std::string, std::string>> missing_shows;
    std::optional<SyncFailure> failure;
    std::uint64_t acked_removed = 0;
    std::uint64_t pulled = 0;
    std::uint64_t applied = 0;
    std::uint64_t waiting = 0;
    std::uint64_t skipped = 0;
    bool played_backfill_pending = false;
};

struct PassOptions {
    std::chrono::milliseconds timeout = request_timeout;
};

std::expected<PreparedPass, SyncFailure> prepare_pass(Store& store, DeviceTokenStore& tokens,
                                                      const std::filesystem::path& db_path);
SyncPassReport finish_pass(Store& store, ExchangeOutcome outcome, DeviceTokenStore& tokens,
                           const std::filesystem::path& db_path, SyncPassReport report);
Result<SyncFailure> record_failure(Store& store, const SyncError& error);
Result<void> record_success(Store& store);

struct SyncStatus {
    std::optional<std::string> device_id;
    std::optional<std::string> server_url;
    std::optional<std::string> library_id;
    std::optional<std::string> library_name;
    std::uint64_t cursor = 0;
    std::uint64_t pending = 0;
    bool has_token = false;
    std::optional<std::string> last_error;
};
Result<SyncStatus> status(Store& store, DeviceTokenStore& tokens, const std::filesystem::path& db_path);

// ---- Enrolment ----------------------------------------------------------------------------------

struct DeviceEnrolment {
    std::string device_id;
    std::string token;
    std::optional<std::string> library_id;
    std::optional<std::string> library_name;
};

Result<void> enroll_device(Store& store, std::string_view server_address, const DeviceEnrolment& enrolment,
                           DeviceTokenStore& tokens, const std::filesystem::path& db_path);
// Redeems a sign-in code (POST /v1/devices): the device identity the server gave, not yet stored.
Result<DeviceEnrolment> redeem_sign_in_code(std::string_view server_address, std::string_view code,
                                            std::string_view device_name);
// Redeems a sign-in code and enrols the library; returns the device id.
Result<std::string> sign_in(Store& store, std::string_view server_address, std::string_view code,
                            DeviceTokenStore& tokens, const std::filesystem::path& db_path,
                            std::string_view device_name);

// What the handoff client needs: the server, the token and the server library.
struct SyncConnection {
    SyncClient client;
    std::string token;
    std::optional<std::string> library_id;
};
using HandoffClient = SyncConnection;
// None when the library has no device token.
Result<std::optional<SyncConnection>> check_configured(Store& store, DeviceTokenStore& tokens,
                                                       const std::filesystem::path& db_path);

} // namespace sync_client

namespace outbox {
// One whole sync pass; every failure is inside the report and recorded in the library.
sync_client::SyncPassReport sync_pass(Store& store, sync_client::DeviceTokenStore& tokens,
                                      const std::filesystem::path& db_path,
                                      const sync_client::PassOptions& options = {});
// Whether played episodes above the backfill mark remain.
Result<bool> played_backfill_pending(Store& store);
} // namespace outbox
