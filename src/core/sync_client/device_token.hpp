#pragma once

// The device token of a library: the bearer secret of its sync identity, kept in a file beside
// the database ("<database file name>.sync-token"), never in the database itself. The token
// appears in no log line, message or error text.

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sync_client {

class DeviceTokenStore {
public:
    virtual ~DeviceTokenStore() = default;
    // The trimmed token; none when the file is missing or blank. A file that holds something
    // else but cannot be turned into a token (unreadable, sealed under a key the key store does
    // not give now) is an error and stays as it is: only a missing token signs a library out.
    virtual Result<std::optional<std::string>> load_device_token(const std::filesystem::path& db_path) = 0;
    virtual Result<void> install_device_token(const std::filesystem::path& db_path, std::string_view token) = 0;
    // A missing file counts as deleted.
    virtual Result<void> delete_device_token(const std::filesystem::path& db_path) = 0;
    virtual bool has_device_token(const std::filesystem::path& db_path);
};

// The file store. Where a per-user key can be kept in the desktop's secret service, the file holds
// the token encrypted under it; elsewhere (a headless machine) the plain token, readable by its
// owner only. Both forms are read.
class FileTokenStore final : public DeviceTokenStore {
public:
    // Gives the per-user key (made when asked to and missing); none when the key store holds no
    // key; an error when no key store answers.
    using KeySource = std::function<Result<std::optional<std::array<std::uint8_t, 32>>>(bool create_when_missing)>;
    FileTokenStore(); // the desktop's Secret Service
    explicit FileTokenStore(KeySource keys) : keys_(std::move(keys)) {}

    Result<std::optional<std::string>> load_device_token(const std::filesystem::path& db_path) override;
    Result<void> install_device_token(const std::filesystem::path& db_path, std::string_view token) override;
    Result<void> delete_device_token(const std::filesystem::path& db_path) override;

private:
    KeySource keys_;
};

std::filesystem::path token_file_path(const std::filesystem::path& db_path);

// The shared store of the program.
DeviceTokenStore& file_token_store();

// The shared store's operations by database path.
Result<std::optional<std::string>> load_device_token(const std::filesystem::path& db_path);
Result<void> install_device_token(const std::filesystem::path& db_path, std::string_view token);
Result<void> delete_device_token(const std::filesystem::path& db_path);
bool has_device_token(const std::filesystem::path& db_path);

} // namespace sync_client
