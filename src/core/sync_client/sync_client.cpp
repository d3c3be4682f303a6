/*
 * Sends single requests to the sync server and sorts each outcome into a Reply or a SyncError with
 * a kind; request_reply does the work and request passes on only its JSON value. Address helpers
 * supply and check the base address that the request path is appended to. Failures and successes
 * are kept in two sync_meta rows: record_failure raises sync_fail_count and derives the retry
 * delay from it, record_success resets both rows, and status reads sync_last_error back along with
 * the library's other sync details.
 */
#include "core/sync_client/sync_client.hpp"

#include "base/unicode.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace sync_client {

std::string_view kind_name(SyncErrorKind kind) {
    switch (kind) {
    case SyncErrorKind::NotEnrolled: return "NotEnrolled";
    case SyncErrorKind::SignedOut: return "SignedOut";
    case SyncErrorKind::UpdateRequired: return "UpdateRequired";
    case SyncErrorKind::SequenceReuse: return "SequenceReuse";
    case SyncErrorKind::WrongDevice: return "WrongDevice";
    case SyncErrorKind::PayloadTooLarge: return "PayloadTooLarge";
    case SyncErrorKind::Network: return "Network";
    case SyncErrorKind::Server: return "Server";
    }
    // Reached only by a value outside the enumerators; without it the function would end with no
    // return value.
    return "Server";
}

namespace {

// Gives null when either level is absent or the inner member is not a string. The result points
// into `value`, so it must not outlive it.
const std::string* string_at(const json::Value& value, std::string_view outer, std::string_view inner) {
    const json::Value* o = value.find(outer);
    if (!o) return nullptr;
    const json::Value* i = o->find(inner);
    return i ? i->as_string() : nullptr;
}

} // namespace

std::expected<Reply, SyncError> request_reply(const SyncClient& client, std::string_view method,
                                              std::string_view path, const std::optional<std::string>& token,
                                              const std::optional<json::Value>& body) {
    http::Request req;
    // Plain concatenation: the base address has no trailing slash, so `path` must bring its
    // leading one.
    req.url = client.base_address() + std::string(path);
    req.redirects = http::Redirects::manual;
    req.total_timeout = client.timeout();
    // Connecting may take at most 15 seconds of the total: the default 30 s gives 15 s, a 5 s
    // time-out stays 5 s.
    req.connect_timeout = std::min<std::chrono::milliseconds>(client.timeout(), std::chrono::seconds(15));
    if (token) req.headers.push_back({"Authorization", "Bearer " + *token});
    if (method == "POST") {
        req.method = "POST";
        req.headers.push_back({"Content-Type", "application/json"});
        req.body = body ? json::to_text(*body) : std::string("{}");
    }
    // The body is collected up to the cap; a longer one counts as empty, not as a failure.
    std::string received;
    bool oversized = false;
    req.on_body = [&](std::string_view piece) {
        // Tested before appending, so `received` never exceeds the cap; a body of exactly
        // max_reply_bytes still passes, and the piece that would cross it is dropped whole.
        if (received.size() + piece.size() > max_reply_bytes) {
            oversized = true;
            return false;
        }
        received.append(piece);
        return true;
    };
    auto response = http::perform(req);
    if (!response) {
        return std::unexpected(
            SyncError{fmt::format("cannot reach the sync server: {}", response.error().full()), SyncErrorKind::Network});
    }
    Reply reply;
    // This test must come first: a cut body could otherwise be taken for an empty one or for
    // broken JSON.
    if (oversized || response->stopped) {
        reply.body = ReplyBody::TooLarge;
    } else if (received.empty()) {
        reply.body = ReplyBody::Empty;
    } else if (auto parsed = json::parse(received, {.keep_repeated_keys = true})) {
        // Repeated members are kept, so that readers that must refuse them can see them.
        reply.value = std::move(*parsed);
    } else {
        reply.body = ReplyBody::NotJson;
    }
    const json::Value& value = reply.value;
    const long status = response->status;
    // A 2xx status succeeds whatever the body held; callers that need JSON must look at
    // reply.body, as the exchange does.
    if (status >= 200 && status <= 299) return reply;
    const std::string* code_text = string_at(value, "error", "code");
    const std::string* message_text = string_at(value, "error", "message");
    const std::string code = code_text ? *code_text : std::string();
    const std::string message = message_text ? *message_text : std::string("sync server error");
    SyncErrorKind kind = SyncErrorKind::Server;
    // The order decides when status and code disagree: a 401 is SignedOut whatever its code, while
    // a 413 counts as PayloadTooLarge only if no code above matched.
    if (status == 401 || code == "unauthorized") {
        kind = SyncErrorKind::SignedOut;
    } else if (code == "wrong_device") {
        kind = SyncErrorKind::WrongDevice;
    } else if (code == "sequence_reuse") {
        kind = SyncErrorKind::SequenceReuse;
    } else if (code == "unsupported_schema") {
        kind = SyncErrorKind::UpdateRequired;
    } else if (status == 413) {
        kind = SyncErrorKind::PayloadTooLarge;
    }
    // A proxy's or gateway's own error page has no code to show.
    std::string text = code.empty() ? fmt::format("{} (HTTP {})", message, status)
                                    : fmt::format("{} ({}, HTTP {})", message, code, status);
    // The exchange searches this message for "snapshot_required" to decide whether to fetch a
    // snapshot, so the server's code has to stay in the text.
    return std::unexpected(SyncError{std::move(text), kind});
}

