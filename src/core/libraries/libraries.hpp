#pragma once

// The libraries of this device: the registry file libraries.json beside the default database,
// the rule that gives each library its media folder, and the operations that create, rename,
// remove and bind libraries.

#include "base/error.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libraries {

struct LibraryEntry {
    std::string id; // random UUID, lower-case hyphenated
    std::string name;
    std::filesystem::path path; // the database file
    std::optional<std::string> server_library_id;
    std::optional<std::string> last_page;
    std::optional<std::string> last_source;
    std::optional<std::string> last_selected;
    friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

struct ServerLibraryRef {
    std::string id;
    std::string name;
    friend bool operator==(const ServerLibraryRef&, const ServerLibraryRef&) = default;
};

struct LibraryRegistry {
    std::vector<LibraryEntry> libraries;
    std::vector<ServerLibraryRef> server_only;
    std::string last_used;
    std::filesystem::path file_path;    // not stored in the file
    std::filesystem::path primary_path; // the default database path given to the loader

    // Changes made with update_registry.
    Result<void> set_server_library_id(std::string_view id, std::string_view server_library_id);
    Result<void> set_last_used(std::string_view id);
};

// One change to the registry file: under the registry's lock the file is read afresh, `change`
// is applied to what it holds and the result saved, so that what other holders saved meanwhile
// (another thread's copy) stays. Then `registry` becomes what was saved, other holders' changes
// included. When the change or the save fails, `registry` and the file stay as they were. A
// missing file is written anew from `registry` with the change; a file that is there but cannot
// be read or parsed fails the change with its reason, and nothing is written over it.
Result<void> update_registry(LibraryRegistry& registry, const std::function<Result<void>(LibraryRegistry&)>& change);

// The registry as its file holds it now, for `registry`'s file, read under the registry's lock;
// no folder is moved and no database opened. `registry` itself is not changed.
Result<LibraryRegistry> read_registry_now(const LibraryRegistry& registry);

// Paths equal component by component: "\" and "/" both separate, empty and "." components (but
// a leading ".") do not count, a drive letter ignores case. No file system lookup.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The entry of this id in `registry`, or null.
LibraryEntry* find_entry(LibraryRegistry& registry, std::string_view id);
// The change that makes the library of this id the last used (the one the next start opens);
// it fails for an id `registry` does not list.
Result<void> make_last_used(LibraryRegistry& registry, std::string_view id);

// The registry's JSON text (the written form) and its reader, which also takes the array form.
std::string registry_text(const LibraryRegistry& registry);
Result<LibraryRegistry> parse_registry(std::string_view text);

Result<LibraryRegistry> load_registry(const std::filesystem::path& default_database_path);
Result<std::filesystem::path> media_dir_for(const LibraryRegistry& registry, const LibraryEntry& entry);
// Moves stored file paths below `old_folder` to `new_folder`; the number of rows changed.
Result<std::int64_t> rewrite_path_prefix(Store& store, const std::filesystem::path& old_folder,
                                         const std::filesystem::path& new_folder);

// Deletes the device token file of the library at that database path.
using DeleteDeviceToken = std::function<Result<void>(const std::filesystem::path& database_path)>;

Result<std::string> validate_name(std::string_view name);
Result<LibraryEntry> create_library(LibraryRegistry& registry, std::string_view name);
Result<void> rename_library(LibraryRegistry& registry, std::string_view id, std::string_view new_name);
Result<void> remove_library(LibraryRegistry& registry, std::string_view id, std::string_view typed_name,
                            const DeleteDeviceToken& delete_device_token);
Result<LibraryEntry> open_server_library(LibraryRegistry& registry, const ServerLibraryRef& account_library);

} // namespace libraries
