/*
 * Answers sync requests from in-memory maps of libraries, codes and device tokens. Requests on the
 * registered paths enter handle(), which takes the one mutex, waits while the path is held, then
 * serves a queued fault or lets route() act on the model. A client trades a code for a token at
 * /v1/devices; the other endpoints find the library through that token. A push feeds both the log
 * and the merged state, and pulls and snapshots share one cursor, a count of log entries. The
 * test-side calls lock the same mutex, so they can run while requests are being served.
 */
#include "support/sync_server.hpp"

#include "base/hash.hpp"
#include "sync/state.hpp"
#include "sync/sync_json.hpp"

#include <chrono>

namespace test_support {

namespace {

// Both limits are inclusive: a push of 100 operations passes and one of 101 gets a 413.
constexpr std::size_t max_push_ops = 100;
constexpr std::size_t max_push_bytes = 524288;

HttpReply json_reply(const json::Value& value) { return HttpReply::text(json::to_text(value), "application/json"); }

// Returns the raw text after the '=', without percent-decoding; the first match wins and a pair
// without '=' is skipped. For "/v1/ops?after=5&limit=2" and the key "limit", the first pair ends
// at 7, the search resumes at 8 and "2" is returned.
std::optional<std::string> query_value(const std::string& target, const std::string& key) {
    const auto q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string rest = target.substr(q + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find('&', start);
        if (end == std::string::npos) end = rest.size();
        std::string pair = rest.substr(start, end - start);
        auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
        // For the last pair, end is rest.size(), so start passes the size and the loop ends.
        start = end + 1;
    }
    return std::nullopt;
}

// Wall-clock time, since clients get these values as timestamps; it may jump if the system clock
// is set.
std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// One shape for the device of a playback report and for the author of a pause request. `current`
// is relative to whoever reads the reply, so the caller has to work it out.
json::Value device_value(const std::string& id, const std::string& name, bool current) {
    json::Object d;
    d.set("kind", "");
    d.set("id", id);
    d.set("name", name);
    d.set("current", current);
    return json::Value(std::move(d));
}

} // namespace

// Static and public, so that a test can also build the same envelope for fail_next().
HttpReply SyncServer::error_reply(int status, const std::string& code, const std::string& message) {
    json::Object error;
    error.set("code", code);
    error.set("message", message);
    json::Object body;
    body.set("error", json::Value(std::move(error)));
    HttpReply reply = json_reply(json::Value(std::move(body)));
    reply.status = status;
    return reply;
}

SyncServer::SyncServer() {
    // This must run without the mutex held, because add_library() locks it. The default library
    // takes the first number and becomes "lib-1".
    default_library_ = add_library("Main", true);
    for (const char* path : {"/v1/snapshot", "/v1/ops", "/v1/ack", "/v1/devices", "/v1/devices/sibling",
                             "/v1/libraries", "/v1/state", "/v1/actions"}) {
        // One handler serves the whole list, so a new endpoint needs its path here as well as a
        // branch in route().
        http_.on(path, [this](const HttpRequest& request) { return handle(request); });
    }
}

std::string SyncServer::add_library(const std::string& name, bool is_default) {
    std::lock_guard lock(mutex_);
    Library library;
    // Libraries, codes and devices draw on one counter, so the numbers in their ids are not
    // consecutive within a kind.
    library.id = "lib-" + std::to_string(next_id_++);
    library.name = name;
    library.is_default = is_default;
    library_order_.push_back(library.id);
    // Copied first, because the library, with its id, is moved into the map on the next line.
    std::string id = library.id;
    libraries_.emplace(id, std::move(library));
    return id;
}

std::string SyncServer::issue_code(const std::string& library_id) {
    std::lock_guard lock(mutex_);
    std::string code = "code-" + std::to_string(next_id_++);
    codes_[code] = library_id;
    return code;
}

// Only the token goes: the device's acknowledged cursor, its operations and any playback report
// stay.
void SyncServer::revoke_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    devices_by_token_.erase(token);
}