std::expected<json::Value, SyncError> request(const SyncClient& client, std::string_view method, std::string_view path,
                                              const std::optional<std::string>& token,
                                              const std::optional<json::Value>& body) {
    auto reply = request_reply(client, method, path, token, body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // reply.body is lost here, so a null result may mean an empty, non-JSON or oversized body as
    // well as a JSON null.
    return std::move(reply->value);
}

std::string default_server_address() {
    for (const char* name : {"ORBELWICK_SYNC_SERVER", "ORBELWICK_ACCOUNT_URL"}) {
        const char* value = std::getenv(name);
        // A variable that is set but blank is passed over, and the next name is tried. The address
        // is trimmed but not validated here.
        if (value && !base::unicode::trim(value).empty()) return std::string(base::unicode::trim(value));
    }
    return "https://sync.example.invalid";
}

Result<std::string> validate_server_address(std::string_view text) {
    auto parsed = url::parse(base::unicode::trim(text));
    if (!parsed) return base::fail(std::move(parsed.error()).context("invalid server address"));
    const std::string host = parsed->hostname();
    const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
    if (parsed->scheme == "http") {
        if (!loopback) return base::fail("refusing a plain http:// server address except on loopback");
    } else if (parsed->scheme != "https") {
        return base::fail(fmt::format("server address must be https (got {})", parsed->scheme));
    }
    // Request paths start with a slash, so one left at the end here would be doubled in every URL.
    std::string href = parsed->href();
    while (!href.empty() && href.back() == '/') href.pop_back();
    return href;
}

Result<SyncFailure> record_failure(Store& store, const SyncError& error) {
    auto stored = TRY(outbox::meta_get(store, "sync_fail_count"));
    // The number of failures before this one; a missing or unparsable count starts again from 0.
    const std::uint64_t n = stored ? outbox::parse_unsigned(*stored).value_or(0) : 0;
    TRY(store.db().execute("INSERT INTO sync_meta (key, value) VALUES ('sync_fail_count', ?1)"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           fmt::format("{}", n + 1)));
    TRY(store.db().execute("INSERT INTO sync_meta (key, value) VALUES ('sync_last_error', ?1)"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           fmt::format("{}: {}", kind_name(error.kind), error.message)));
    // Doubles from 5 seconds up to five minutes: n = 0 gives 5, n = 1 gives 10, n = 5 gives 160,
    // and n = 6 gives 320, cut to 300. Limiting the shift to 6 keeps a long run of failures from
    // overflowing it.
    const std::uint64_t seconds = std::min<std::uint64_t>(5ull << std::min<std::uint64_t>(n, 6), 300);
    return SyncFailure{error.message, std::chrono::seconds(seconds), error.kind};
}

Result<void> record_success(Store& store) {
    // One statement resets both rows, so the next failure waits 5 seconds again.
    TRY(store.db().execute("INSERT INTO sync_meta (key, value) VALUES ('sync_fail_count', '0'), ('sync_last_error', '')"
                           " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    return {};
}

Result<SyncStatus> status(Store& store, DeviceTokenStore& tokens, const std::filesystem::path& db_path) {
    SyncStatus s;
    s.device_id = TRY(outbox::meta_get(store, "device_id"));
    s.server_url = TRY(outbox::meta_get(store, "server_url"));
    s.library_id = TRY(outbox::meta_get(store, "library_id"));
    s.library_name = TRY(outbox::meta_get(store, "library_name"));
    s.cursor = TRY(outbox::read_cursor(store));
    s.pending = TRY(outbox::outbox_count(store));
    s.has_token = TRY(tokens.load_device_token(db_path)).has_value();
    auto last = TRY(outbox::meta_get(store, "sync_last_error"));
    // record_success stores an empty text instead of deleting the row, so empty means no error
    // here.
    if (last && !last->empty()) s.last_error = std::move(last);
    return s;
}

} // namespace sync_client
