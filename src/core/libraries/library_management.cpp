#include "core/libraries/libraries.hpp"
#include "core/store/damaged_files.hpp"

#include "base/unicode.hpp"
#include "base/uuid.hpp"
#include "core/libraries/library_lock.hpp"
#include "core/store/paths.hpp"

#include <algorithm>
#include <optional>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace libraries {

namespace {

bool names_clash(std::string_view a, std::string_view b) { return base::unicode::to_lower(a) == base::unicode::to_lower(b); }

fs::path registry_folder_of(const LibraryRegistry& r) {
    return r.file_path.has_parent_path() ? r.file_path.parent_path() : fs::path(".");
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The database file with its write-ahead log and shared-memory files.
void remove_database_files(const fs::path& path) {
    remove_quietly(path);
    fs::path wal = path;
    wal += "-wal";
    remove_quietly(wal);
    fs::path shm = path;
    shm += "-shm";
    remove_quietly(shm);
    // And what was known of a damaged file there, its record and the hold itself: a library made
    // at the path later is not it, and the removed file's space is freed now.
    db::forget_damage_at(path);
}

// Whether two entries name one database file, however each spells its path.
bool same_database(const fs::path& a, const fs::path& b) {
    return same_path(a, b) || paths::normalize(a) == paths::normalize(b);
}

// Names compare ignoring case; `except` is the library being renamed.
Result<void> refuse_clash(const LibraryRegistry& r, const std::string& name, std::string_view except) {
    for (const auto& e : r.libraries) {
        if (e.id != except && names_clash(e.name, name)) {
            return base::fail(fmt::format("a library named {} already exists on this device", name));
        }
    }
    return {};
}

} // namespace

Result<std::string> validate_name(std::string_view name) {
    const std::string_view trimmed = base::unicode::trim(name);
    const std::size_t n = base::unicode::count_scalars(trimmed);
    if (n < 1 || n > 40) return base::fail("library names are 1 to 40 characters");
    return std::string(trimmed);
}

Result<LibraryEntry> create_library(LibraryRegistry& r, std::string_view name) {
    const std::string trimmed = TRY(validate_name(name));
    TRY(refuse_clash(r, trimmed, {}));
    LibraryEntry entry;
    entry.id = base::uuid::v4();
    entry.name = trimmed;
    const fs::path folder = registry_folder_of(r) / "libraries";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::fail(ec.message());
    entry.path = folder / fmt::format("{}.sqlite", entry.id);
    // The id is new, so whatever lies at this path now was made by this attempt; a failed one
    // leaves nothing behind (a database that half exists would be taken up by the next open).
    if (auto created = Store::open(entry.path); !created) {
        remove_database_files(entry.path);
        return base::fail(std::move(created).error().context("create library file"));
    }
    auto saved = update_registry(r, [&](LibraryRegistry& now) -> Result<void> {
        // Another holder may have made a library of this name meanwhile.
        TRY(refuse_clash(now, trimmed, {}));
        now.libraries.push_back(entry);
        return {};
    });
    if (!saved) {
        remove_database_files(entry.path);
        return base::fail(std::move(saved).error());
    }
    return entry;
}

Result<void> rename_library(LibraryRegistry& r, std::string_view id, std::string_view new_name) {
    const std::string trimmed = TRY(validate_name(new_name));
    return update_registry(r, [&](LibraryRegistry& now) -> Result<void> {
        TRY(refuse_clash(now, trimmed, id));
        LibraryEntry* e = find_entry(now, id);
        if (!e) return base::fail(fmt::format("unknown library {}", id));
        e->name = trimmed;
        return {};
    });
}

Result<void> remove_library(LibraryRegistry& r, std::string_view id, std::string_view typed_name,
                            const DeleteDeviceToken& delete_device_token) {
    // Every refusal comes before anything is deleted, and is judged by the registry as its file
    // holds it now. The files go only once the registry no longer lists the library: a registry
    // write that fails leaves the library listed and whole, never an entry whose files are gone.
    LibraryEntry entry;
    bool shared = false;
    std::optional<LibraryLock> lock;
    TRY(update_registry(r, [&](LibraryRegistry& now) -> Result<void> {
        const LibraryEntry* found = find_entry(now, id);
        if (!found) return base::fail(fmt::format("unknown library {}", id));
        entry = *found;
        if (base::unicode::to_lower(base::unicode::trim(typed_name)) !=
            base::unicode::to_lower(base::unicode::trim(entry.name))) {
            return base::fail("type the library name to confirm removal");
        }
        if (now.libraries.size() == 1) return base::fail("the last library cannot be removed");
        if (same_path(entry.path, now.primary_path)) {
            return base::fail("the original library cannot be removed from this device; rename it instead");
        }
        // Deleting a database (or its log) under a live connection corrupts what that connection
        // writes next; whoever has the library open holds its lock, so take it first and refuse
        // while another holder has it. Held until the files are gone.
        lock.emplace(TRY(lock_library(entry.path, desktop_lock_owner)));

        // An entry that names the same database by another spelling keeps it, and its token.
        shared = std::any_of(now.libraries.begin(), now.libraries.end(), [&](const LibraryEntry& e) {
            return e.id != entry.id && same_database(e.path, entry.path);
        });
        std::erase_if(now.libraries, [&](const LibraryEntry& e) { return e.id == entry.id; });
        std::erase_if(now.server_only, [&](const ServerLibraryRef& s) { return s.id == entry.id; });
        if (now.last_used == entry.id) now.last_used = now.libraries.front().id;
        return {};
    }));

    if (!shared) {
        remove_database_files(entry.path);
        if (delete_device_token) (void)delete_device_token(entry.path);
    }
    // The media folder's name comes from the id; an id that is no UUID never names a folder.
    if (auto media = media_dir_for(r, entry)) {
        std::error_code ec;
        fs::remove_all(*media, ec);
        fs::remove_all(media->parent_path() / "artwork", ec);
        fs::remove(media->parent_path(), ec); // only when empty
    }
    // Last, still held: whoever tries the library from now on finds no lock to wait for, only no
    // library. A database that another entry keeps keeps its lock files too.
    if (!shared) lock->remove_files();
    return {};
}

Result<LibraryEntry> open_server_library(LibraryRegistry& r, const ServerLibraryRef& account) {
    for (const auto& e : r.libraries) {
        if (e.server_library_id == account.id) return e;
    }
    LibraryEntry entry = TRY(create_library(r, account.name));
    // From here on the file lists the new library, still unbound.
    TRY(update_registry(r, [&](LibraryRegistry& now) -> Result<void> {
        LibraryEntry* e = find_entry(now, entry.id);
        if (!e) return base::fail(fmt::format("unknown library {}", entry.id));
        e->server_library_id = account.id;
        std::erase_if(now.server_only, [&](const ServerLibraryRef& s) { return s.id == account.id; });
        return {};
    }));
    entry.server_library_id = account.id;
    return entry;
}

} // namespace libraries