// Throws std::out_of_range for an unknown library, as state() and log_size() do. The push limits
// and the sequence check of route() do not apply here.
void SyncServer::seed_log(const std::string& library_id, std::vector<sync_model::Op> ops) {
    std::lock_guard lock(mutex_);
    Library& library = libraries_.at(library_id);
    for (auto& op : ops) {
        // A device seen for the first time starts at 0. Keeping the highest number, whatever the
        // order of the operations, makes a later push under a used number count as a resend or a
        // clash. It has to be read before the operation is moved into the log.
        auto& top = library.top_seq[op.device];
        top = std::max(top, op.seq);
        (void)sync_model::state::apply_op(library.state, op);
        library.log.push_back(std::move(op));
    }
}

void SyncServer::fail_next(const std::string& path, HttpReply reply, int times) {
    std::lock_guard lock(mutex_);
    // Replies are appended, so several calls for one path are served in the order they were made.
    for (int i = 0; i < times; ++i) faults_[path].push_back(reply);
}

void SyncServer::lose_next(const std::string& path, int times, bool midway) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) lost_[path].push_back(midway);
}

void SyncServer::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    lost_.clear();
}

void SyncServer::compact() {
    std::lock_guard lock(mutex_);
    // The log keeps its entries; only the mark below which cursors are refused moves up.
    // Forgetting the snapshots makes devices that had fetched one before this call subject to the
    // mark again.
    for (auto& [id, library] : libraries_) library.compacted = library.log.size();
    snapshot_taken_.clear();
}

void SyncServer::set_page_limit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    page_limit_ = limit;
}

// A copy taken under the lock, so a test can inspect it while requests go on changing the library.
sync_model::state::State SyncServer::state(const std::string& library_id) const {
    std::lock_guard lock(mutex_);
    return libraries_.at(library_id).state;
}

std::size_t SyncServer::log_size(const std::string& library_id) const {
    std::lock_guard lock(mutex_);
    return libraries_.at(library_id).log.size();
}

// An empty result means the device never acknowledged anything, which differs from an acknowledged
// cursor of 0.
std::optional<std::uint64_t> SyncServer::acked_cursor(const std::string& device_id) const {
    std::lock_guard lock(mutex_);
    auto it = acks_.find(device_id);
    if (it == acks_.end()) return std::nullopt;
    return it->second;
}

// The caller must hold the mutex: the pointer leads into devices_by_token_ and dies if the token
// is revoked. Null stands for a missing header, another scheme or an unknown token; 7 is the
// length of "Bearer ".
const SyncServer::Device* SyncServer::authorise(const HttpRequest& request) const {
    auto header = request.header("authorization");
    if (!header || !header->starts_with("Bearer ")) return nullptr;
    auto it = devices_by_token_.find(header->substr(7));
    return it == devices_by_token_.end() ? nullptr : &it->second;
}

// Clearing held_ makes the waiting condition in handle() true. http_ is the last member and so is
// destroyed first, while the mutex, the condition variable and the maps its handlers use still
// exist.
SyncServer::~SyncServer() {
    std::lock_guard lock(mutex_);
    held_.clear();
    held_cv_.notify_all();
}

void SyncServer::hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A set, so holding a path twice still takes a single release().
    held_.insert(path);
}

bool SyncServer::wait_held(const std::string& path, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so a request already held returns true at once.
    // The wait gives up the mutex, without which handle() could not get in to count its request.
    return held_cv_.wait_for(lock, limit, [&] { return waiting_[path] > 0; });
}

void SyncServer::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
    // One condition variable serves both sides and all paths, so everyone is woken and rechecks
    // their own condition.
    held_cv_.notify_all();
}

