#pragma once

// Pairing the local libraries of this computer with the account's server libraries, so that one
// sign-in serves them all: every library without a token is enrolled through a sibling code
// obtained with the token of a signed-in one.

#include "core/libraries/libraries.hpp"
#include "core/sync_client/sync_client.hpp"
#include "core/sync_client/sync_lookups.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sync_client {

struct SiblingCode {
    std::string code;
    std::string library_id;
    std::string library_name;
};

Result<std::vector<ServerLibrary>> list_libraries(std::string_view server_address, std::string_view token);
Result<SiblingCode> request_sibling_code(std::string_view server_address, std::string_view token,
                                         const std::optional<std::string>& library_id,
                                         const std::optional<std::string>& library_name);
// Returns the server libraries no local library is bound to. Each binding and the closing list
// of unbound server libraries are changes to the registry file as it is at that moment (what
// other holders saved meanwhile stays); `registry` is the walk's own copy. A library removed while
// the walk goes on is passed over: its database is not made again, no token of it is left, and
// the account never hears of it unless it was being enrolled already. No step holds the
// registry's lock beyond one read or change of its file.
Result<std::vector<ServerLibrary>> join_signed_in_library(libraries::LibraryRegistry registry,
                                                          std::string_view server_address,
                                                          std::string_view device_name, DeviceTokenStore& tokens);

} // namespace sync_client
