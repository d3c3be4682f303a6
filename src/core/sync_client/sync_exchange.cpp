// The network half of a sync pass: snapshot when the library starts from nothing, push of the
// pending batches, pull of every device's operations. It writes nothing; what it received goes
// back to the pass in the outcome, also when it stopped early.

#include "core/sync_client/sync_client.hpp"

#include "sync/sync_json.hpp"

#include <fmt/format.h>

namespace sync_client {

namespace {

SyncError bad_answer(std::string_view what, std::string_view held) {
    return SyncError{fmt::format("the sync server's answer to the {} held {}", what, held), SyncErrorKind::Server};
}

// What a member held instead, in few words: a text or a list can be megabytes long.
std::string held_instead(const json::Value& v) {
    switch (v.kind()) {
    case json::Kind::string: return "a text";
    case json::Kind::array: return "a list";
    case json::Kind::object: return "an object";
    default: return json::describe(v);
    }
}

// A member the client reads, of the kind it must have; the error names what was there instead.
std::expected<const json::Value*, SyncError> member_of_kind(const json::Value& reply, std::string_view what,
                                                            std::string_view name, json::Kind kind,
                                                            std::string_view expected) {
    const json::Value* v = reply.find(name);
    if (!v) return std::unexpected(bad_answer(what, fmt::format("no \"{}\"", name)));
    if (v->kind() != kind) {
        return std::unexpected(
            bad_answer(what, fmt::format("\"{}\" as {}, expected {}", name, held_instead(*v), expected)));
    }
    return v;
}

// The snapshot, the push and the pull take a JSON object with status 2xx and nothing else: an
// HTML page of a captive portal, null, a cut or oversized body is no answer from the sync
// server, and taking it for an empty one would report a pass as done that moved nothing.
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
    if (!held.empty()) return std::unexpected(bad_answer(what, held));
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
    auto reply = object_reply(client, "GET", "/v1/snapshot", token, std::nullopt, "snapshot");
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
        // The server can only acknowledge what it was sent. Anything else is no acknowledgement
        // at all: taken as one it would delete operations that never reached the server, and
        // those recorded after this pass read its batches, so that no device ever saw them.
        auto acked_value = member_of_kind(*reply, "push", "acked_seq", json::Kind::u64, "an unsigned integer");
        if (!acked_value) {
            stop(outcome, std::move(acked_value.error()));
            return outcome;
        }
        const std::uint64_t acked = (*acked_value)->u64_unchecked();
        const std::uint64_t pushed = std::max(outcome.highest_pushed, batch_top);
        if (acked > pushed) {
            stop(outcome,
                 bad_answer("push", fmt::format("\"acked_seq\" {}, above the highest seq pushed ({})", acked, pushed)));
            return outcome;
        }
        outcome.highest_pushed = pushed;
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
        // Every member is checked before any is taken: a page of the wrong shape moves nothing.
        auto ops = member_of_kind(*reply, "pull", "ops", json::Kind::array, "a list");
        if (!ops) {
            stop(outcome, std::move(ops.error()));
            return outcome;
        }
        auto next = member_of_kind(*reply, "pull", "next", json::Kind::u64, "an unsigned integer");
        if (!next) {
            stop(outcome, std::move(next.error()));
            return outcome;
        }
        auto more_value = member_of_kind(*reply, "pull", "more", json::Kind::boolean, "true or false");
        if (!more_value) {
            stop(outcome, std::move(more_value.error()));
            return outcome;
        }
        // The cursor is the server's own place in its log; it can stay, but a step back would
        // apply again what this library holds already.
        if ((*next)->u64_unchecked() < cursor) {
            stop(outcome, bad_answer("pull", fmt::format("\"next\" {} below the cursor {}", (*next)->u64_unchecked(),
                                                         cursor)));
            return outcome;
        }
        PulledPage page;
        sync_json::OpsCursor walk{std::span<const json::Value>(*(*ops)->as_array())};
        while (auto op = sync_json::op_from_value(walk)) page.ops.push_back(std::move(*op));
        page.next = (*next)->u64_unchecked();
        const bool more = *(*more_value)->as_bool();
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
