/*
 * Exchanges playback state with the sync server, so that one device can see or take over what
 * another plays. Replies pass through small member readers, each writing into a field of the
 * result, which read_record combines into nested records; one bad member makes the whole reply
 * invalid. Outgoing actions are checked before a request is built. The last two functions
 * translate between a local episode id and an identity made of its show and publisher id, which
 * does not depend on local ids.
 */
#include "core/sync_client/handoff.hpp"

#include "base/hash.hpp"
#include "base/uuid.hpp"
#include "net/url.hpp"

#include <cmath>
#include <functional>
#include <map>

namespace handoff {

using sync_client::SyncError;
using sync_client::SyncErrorKind;

namespace {

constexpr std::string_view separator = "\x1e";

// One record's members in declared order. A record is an object (any order, unknown members
// skipped, a repeated member fails) or an array of exactly its member values in that order.
// Each member reader gets the value, or nullptr when the member is absent.
using MemberReader = std::function<bool(const json::Value*)>;

// Fields may already be written when a later member fails, so a caller must drop the output on
// false, as read_state does.
bool read_record(const json::Value& value, std::initializer_list<std::pair<std::string_view, MemberReader>> members) {
    if (const json::Array* array = value.as_array()) {
        // An array has no way to leave a member out: a device given as three values fails here,
        // even though its kind may be absent from an object.
        if (array->size() != members.size()) return false;
        std::size_t i = 0;
        for (const auto& [name, reader] : members) {
            if (!reader(&(*array)[i++])) return false;
        }
        return true;
    }
    const json::Object* object = value.as_object();
    if (!object) return false;
    std::map<std::string_view, const json::Value*> seen;
    for (const auto& member : object->members()) {
        // A repeated name fails even when no reader wants it, so the result never depends on which
        // of the two would win.
        if (!seen.emplace(member.key, &member.value).second) return false;
    }
    for (const auto& [name, reader] : members) {
        auto it = seen.find(name);
        if (!reader(it == seen.end() ? nullptr : it->second)) return false;
    }
    return true;
}

// The reader keeps a reference to out, which must outlive it. With optional set, an absent member
// passes and leaves out as it was, but a null or a value of another type still fails.
MemberReader text(std::string& out, bool optional = false) {
    return [&out, optional](const json::Value* v) {
        if (!v) return optional;
        if (!v->as_string()) return false;
        out = *v->as_string();
        return true;
    };
}

// Accepts only a value the parser holds as an unsigned integer; other kinds are refused, not
// converted.
MemberReader millis(std::uint64_t& out) {
    return [&out](const json::Value* v) {
        if (!v || v->kind() != json::Kind::u64) return false;
        out = v->u64_unchecked();
        return true;
    };
}

MemberReader number(double& out) {
    return [&out](const json::Value* v) {
        if (!v) return false;
        auto d = v->as_f64();
        if (!d) return false;
        out = *d;
        return true;
    };
}

MemberReader flag(bool& out) {
    return [&out](const json::Value* v) {
        if (!v || !v->as_bool()) return false;
        out = *v->as_bool();
        return true;
    };
}

MemberReader episode(EpisodeRef& out) {
    return [&out](const json::Value* v) {
        return v && read_record(*v, {{"id", text(out.id)}, {"identity", text(out.identity)}, {"title", text(out.title)}});
    };
}

MemberReader device(Device& out) {
    return [&out](const json::Value* v) {
        return v && read_record(*v, {{"kind", text(out.kind, true)},
                                     {"id", text(out.id)},
                                     {"name", text(out.name)},
                                     {"current", flag(out.current)}});
    };
}

// Absent and null both mean "nothing" and leave out empty. A value that is there must read in
// full: the record is filled aside and moved into out only on success, and a broken one fails the
// reply instead of passing for nothing.
template <class T, class F>
MemberReader nullable(std::optional<T>& out, F read) {
    return [&out, read](const json::Value* v) {
        if (!v || v->is_null()) return true;
        T record;
        if (!read(*v, record)) return false;
        out = std::move(record);
        return true;
    };
}

// The order of this list is part of the format, because the array form is matched by position: the
// episode first, the update time seventh.
bool read_now_playing(const json::Value& v, NowPlaying& n) {
    return read_record(v, {{"episode", episode(n.episode)},
                           {"device", device(n.device)},
                           {"session_id", text(n.session_id)},
                           {"status", text(n.status)},
                           {"position_ms", millis(n.position_ms)},
                           {"speed", number(n.speed)},
                           {"updated_at_ms", millis(n.updated_at_ms)}});
}

bool read_pause_request(const json::Value& v, PauseRequest& p) {
    return read_record(v, {{"episode", episode(p.episode)},
                           {"session_id", text(p.session_id)},
                           {"by_device", device(p.by_device)},
                           {"created_at_ms", millis(p.created_at_ms)},
                           {"expires_at_ms", millis(p.expires_at_ms)}});
}

} // namespace

// An empty object gives a state with neither part set, and so does the array [null, null]. An
// empty array fails, as it has 0 values where 2 are needed.
std::optional<State> read_state(const json::Value& reply) {
    State state;
    const bool ok = read_record(reply, {{"now_playing", nullable(state.now_playing, read_now_playing)},
                                        {"pause_request", nullable(state.pause_request, read_pause_request)}});
    if (!ok) return std::nullopt;
    return state;
}

std::expected<State, SyncError> fetch_state(const sync_client::HandoffClient& client) {
    std::string path = "/v1/state";
    if (client.library_id) path += "?library=" + url::form_encode(*client.library_id);
    auto reply = sync_client::request(client.client, "GET", path, client.token);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto state = read_state(*reply);
    // A reply that arrived but does not fit the format is reported as a server error, like a
    // failure on the server's side.
    if (!state) return std::unexpected(SyncError{"invalid playback handoff state", SyncErrorKind::Server});
    return std::move(*state);
}

std::expected<void, SyncError> post_action(const sync_client::HandoffClient& client, const PlaybackPresence& presence,
                                           bool takeover) {
    // The finite check is needed beside the range: a NaN speed compares false with both 0.5 and
    // 3.0 and would slip through. Both bounds themselves are allowed.
    if (presence.session_id.empty() || !std::isfinite(presence.speed) || presence.speed < 0.5 ||
        presence.speed > 3.0 || presence.position_ms < 0) {
        return std::unexpected(SyncError{"invalid playback presence", SyncErrorKind::Server});
    }
    json::Object action;
    action.set("episode_id", presence.episode_id);
    action.set("session_id", presence.session_id);
    action.set("position_ms", presence.position_ms);
    action.set("speed", presence.speed);
    // Only a report says whether playback is running; a takeover leaves the member out.
    if (!takeover) action.set("playing", presence.playing);
    action.set("type", takeover ? "playback.takeover" : "playback.report");
    json::Object body;
    // Made anew on each call, so calling again after a failure sends a separate request id.
    body.set("request_id", base::uuid::v4());
    // Without a library the member is still sent, as null, whereas fetch_state leaves its query
    // parameter out.
    body.set("library", client.library_id ? json::Value(*client.library_id) : json::Value());
    body.set("action", json::Value(std::move(action)));
    auto reply = sync_client::request(client.client, "POST", "/v1/actions", client.token, json::Value(std::move(body)));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

// Gives none when the episode has no key. Otherwise a show "s1" and publisher id "e9" are joined
// with the separator between them, and the id is the SHA-256 of that text in hex, so equal keys
// give equal ids on every device. The title stays empty.
Result<std::optional<EpisodeRef>> episode_identity(Store& store, std::string_view episode_id) {
    auto key = TRY(outbox::episode_key_for(store, episode_id));
    if (!key) return std::optional<EpisodeRef>();
    std::string identity = key->show + std::string(separator) + key->publisher_id;
    std::string digest = base::hash::sha256_hex(identity);
    return std::optional(EpisodeRef{std::move(digest), std::move(identity), ""});
}

// Reverses the join by cutting at the first separator, so a further one would stay in the
// publisher id. Text without a separator gives none, not an error.
Result<std::optional<std::string>> local_episode_for(Store& store, std::string_view identity) {
    const auto at = identity.find(separator);
    if (at == std::string_view::npos) return std::optional<std::string>();
    return outbox::episode_id_for_key(
        store, sync_model::EpisodeKey{std::string(identity.substr(0, at)), std::string(identity.substr(at + 1))});
}

} // namespace handoff
