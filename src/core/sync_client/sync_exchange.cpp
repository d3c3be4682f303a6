// The network half of a sync pass: snapshot when the library starts from nothing, push of the
// pending batches, pull of every device's operations. It writes nothing; what it received goes
// back to the pass in the outcome, also when it stopped early.

#include "core/sync_client/sync_client.hpp"

#include "sync/sync_json.hpp"

#include <fmt/format.h>

namespace sync_client {

namespace {

std::optional<std::uint64_t> unsigned_member(const json::Value& reply, std::string_view name) {
    const json::Value* v = reply.is_object() ? reply.find(name) : nullptr;
    if (!v) return std::nullopt;
    if (v->kind() == json::Kind::u64) return v->u64_unchecked();
    return std::nullopt;
}

// The push and the pull take a JSON object with status 2xx and nothing else: an HTML page of a
// captive portal, null, a cut or oversized body is no answer from the sync server, and taking
// it for an empty one would report a pass as done that moved nothing.
std::expected<json::Value, SyncError> object_reply(const SyncClient& client, std::string_view method,
                                                   std::string_view path, const std::string& token,
                                                   const std::optional<json::Value>& body, std::string_view what) {
    auto reply = request_reply(client, method, path, token, body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    std::string_view held;
    switch (reply->body) {
    case ReplyBody::Json: held = reply->value.is_object() ? "" : "JSON that is no object"; break;
    case ReplyBody::Empty: held = "nothing"; break;
    case ReplyBody::NotJson: held = "no JSON"; break;
    case ReplyBody::TooLarge: held = "more than 4 MiB"; break;
    }
    if (!held.empty()) {
        return std::unexpected(
            SyncError{fmt::format("the sync server's answer to the {} held {}", what, held), SyncErrorKind::Server});
    }
    return std::move(reply->value);
}

void stop(ExchangeOutcome& outcome, SyncError error) {
    if (error.kind == SyncErrorKind::SignedOut) {
        outcome.signed_out = std::move(error.message);
    } else {
        outcome.error = std::move(error);
    }
}

std::expected<sync_model::Snapshot, SyncError> fetch_snapshot(const SyncClient& client, const std::string& token) {
    auto reply = request(client, "GET", "/v1/snapshot", token);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto snapshot = sync_json::snapshot_from_value(*reply);
    if (!snapshot) {
        return std::unexpected(
            SyncError{fmt::format("invalid snapshot: {}", snapshot.error().full()), SyncErrorKind::Server});
    }
    return std::move(*snapshot);
}

} // namespace

ExchangeOutcome exchange(PreparedPass pass) {
    const SyncClient client(pass.server_address, pass.timeout);
    ExchangeOutcome outcome;
    outcome.server_address = pass.server_address;
    outcome.token = pass.token;
    outcome.timeout = pass.timeout;

    if (pass.needs_snapshot) {
        auto snapshot = fetch_snapshot(client, pass.token);
        if (!snapshot) {
            stop(outcome, std::move(snapshot.error()));
            return outcome;
        }
        json::Object ack;
        ack.set("cursor", snapshot->cursor);
        (void)request(client, "POST", "/v1/ack", pass.token, json::Value(std::move(ack)));
        outcome.snapshot = std::move(*snapshot);
    }

    std::uint64_t highest = 0;
    for (const auto& batch : pass.batches) {
        json::Array ops;
        ops.reserve(batch.size());
        std::uint64_t batch_top = 0;
        for (const auto& op : batch) {
            ops.push_back(sync_json::op_to_value(op));
            batch_top = std::max(batch_top, op.seq);
        }
        json::Object body;
        body.set("ops", json::Value(std::move(ops)));
        auto reply = object_reply(client, "POST", "/v1/ops", pass.token, json::Value(std::move(body)), "push");
        if (!reply) {
            stop(outcome, std::move(reply.error()));
            return outcome;
        }
        outcome.highest_pushed = std::max(outcome.highest_pushed, batch_top);
        // The server can only acknowledge what it was sent: a larger value would delete
        // operations recorded after this pass read its batches, before they were ever pushed.
        const std::uint64_t acked = std::min(unsigned_member(*reply, "acked_seq").value_or(0), outcome.highest_pushed);
        outcome.acked.push_back(acked);
        if (highest > 0 && acked <= highest) break;
        highest = std::max(highest, acked);
    }

    std::uint64_t cursor = pass.cursor;
    std::size_t snapshots = 0;
    std::size_t stalled = 0;
    for (std::size_t page_count = 0;; ++page_count) {
        if (page_count >= max_pages_per_pass) {
            stop(outcome, SyncError{"sync server sent too many pages in one pass", SyncErrorKind::Server});
            return outcome;
        }
        auto reply = object_reply(client, "GET", fmt::format("/v1/ops?after={}&limit={}", cursor, 100), pass.token,
                                  std::nullopt, "pull");
        if (!reply) {
            if (reply.error().message.find("snapshot_required") == std::string::npos) {
                stop(outcome, std::move(reply.error()));
                return outcome;
            }
            if (++snapshots > max_snapshot_fetches) {
                stop(outcome, SyncError{"sync server keeps asking for a snapshot", SyncErrorKind::Server});
                return outcome;
            }
            auto snapshot = fetch_snapshot(client, pass.token);
            if (!snapshot) {
                stop(outcome, std::move(snapshot.error()));
                return outcome;
            }
            outcome.snapshot = std::move(*snapshot);
            continue;
        }
        PulledPage page;
        if (const json::Value* ops = reply->find("ops"); ops && ops->as_array()) {
            sync_json::OpsCursor walk{std::span<const json::Value>(*ops->as_array())};
            while (auto op = sync_json::op_from_value(walk)) page.ops.push_back(std::move(*op));
        }
        // The cursor is the server's own place in its log; a page says nothing else about it,
        // so its "next" cannot be checked here.
        page.next = unsigned_member(*reply, "next").value_or(cursor);
        const json::Value* m = reply->find("more");
        const bool more = m && m->as_bool() == std::optional<bool>(true);
        const bool progressed = page.next > cursor;
        cursor = page.next;
        outcome.pages.push_back(std::move(page));
        if (!more) return outcome;
        // A page that leaves the cursor where it was would come back the same for ever.
        stalled = progressed ? 0 : stalled + 1;
        if (stalled >= max_stalled_pages) {
            stop(outcome, SyncError{"sync server pages make no progress", SyncErrorKind::Server});
            return outcome;
        }
    }
}

} // namespace sync_client
