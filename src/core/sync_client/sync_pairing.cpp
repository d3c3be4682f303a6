#include "core/sync_client/sync_pairing.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/damaged_files.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <set>

namespace fs = std::filesystem;

namespace sync_client {

namespace {

// Whether the library is still this device's: the registry file lists it now. When the file
// cannot be read, the walk's own copy decides.
bool still_listed(const libraries::LibraryRegistry& registry, std::string_view id) {
    auto now = libraries::read_registry_now(registry);
    const auto& listed = now ? now->libraries : registry.libraries;
    return std::any_of(listed.begin(), listed.end(), [&](const libraries::LibraryEntry& e) { return e.id == id; });
}

// The library's database under this process's hold, or none for a library the walk passes over:
// one removed while the walk goes on (no longer listed, or its file gone), which the walk neither
// makes again nor enrols; one another process holds, which is that process's to write; one held
// damaged or not yet checked, which takes no write. Any other failure to open is the walk's error.
Result<std::optional<libraries::HeldStore>> open_listed(const libraries::LibraryRegistry& registry,
                                                        const libraries::LibraryEntry& entry) {
    using Opened = std::optional<libraries::HeldStore>;
    if (!still_listed(registry, entry.id)) return Opened();
    auto held = libraries::open_held_store(entry.path);
    if (held) return Opened(std::move(*held));
    const Error& error = held.error();
    if (const auto* lock = error.find<libraries::LibraryLockError>();
        lock && lock->kind == libraries::LibraryLockError::Kind::AlreadyLocked)
        return Opened();
    if (error.has<db::HeldDamaged>() || error.has<db::NotChecked>()) return Opened();
    std::error_code ec;
    if (!fs::exists(entry.path, ec) && !ec) return Opened();
    return base::fail(std::move(held).error());
}

} // namespace

Result<std::vector<ServerLibrary>> list_libraries(std::string_view server_address, std::string_view token) {
    const std::string address = TRY(validate_server_address(server_address));
    auto reply = request(SyncClient(address), "GET", "/v1/libraries", std::string(token));
    if (!reply) {
        return base::fail(fmt::format("list server libraries failed ({}): {}", kind_name(reply.error().kind),
                                      reply.error().message));
    }
    const json::Value* list = reply->is_object() ? reply->find("libraries") : nullptr;
    if (!list || !list->as_array()) return base::fail("server library list has no libraries array");
    std::vector<ServerLibrary> result;
    for (const auto& element : *list->as_array()) {
        const json::Value* id = element.is_object() ? element.find("id") : nullptr;
        if (!id || !id->as_string()) return base::fail("server library has no id");
        ServerLibrary library;
        library.id = *id->as_string();
        if (const json::Value* name = element.find("name"); name && name->as_string()) library.name = *name->as_string();
        if (const json::Value* d = element.find("is_default"); d && d->as_bool()) library.is_default = *d->as_bool();
        result.push_back(std::move(library));
    }
    return result;
}

Result<SiblingCode> request_sibling_code(std::string_view server_address, std::string_view token,
                                         const std::optional<std::string>& library_id,
                                         const std::optional<std::string>& library_name) {
    const std::string address = TRY(validate_server_address(server_address));
    json::Object body;
    body.set("library_id", library_id ? json::Value(*library_id) : json::Value());
    body.set("library_name", library_name ? json::Value(*library_name) : json::Value());
    auto reply = request(SyncClient(address), "POST", "/v1/devices/sibling", std::string(token),
                         json::Value(std::move(body)));
    if (!reply) {
        return base::fail(fmt::format("sibling enrolment failed ({}): {}", kind_name(reply.error().kind),
                                      reply.error().message));
    }
    auto member = [&](const char* name) -> std::optional<std::string> {
        const json::Value* v = reply->is_object() ? reply->find(name) : nullptr;
        if (!v || !v->as_string()) return std::nullopt;
        return *v->as_string();
    };
    SiblingCode code;
    auto c = member("code");
    if (!c) return base::fail("sibling response has no code");
    auto id = member("library_id");
    if (!id) return base::fail("sibling response has no library id");
    code.code = std::move(*c);
    code.library_id = std::move(*id);
    code.library_name = member("library_name").value_or("");
    return code;
}

Result<std::vector<ServerLibrary>> join_signed_in_library(libraries::LibraryRegistry registry,
                                                          std::string_view server_address,
                                                          std::string_view device_name, DeviceTokenStore& tokens) {
    const std::string wanted = TRY(validate_server_address(server_address));
    // A token goes only to the server that issued it: the pairing runs against the signed-in
    // library's own server, preferring one signed in to the server asked for.
    std::optional<std::string> pairing_token;
    std::string address;
    for (const auto& entry : registry.libraries) {
        auto held = TRY(open_listed(registry, entry));
        if (!held) continue;
        auto s = TRY(status(held->store, tokens, entry.path));
        if (!s.has_token || !s.server_url) continue;
        auto own = validate_server_address(*s.server_url);
        if (!own) continue;
        auto token = TRY(tokens.load_device_token(entry.path));
        if (!token) continue;
        if (!pairing_token || (address != wanted && *own == wanted)) {
            pairing_token = std::move(token);
            address = std::move(*own);
        }
        if (address == wanted) break;
    }
    if (!pairing_token) return base::fail("no library on this device is signed in; sign in once first");
    const auto listed = TRY(list_libraries(address, *pairing_token));
    const ServerLibrary* account_default = nullptr;
    for (const auto& l : listed) {
        if (l.is_default) {
            account_default = &l;
            break;
        }
    }
    if (!account_default) return base::fail("server account has no default library");

    std::set<std::string, std::less<>> claimed;
    for (const auto& entry : registry.libraries) {
        if (entry.server_library_id) claimed.insert(*entry.server_library_id);
    }
    const auto entries = registry.libraries;
    for (const auto& entry : entries) {
        const bool local_default = libraries::same_path(entry.path, registry.primary_path);
        auto opened = TRY(open_listed(registry, entry));
        if (!opened) continue;
        Store& store = opened->store;
        auto s = TRY(status(store, tokens, entry.path));
        auto bind = [&](const std::string& id) -> Result<void> {
            claimed.insert(id);
            // Applied to the registry as its file holds it now: a library created, renamed or
            // removed meanwhile in the window stays so, and one removed is not bound.
            return libraries::update_registry(registry, [&](libraries::LibraryRegistry& now) -> Result<void> {
                if (auto* e = libraries::find_entry(now, entry.id)) e->server_library_id = id;
                return {};
            });
        };
        if (s.has_token) {
            // A library of another server's account is not this account's to bind.
            auto own = s.server_url ? validate_server_address(*s.server_url) : Result<std::string>(std::string());
            if (!own || *own != address) continue;
            if (s.library_id) {
                TRY(bind(*s.library_id));
            } else if (local_default) {
                TRY(bind(account_default->id));
            } else if (const ServerLibrary* match = find_library(listed, entry.name, claimed)) {
                TRY(bind(match->id));
            }
            continue;
        }
        std::optional<std::string> target_id;
        std::optional<std::string> new_name;
        const bool listed_id =
            s.library_id && std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return l.id == *s.library_id; });
        if (listed_id) {
            target_id = s.library_id;
        } else if (!local_default) {
            if (const ServerLibrary* match = find_library(listed, entry.name, claimed)) {
                target_id = match->id;
            } else {
                new_name = entry.name;
            }
        } else {
            target_id = account_default->id;
        }
        // The account is asked only for a library still listed: one removed since it was opened
        // would be enrolled for nothing.
        if (!still_listed(registry, entry.id)) continue;
        auto code = TRY(request_sibling_code(address, *pairing_token, target_id, new_name));
        const DeviceEnrolment enrolment = TRY(redeem_sign_in_code(address, code.code, device_name));
        // The enrolment (two transactions with the library's backfills, then the key store's
        // answer for the token file) runs without the registry's lock, which the window takes on
        // every library switch. A removal unlists the library before it deletes its files and
        // token, so one look afterwards settles a removal meanwhile: still listed, a removal to
        // come deletes the token installed here; no longer listed, the removal may have deleted
        // the token before it was installed, so it goes now, and an enrolment that failed as the
        // files went is no failure of the walk.
        auto enrolled = enroll_device(store, address, enrolment, tokens, entry.path);
        if (!still_listed(registry, entry.id)) {
            TRY(tokens.delete_device_token(entry.path).context("undo the enrolment of a removed library"));
            continue;
        }
        TRY(std::move(enrolled));
        auto after = TRY(status(store, tokens, entry.path));
        if (after.library_id) TRY(bind(*after.library_id));
    }
    std::vector<ServerLibrary> unbound;
    TRY(libraries::update_registry(registry, [&](libraries::LibraryRegistry& now) -> Result<void> {
        // A library bound meanwhile (one the window made for an account library) counts too.
        auto bound = claimed;
        for (const auto& e : now.libraries) {
            if (e.server_library_id) bound.insert(*e.server_library_id);
        }
        unbound.clear();
        now.server_only.clear();
        for (const auto& l : listed) {
            if (bound.contains(l.id)) continue;
            unbound.push_back(l);
            now.server_only.push_back(libraries::ServerLibraryRef{l.id, l.name});
        }
        return {};
    }));
    return unbound;
}

} // namespace sync_client
