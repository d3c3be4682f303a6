// One sync pass: backfills, preparation, exchange, then each result in its own transaction,
// the acknowledgement and the failure bookkeeping.

#include "core/sync_client/sync_client.hpp"

#include "sync/sync_json.hpp"

#include <fmt/format.h>

namespace sync_client {

namespace {

// At most this many operations leave the outbox in one pass; later rows wait for another pass. A
// full read of 400 small operations makes four batches of 100, and large ones make more because of
// the byte limit.
constexpr std::uint64_t outbox_read_limit = 400;
constexpr std::size_t batch_ops = 100;
constexpr std::size_t batch_bytes = 524288;

// Stores the failure and puts the stored form into the report. If the store refuses the write, a
// stand-alone failure of the same kind goes in, so report.failure is set either way and the caller
// can return at once.
void record_failure_reported(Store& store, SyncPassReport& report, SyncErrorKind kind, std::string text) {
    auto recorded = record_failure(store, SyncError{std::move(text), kind});
    if (recorded) {
        report.failure = std::move(*recorded);
    } else {
        report.failure = SyncFailure{"could not record sync failure", std::nullopt, kind};
    }
}

SyncFailure failure(SyncErrorKind kind, std::string text) { return SyncFailure{std::move(text), std::nullopt, kind}; }

} // namespace

// Collects what the exchange needs from the store and the token store, so that the exchange itself
// touches neither. The first check that fails ends the preparation, and its error kind decides in
// sync_pass whether the token is deleted.
std::expected<PreparedPass, SyncFailure> prepare_pass(Store& store, DeviceTokenStore& tokens,
                                                      const std::filesystem::path& db_path) {
    auto device = outbox::device_id(store);
    if (!device || !*device) return std::unexpected(failure(SyncErrorKind::NotEnrolled, "no device identity enrolled"));
    auto server = outbox::meta_get(store, "server_url");
    if (!server || !*server) {
        return std::unexpected(failure(SyncErrorKind::Server, "no sync server configured; sign in first"));
    }
    auto token = tokens.load_device_token(db_path);
    // A token file that is there but cannot be read now (the key store away) fails the pass
    // and keeps the file; only a token that is not there signs the library out.
    if (!token) return std::unexpected(failure(SyncErrorKind::Server, token.error().full()));
    if (!*token) return std::unexpected(failure(SyncErrorKind::SignedOut, "no device token; sign in again"));
    // sync_pass has already tried this backfill and dropped its error; here an error ends the pass
    // before the outbox is read.
    auto backfill = db::with_immediate(store.db(), [&] { return outbox::backfill_show_settings(store); });
    if (!backfill) {
        return std::unexpected(
            failure(SyncErrorKind::Server, fmt::format("backfill show settings: {}", backfill.error().full())));
    }
    const std::uint64_t cursor = outbox::read_cursor(store).value_or(0);
    bool needs_snapshot = false;
    if (cursor == 0) {
        auto st = outbox::shared_state(store);
        // A snapshot is asked for only when the cursor is 0 and the shared state has version total
        // 0. A state that cannot be read leaves this false.
        needs_snapshot = st && sync_model::state::version_total((*st)->version) == 0;
    }
    auto ops = outbox::read_outbox_batch(store, outbox_read_limit);
    if (!ops) return std::unexpected(failure(SyncErrorKind::Server, ops.error().full()));

    PreparedPass pass;
    pass.server_address = **server;
    pass.token = **token;
    // Counts the bytes of the current batch. With two operations of 300000 bytes, the first brings
    // it to 300003; the second would make 600004, over 524288, so it opens a new batch and the
    // count restarts at 2.
    std::size_t running = 2;
    std::uint64_t top = 0;
    for (auto& op : *ops) {
        std::string text;
        sync_json::write_op(op, text);
        const std::size_t size = text.size() + 1;
        // The limits are tested only against a batch that already holds something. A single
        // operation larger than the byte limit therefore still goes out, alone in its batch.
        if (!pass.batches.empty() && !pass.batches.back().empty() &&
            (pass.batches.back().size() >= batch_ops || running + size > batch_bytes)) {
            pass.batches.emplace_back();
            running = 2;
        }
        if (pass.batches.empty()) pass.batches.emplace_back();
        // Read before the move below, which gives op away.
        top = std::max(top, op.seq);
        pass.batches.back().push_back(std::move(op));
        running += size;
    }
    // From here on these rows may reach the server as they stand; the checkpoint writer must not
    // rewrite them in place any more.
    if (top > 0) {
        auto marked = db::with_immediate(store.db(), [&] { return outbox::mark_pushed(store, top); });
        if (!marked) return std::unexpected(failure(SyncErrorKind::Server, marked.error().full()));
    }
    pass.cursor = outbox::read_cursor(store).value_or(0);
    pass.needs_snapshot = needs_snapshot;
    return pass;
}

// Applies the outcome in a fixed order: acknowledged rows, snapshot, pulled pages, then the
// exchange's own error. An early return keeps what the earlier steps stored and counted.
SyncPassReport finish_pass(Store& store, ExchangeOutcome outcome, DeviceTokenStore& tokens,
                           const std::filesystem::path& db_path, SyncPassReport report) {
    // A sign-out comes before everything else, so nothing else in the outcome is applied and the
    // outbox rows stay.
    if (outcome.signed_out) {
        (void)tokens.delete_device_token(db_path);
        record_failure_reported(store, report, SyncErrorKind::SignedOut, std::move(*outcome.signed_out));
        return report;
    }
    for (const std::uint64_t acked : outcome.acked) {
        auto removed = outbox::delete_acked(store, acked);
        if (!removed) {
            record_failure_reported(store, report, SyncErrorKind::Server, removed.error().full());
            return report;
        }
        report.acked_removed += *removed;
    }
    // The snapshot goes in before the pages, which are then applied on top of it.
    if (outcome.snapshot) {
        if (auto absorbed = outbox::absorb_snapshot(store, *outcome.snapshot); !absorbed) {
            record_failure_reported(store, report, SyncErrorKind::Server,
                                    fmt::format("snapshot install failed: {}", absorbed.error().full()));
            return report;
        }
    }
    for (const auto& page : outcome.pages) {
        // Counted before the page is applied, so pulled includes a page that fails, while applied,
        // waiting and skipped cover only pages that went in.
        report.pulled += page.ops.size();
        auto result = outbox::apply_pulled_ops(store, page.ops, page.next);
        if (!result) {
            record_failure_reported(store, report, SyncErrorKind::Server,
                                    fmt::format("applying pulled operations failed: {}", result.error().full()));
            return report;
        }
        report.applied += result->applied;
        report.waiting += result->waiting;
        report.skipped += result->skipped;
    }
    // Looked at only now, so that whatever arrived before the exchange broke off is kept.
    if (outcome.error) {
        record_failure_reported(store, report, outcome.error->kind, std::move(outcome.error->message));
        return report;
    }
    json::Object ack;
    // Read from the store after the pages are applied, so the server is told what this device
    // holds and not merely what it received.
    ack.set("cursor", outbox::read_cursor(store).value_or(0));
    auto acked = request(SyncClient(outcome.server_address, outcome.timeout), "POST", "/v1/ack", outcome.token,
                         json::Value(std::move(ack)));
    // Only a sign-out fails the pass here. After any other error the pass still counts as a
    // success, and the next completed pass sends its cursor again.
    if (!acked && acked.error().kind == SyncErrorKind::SignedOut) {
        (void)tokens.delete_device_token(db_path);
        record_failure_reported(store, report, SyncErrorKind::SignedOut, std::move(acked.error().message));
        return report;
    }
    if (auto missing = outbox::shows_missing_locally(store)) report.missing_shows = std::move(*missing);
    // When the check itself fails, work is assumed to be left.
    report.played_backfill_pending = outbox::played_backfill_pending(store).value_or(true);
    (void)record_success(store);
    return report;
}

} // namespace sync_client