// The order matters: a hold comes first, so faults queued while a request waits still apply to it.
// A queued fault then goes before a lost reply, and without either the model answers.
HttpReply SyncServer::handle(const HttpRequest& request) {
    std::unique_lock lock(mutex_);
    if (held_.contains(request.path)) {
        ++waiting_[request.path];
        held_cv_.notify_all();
        // The mutex is free during the wait, so other paths are served and the test can change the
        // server before it lets this request go.
        held_cv_.wait(lock, [&] { return !held_.contains(request.path); });
        --waiting_[request.path];
    }
    // A used-up queue stays in the map as an empty vector, hence the second check. The model is
    // not touched, so a failed push leaves the log as it was.
    if (auto it = faults_.find(request.path); it != faults_.end() && !it->second.empty()) {
        HttpReply reply = std::move(it->second.front());
        it->second.erase(it->second.begin());
        return reply;
    }
    if (auto it = lost_.find(request.path); it != lost_.end() && !it->second.empty()) {
        // front() of a std::vector<bool> yields a proxy into the vector; the plain bool copies the
        // value before erase() shifts it.
        const bool midway = it->second.front();
        it->second.erase(it->second.begin());
        // The model acts before the answer is lost, so a client that retries a push meets the
        // resend branch in route().
        HttpReply reply = route(request);
        if (midway) {
            reply.reset_after = reply.body.size() / 2;
        } else {
            reply.no_reply = true;
        }
        return reply;
    }
    return route(request);
}

