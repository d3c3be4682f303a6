// Device enrolment and sign-in: a sign-in code turned into a device identity, stored in the
// library (identity, server, library) and the device token file (the token, installed last).

#include "core/sync_client/sync_client.hpp"

#include <fmt/format.h>

namespace sync_client {

namespace {

// An answer that is no object, a missing member and a member of another type all give none, so
// callers have one case to handle. The text is copied and may outlive the reply.
std::optional<std::string> string_member(const json::Value& reply, std::string_view name) {
    const json::Value* v = reply.is_object() ? reply.find(name) : nullptr;
    if (!v || !v->as_string()) return std::nullopt;
    return *v->as_string();
}

} // namespace

// Works in two database steps and then writes the token file. If a later part fails, the identity
// from the first step is already stored; calling again with the same enrolment passes the first
// step at once and repeats only the rest.
Result<void> enroll_device(Store& store, std::string_view server_address, const DeviceEnrolment& enrolment,
                           DeviceTokenStore& tokens, const std::filesystem::path& db_path) {
    const std::string address = TRY(validate_server_address(server_address));
    if (enrolment.device_id.empty() || enrolment.token.empty()) return base::fail("missing device credential");

    TRY(db::with_immediate(store.db(), [&]() -> Result<void> {
        auto stored = TRY(outbox::device_id(store));
        // The same device signing in again keeps its cursor, outbox and state. This leaves only
        // the lambda: the server settings and the token below are still written.
        if (stored == std::optional<std::string>(enrolment.device_id)) return {};
        if (stored) {
            // Another identity means another account log: what was recorded, staged, pulled or
            // marked under the old one must not carry over, or the new log would be read from a
            // foreign cursor and its operations missed.
            TRY(store.db().execute("DELETE FROM sync_outbox"));
            TRY(store.db().execute("DELETE FROM sync_pending"));
            TRY(store.db().execute("DELETE FROM sync_meta WHERE key IN ('cursor', 'structural_backfill',"
                                   " 'current_backfill', 'pushed_seq', 'local_playback_selection_rank')"));
            TRY(outbox::meta_delete(store, "state"));
        }
        TRY(outbox::meta_set(store, "device_id", enrolment.device_id));
        // After a change of identity the state was deleted above, so an empty one is stored here.
        // On a first enrolment, a state or cursor already present is kept.
        if (!TRY(outbox::meta_get(store, "state"))) TRY(outbox::store_state(store, sync_model::state::State()));
        if (!TRY(outbox::meta_get(store, "cursor"))) TRY(outbox::meta_set(store, "cursor", "0"));
        TRY(outbox::backfill_structure(store));
        // Unlike the keys cleared above, this one is dropped on a first enrolment too, and it must
        // go before the call that follows it.
        TRY(store.db().execute("DELETE FROM sync_meta WHERE key = 'show_settings_backfill_v1'"));
        TRY(outbox::backfill_show_settings(store));
        TRY(outbox::backfill_current_flags(store));
        TRY(outbox::meta_set(store, "played_rowid", "0"));
        return {};
    }));

    // Runs for a known device as well, so that signing in again can change the server address or
    // the library.
    TRY(db::with_immediate(store.db(), [&]() -> Result<void> {
        TRY(outbox::meta_set(store, "server_url", address));
        // Each value points to an optional: *value asks whether there is one, **value is its text.
        // A missing one deletes the row, so the id or name of an earlier library does not linger.
        for (const auto& [key, value] : {std::pair{"library_id", &enrolment.library_id},
                                         std::pair{"library_name", &enrolment.library_name}}) {
            if (*value) {
                TRY(outbox::meta_set(store, key, **value));
            } else {
                TRY(outbox::meta_delete(store, key));
            }
        }
        return {};
    }));
    return tokens.install_device_token(db_path, enrolment.token);
}

// Talks to the server only and stores nothing. The request carries no token, as the device gets
// its first one from this very reply.
Result<DeviceEnrolment> redeem_sign_in_code(std::string_view server_address, std::string_view code,
                                            std::string_view device_name) {
    const std::string address = TRY(validate_server_address(server_address));
    json::Object body;
    body.set("code", std::string(code));
    body.set("name", std::string(device_name));
    auto reply = request(SyncClient(address), "POST", "/v1/devices", std::nullopt, json::Value(std::move(body)));
    if (!reply) {
        // The error kind travels as a cause beside the message, so a caller can act on it without
        // reading the text.
        return base::fail_with(SyncErrorCause{reply.error().kind},
                               fmt::format("sign-in failed ({}): {}", kind_name(reply.error().kind),
                                           reply.error().message));
    }
    DeviceEnrolment enrolment;
    // The device id and token must be present as strings. Empty ones pass here and are refused by
    // enroll_device. The library members may be missing, which later clears their stored rows.
    auto device = string_member(*reply, "device_id");
    if (!device) return base::fail("server sign-in response has no device id");
    auto token = string_member(*reply, "token");
    if (!token) return base::fail("server sign-in response has no token");
    enrolment.device_id = std::move(*device);
    enrolment.token = std::move(*token);
    enrolment.library_id = string_member(*reply, "library_id");
    enrolment.library_name = string_member(*reply, "library_name");
    return enrolment;
}

// Redeems the code before it touches the store, so a refused code leaves the library as it was.
Result<std::string> sign_in(Store& store, std::string_view server_address, std::string_view code,
                            DeviceTokenStore& tokens, const std::filesystem::path& db_path,
                            std::string_view device_name) {
    const DeviceEnrolment enrolment = TRY(redeem_sign_in_code(server_address, code, device_name));
    TRY(enroll_device(store, server_address, enrolment, tokens, db_path));
    return enrolment.device_id;
}

// Gives none for a library without a token, which is no error. A token without a server address is
// one, and so is a token that cannot be read.
Result<std::optional<SyncConnection>> check_configured(Store& store, DeviceTokenStore& tokens,
                                                       const std::filesystem::path& db_path) {
    auto s = TRY(status(store, tokens, db_path));
    auto token = TRY(tokens.load_device_token(db_path));
    if (!token) return std::optional<SyncConnection>();
    if (!s.server_url) return base::fail("no sync server configured");
    // The stored address goes through the same validation as one typed at sign-in before a client
    // is built on it.
    const std::string address = TRY(validate_server_address(*s.server_url));
    return std::optional(SyncConnection{SyncClient(address), std::move(*token), std::move(s.library_id)});
}

} // namespace sync_client