namespace outbox {

using sync_client::SyncPassReport;
namespace state = sync_model::state;

namespace {

// Rows looked at per pass: 1200 played episodes take three passes, of 500, 500 and 200.
constexpr std::int64_t played_page = 500;

// A mark that is missing, unreadable, not a number or above INT64_MAX counts as 0. The scan then
// starts over, and episodes already played in the shared state are skipped.
std::int64_t played_mark(Store& store) {
    auto text = meta_get(store, "played_rowid");
    if (!text || !*text) return 0;
    auto value = parse_unsigned(**text);
    return value && *value <= INT64_MAX ? static_cast<std::int64_t>(*value) : 0;
}

// Must run inside the caller's transaction: the outbox rows, the changed state and the new mark
// belong together.
Result<void> played_backfill_page(Store& store, const std::string& device) {
    auto rows = TRY((store.db().query_all<std::int64_t, std::string>(
        "SELECT rowid, id FROM episodes WHERE played = 1 AND rowid > ?1 ORDER BY rowid LIMIT ?2", played_mark(store),
        played_page)));
    if (rows.empty()) return {};
    auto current = TRY(load_state_for_update(store));
    std::vector<sync_model::Op> batch;
    std::int64_t mark = 0;
    for (const auto& [rowid, episode] : rows) {
        // Moved on before the skip below, so an episode without a key or already marked played is
        // not visited again. If rows 7, 9 and 12 are read and 12 is skipped, the mark becomes 12.
        mark = rowid;
        auto key = TRY(episode_key_for(store, episode));
        if (!key || state::played_flag(current, *key)) continue;
        // Each operation is built from the current state and applied to it at once, so the next
        // one builds on its result.
        auto op = state::new_local_op(current, device, sync_model::OpKind::SetPlayed{std::move(*key), true});
        auto applied = state::apply_op(current, op);
        if (!applied) return base::fail(fmt::format("played backfill does not apply: {}", applied.error().text()));
        TRY(store.db().execute("INSERT INTO sync_outbox (seq, op_id, op_json) VALUES (?1, ?2, ?3)", op.seq, op.id,
                               sync_json::op_to_text(op)));
        batch.push_back(std::move(op));
    }
    // A played write drops the episode's sessions: its checkpoint goes as it does elsewhere.
    TRY(mirror_changes(store, current, batch));
    // Gives the state away, so it has to follow mirror_changes, which still reads it.
    TRY(store_applied(store, std::move(current), batch));
    return meta_set(store, "played_rowid", fmt::format("{}", mark));
}

} // namespace

// Uses the same filter as the page query, so true means another page has rows to look at, though
// some may turn out to need no operation.
Result<bool> played_backfill_pending(Store& store) {
    return store.db().query_one<bool>("SELECT EXISTS(SELECT 1 FROM episodes WHERE played = 1 AND rowid > ?1)",
                                      played_mark(store));
}

SyncPassReport sync_pass(Store& store, sync_client::DeviceTokenStore& tokens, const std::filesystem::path& db_path,
                         const sync_client::PassOptions& options) {
    SyncPassReport report;
    // Backfill failures are not the pass's: it goes on, and the next pass tries them again.
    (void)db::with_immediate(store.db(), [&]() -> Result<void> {
        auto device = TRY(device_id(store));
        // Without a device identity no backfill runs; prepare_pass then reports the pass as not
        // enrolled.
        if (!device) return {};
        TRY(backfill_structure(store));
        TRY(backfill_show_settings(store));
        TRY(backfill_current_flags(store));
        return played_backfill_page(store, *device);
    });
    // Set here for a pass that ends early; finish_pass reads it again on success.
    report.played_backfill_pending = played_backfill_pending(store).value_or(true);
    auto prepared = sync_client::prepare_pass(store, tokens, db_path);
    if (!prepared) {
        if (prepared.error().kind == sync_client::SyncErrorKind::SignedOut) (void)tokens.delete_device_token(db_path);
        // The message is copied, not moved, because the prepared error is still needed as the
        // report's failure when recording fails.
        auto recorded = sync_client::record_failure(
            store, sync_client::SyncError{prepared.error().message, prepared.error().kind});
        report.failure = recorded ? std::move(*recorded) : std::move(prepared.error());
        return report;
    }
    prepared->timeout = options.timeout;
    // The exchange gets only the prepared values and not the store, so no transaction of this pass
    // is open while it waits on the network.
    auto outcome = sync_client::exchange(std::move(*prepared));
    return sync_client::finish_pass(store, std::move(outcome), tokens, db_path, std::move(report));
}

} // namespace outbox