// Runs with the mutex held by handle(), so it must not call the public methods that lock it.
// Methods other than POST are treated as reads.
HttpReply SyncServer::route(const HttpRequest& request) {
    const std::string& path = request.path;
    const bool post = request.method == "POST";

    // Comes before the token check, since a client signing in has no token yet.
    if (path == "/v1/devices" && post) {
        auto body = json::parse(request.body);
        const json::Value* code = body ? body->find("code") : nullptr;
        if (!code || !code->as_string() || !codes_.contains(*code->as_string())) {
            return error_reply(400, "invalid_code", "sign-in code is not valid");
        }
        // Copied before the code is erased; erasing it is what makes a code work only once.
        const std::string library = codes_[*code->as_string()];
        codes_.erase(*code->as_string());
        const json::Value* name = body->find("name");
        // The device and its token share a number, as only the token's line advances the counter:
        // with next_id_ at 3 they are "dev-3" and "tok-3-secret".
        Device device{"dev-" + std::to_string(next_id_), name && name->as_string() ? *name->as_string() : "", library};
        const std::string token = "tok-" + std::to_string(next_id_++) + "-secret";
        devices_by_token_[token] = device;
        json::Object reply;
        reply.set("device_id", device.id);
        reply.set("token", token);
        reply.set("library_id", library);
        reply.set("library_name", libraries_.at(library).name);
        return json_reply(json::Value(std::move(reply)));
    }

    const Device* device = authorise(request);
    if (!device) return error_reply(401, "unauthorized", "device token is not valid");
    Library& library = libraries_.at(device->library);

    if (path == "/v1/snapshot" && !post) {
        // From now until the next compact() this device may pull from any cursor.
        snapshot_taken_[device->id] = true;
        // The cursor is the log size, so a pull after it starts with the first operation the
        // snapshot lacks: with 3 entries it is 3, the index of the next one.
        std::string text = "{\"schema_version\":1,\"cursor\":" + std::to_string(library.log.size()) + ",\"state\":";
        sync_json::write_state(library.state, text);
        text += "}";
        return HttpReply::text(std::move(text), "application/json");
    }

    if (path == "/v1/ops" && post) {
        if (request.body.size() > max_push_bytes) return error_reply(413, "payload_too_large", "request too large");
        auto body = json::parse(request.body);
        const json::Value* ops = body ? body->find("ops") : nullptr;
        if (!ops || !ops->as_array()) return error_reply(400, "bad_request", "ops array missing");
        if (ops->as_array()->size() > max_push_ops) return error_reply(413, "too_many_ops", "too many operations");
        // The whole batch is read and checked before anything is applied, so one unreadable or
        // foreign operation leaves the library unchanged.
        std::vector<sync_model::Op> parsed;
        for (const auto& element : *ops->as_array()) {
            auto op = sync_json::op_element_from_value(element);
            if (!op) return error_reply(400, "bad_request", "operation does not read");
            if (op->schema_version != 1) return error_reply(400, "unsupported_schema", "schema not supported");
            if (op->device != device->id) return error_reply(400, "wrong_device", "operation of another device");
            parsed.push_back(std::move(*op));
        }
        for (auto& op : parsed) {
            // A reference into the map, so the assignment below records the new number. With top
            // at 3, a resend of 2 with the same id is skipped, while another id under 2 gets a
            // 409. Operations earlier in the batch are already logged by then.
            std::uint64_t& top = library.top_seq[op.device];
            if (op.seq <= top) {
                // A resend of what the log holds is fine; another operation under a used seq is not.
                auto same = std::find_if(library.log.begin(), library.log.end(), [&](const sync_model::Op& o) {
                    return o.device == op.device && o.seq == op.seq;
                });
                if (same == library.log.end() || same->id != op.id) {
                    return error_reply(409, "sequence_reuse", "sequence number already used");
                }
                // Not logging it again keeps one entry per operation, so pullers do not receive it
                // twice.
                continue;
            }
            top = op.seq;
            (void)sync_model::state::apply_op(library.state, op);
            library.log.push_back(std::move(op));
        }
        json::Object reply;
        // The highest number held for the device, also when the batch was empty or only resends; 0
        // if it never pushed.
        reply.set("acked_seq", library.top_seq[device->id]);
        return json_reply(json::Value(std::move(reply)));
    }

    if (path == "/v1/ops" && !post) {
        const std::uint64_t after = std::stoull(query_value(request.target, "after").value_or("0"));
        const std::uint64_t limit = std::stoull(query_value(request.target, "limit").value_or("100"));
        // After compact() on a log of 10, a pull after 4 gets a 410 until the device fetches a
        // snapshot, while one after 10 is served.
        if (after < library.compacted && !snapshot_taken_[device->id]) return error_reply(410, "snapshot_required", "cursor is too old");
        // Clamped so that the subtraction below cannot wrap around; a cursor past the end gets an
        // empty page.
        const std::size_t start = std::min<std::size_t>(after, library.log.size());
        // The smallest of what is left, what the client asked for and the test's page limit. With
        // 250 entries, after=200 and both limits at 100, the page holds 50, next is 250 and more
        // is false.
        const std::size_t count =
            std::min<std::size_t>({library.log.size() - start, static_cast<std::size_t>(limit), page_limit_});
        json::Array ops;
        for (std::size_t i = start; i < start + count; ++i) ops.push_back(sync_json::op_to_value(library.log[i]));
        json::Object reply;
        reply.set("ops", json::Value(std::move(ops)));
        reply.set("next", static_cast<std::uint64_t>(start + count));
        reply.set("more", start + count < library.log.size());
        return json_reply(json::Value(std::move(reply)));
    }

    if (path == "/v1/ack" && post) {
        auto body = json::parse(request.body);
        const json::Value* cursor = body ? body->find("cursor") : nullptr;
        if (!cursor || !cursor->as_u64()) return error_reply(400, "bad_request", "cursor missing");
        // The latest value replaces the former one, even if it is lower or beyond the log.
        acks_[device->id] = *cursor->as_u64();
        return json_reply(json::Value(json::Object()));
    }

    if (path == "/v1/libraries" && !post) {
        json::Array list;
        // Listed in order of creation; the map would sort by text and put "lib-10" before "lib-2".
        for (const auto& id : library_order_) {
            const Library& l = libraries_.at(id);
            json::Object entry;
            entry.set("id", l.id);
            entry.set("name", l.name);
            entry.set("is_default", l.is_default);
            list.push_back(json::Value(std::move(entry)));
        }
        json::Object reply;
        reply.set("libraries", json::Value(std::move(list)));
        return json_reply(json::Value(std::move(reply)));
    }

    if (path == "/v1/devices/sibling" && post) {
        auto body = json::parse(request.body);
        const json::Value* id = body ? body->find("library_id") : nullptr;
        const json::Value* name = body ? body->find("library_name") : nullptr;
        std::string target;
        if (id && id->as_string()) {
            if (!libraries_.contains(*id->as_string())) return error_reply(404, "not_found", "no such library");
            target = *id->as_string();
        } else {
            // Built here rather than through add_library(), which would lock the mutex this thread
            // already holds. The same goes for the code below and issue_code().
            Library fresh;
            fresh.id = "lib-" + std::to_string(next_id_++);
            fresh.name = name && name->as_string() ? *name->as_string() : "Library";
            target = fresh.id;
            library_order_.push_back(target);
            libraries_.emplace(target, std::move(fresh));
        }
        std::string code = "code-" + std::to_string(next_id_++);
        codes_[code] = target;
        json::Object reply;
        reply.set("code", code);
        reply.set("library_id", target);
        reply.set("library_name", libraries_.at(target).name);
        return json_reply(json::Value(std::move(reply)));
    }

    if (path == "/v1/state" && !post) {
        json::Object reply;
        if (library.now_playing) {
            json::Object np = *library.now_playing;
            std::string name;
            // Devices are keyed by token, so finding one by id takes a scan. The name stays empty
            // if the token was revoked after the report.
            for (const auto& [token, d] : devices_by_token_) {
                if (d.id == library.playing_device) name = d.name;
            }
            np.set("device", device_value(library.playing_device, name, library.playing_device == device->id));
            reply.set("now_playing", json::Value(std::move(np)));
        } else {
            reply.set("now_playing", json::Value());
        }
        // Served to any device of the library until a later takeover replaces it; expires_at_ms is
        // left to the reader.
        reply.set("pause_request", library.pause_request ? json::Value(*library.pause_request) : json::Value());
        return json_reply(json::Value(std::move(reply)));
    }

    if (path == "/v1/actions" && post) {
        auto body = json::parse(request.body);
        const json::Value* action = body ? body->find("action") : nullptr;
        const json::Value* type = action ? action->find("type") : nullptr;
        if (!type || !type->as_string()) return error_reply(400, "bad_request", "action missing");
        auto text = [&](const char* key) {
            const json::Value* v = action->find(key);
            return v && v->as_string() ? *v->as_string() : std::string();
        };
        // The episode is named by the digest of its identity; the merged state knows which.
        json::Object episode;
        const std::string episode_id = text("episode_id");
        std::string identity;
        // A digest cannot be turned back, so each known episode is hashed until one matches. The
        // separator keeps "ab" + "c" apart from "a" + "bc". An episode that the merged state lacks
        // leaves the identity empty.
        for (const auto& [key, value] : library.state.episodes) {
            const std::string candidate = key.show + "\x1e" + key.publisher_id;
            if (base::hash::sha256_hex(candidate) == episode_id) {
                identity = candidate;
                break;
            }
        }
        episode.set("id", episode_id);
        episode.set("identity", identity);
        episode.set("title", "");
        const bool takeover = *type->as_string() == "playback.takeover";
        // Must come before now_playing is overwritten, because the request names the episode and
        // session being interrupted. A device taking over from itself asks nobody to pause.
        if (takeover && library.now_playing && library.playing_device != device->id) {
            json::Object pause;
            pause.set("episode", *library.now_playing->find("episode"));
            pause.set("session_id", *library.now_playing->find("session_id"));
            pause.set("by_device", device_value(device->id, device->name, false));
            pause.set("created_at_ms", now_ms());
            pause.set("expires_at_ms", now_ms() + 60000);
            library.pause_request = std::move(pause);
        }
        const json::Value* playing = action->find("playing");
        // A takeover counts as playing whatever the field says; for other actions a missing or
        // non-boolean "playing" means "recent".
        const bool is_playing = takeover || (playing && playing->as_bool() == std::optional<bool>(true));
        json::Object np;
        np.set("episode", json::Value(std::move(episode)));
        np.set("session_id", text("session_id"));
        np.set("status", is_playing ? "playing" : "recent");
        const json::Value* position = action->find("position_ms");
        np.set("position_ms", position ? *position : json::Value(0));
        const json::Value* speed = action->find("speed");
        np.set("speed", speed ? *speed : json::Value(1.0));
        np.set("updated_at_ms", now_ms());
        // One record per library: the latest report replaces the former, whichever device sent it.
        library.now_playing = std::move(np);
        library.playing_device = device->id;
        return json_reply(json::Value(json::Object()));
    }

    // Also reached by a known path with a method it does not serve, such as a GET of /v1/ack, but
    // only with a valid token.
    return error_reply(404, "not_found", "no such endpoint");
}

} // namespace test_support
