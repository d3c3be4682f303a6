/*
 * Runs sync passes over a list of libraries and redeems sign-in codes, opening each library's
 * store only for the step that needs it. For a sync, run_sync collects the result, arm_gate passes
 * its outcome on to the player's gate, and only then does the result go to the sender. The start
 * functions keep the job in a shared pointer, because the body and the failure answer are separate
 * callables.
 */
#include "desktop/jobs/sync_run.hpp"

#include "core/libraries/held_store.hpp"
#include "core/store/feed_store.hpp"
#include "core/store/store.hpp"
#include "core/sync_client/sync_client.hpp"
#include "feed/fetch.hpp"

namespace worker {

namespace {

// Success gives arm(true, false, none). A SignedOut failure without a retry time gives arm(false,
// true, none), while a Server failure never holds and passes on only the retry time it may carry.
void arm_gate(const SyncJob& job, const SyncResult& result) {
    if (!job.gate) return;
    const auto& failure = result.failure;
    const bool hold = failure && (failure->kind == sync_client::SyncErrorKind::SignedOut ||
                                  failure->kind == sync_client::SyncErrorKind::UpdateRequired ||
                                  failure->kind == sync_client::SyncErrorKind::SequenceReuse ||
                                  failure->kind == sync_client::SyncErrorKind::WrongDevice);
    std::optional<player::SyncGate::Duration> retry;
    if (failure && failure->retry_after) retry = *failure->retry_after;
    job.gate->arm(!failure, hold, retry);
}

} // namespace

SyncResult run_sync(const SyncJob& job) {
    SyncResult result;
    if (!job.tokens) return result;
    for (const auto& target : job.targets) {
        // A library removed while the run goes on is passed over, its file not made again; so is
        // one another process holds, which syncs it itself.
        auto held = libraries::open_held_store(target.path);
        if (!held) continue;
        // Points into `held`, which lives for one turn of the loop, so the pointer must not be
        // kept past it.
        Store* store = &held->store;
        auto status = sync_client::status(*store, *job.tokens, target.path);
        if (!status || !status->has_token) continue;
        auto report = outbox::sync_pass(*store, *job.tokens, target.path);
        // Only the open library's report becomes the result. A failure in another library
        // therefore reaches neither the sender nor the gate.
        if (target.is_open) {
            result = std::move(report);
            continue;
        }
        for (const auto& [show, title] : report.missing_shows) {
            auto fetched = feed::fetch_feed(show);
            if (fetched) (void)store::store_feed(*store, show, *fetched);
        }
        // The first pass ran before these shows were in the store, so a second one follows now
        // that they may be. It runs even when some of the fetches failed.
        if (!report.missing_shows.empty()) (void)outbox::sync_pass(*store, *job.tokens, target.path);
    }
    return result;
}

void sync_thread(const base::Sender<SyncResult>& sender, const SyncJob& job) {
    SyncResult result = run_sync(job);
    arm_gate(job, result);
    (void)sender.send(std::move(result));
}

Result<void> start_sync_run(const Spawner& spawn, base::Sender<SyncResult> sender, SyncJob job) {
    auto shared = std::make_shared<SyncJob>(std::move(job));
    return spawn_one_message<SyncResult>(
        spawn, sender,
        [shared] {
            SyncResult result = run_sync(*shared);
            // The message is sent after this lambda returns, so whoever receives the result finds
            // the gate already armed.
            arm_gate(*shared, result);
            return result;
        },
        [shared](Error error) {
            SyncResult result;
            // The Server kind is not one that arm_gate holds on, and there is no retry time, so
            // the gate gets arm(false, false, none).
            result.failure = sync_client::SyncFailure{error.full(), std::nullopt, sync_client::SyncErrorKind::Server};
            arm_gate(*shared, result);
            return result;
        },
        "sync pass");
}

ConnectResult sign_in_with_code(const SignInJob& job) {
    auto failed = [](Error error) { return ConnectResult{std::move(error), ConnectSource::SignInCode, 0}; };
    if (!job.tokens) return failed(Error("sign in: no device token store"));
    auto held = libraries::open_held_store(job.database_path);
    if (!held) return failed(std::move(held).error());
    auto signed_in = sync_client::sign_in(held->store, job.server_address, job.code, *job.tokens, job.sync_database_path,
                                          job.device_name);
    if (!signed_in) return failed(std::move(signed_in).error());
    return ConnectResult{std::nullopt, ConnectSource::SignInCode, 0};
}

Result<void> start_sign_in(const Spawner& spawn, base::Sender<ConnectResult> sender, SignInJob job) {
    auto shared = std::make_shared<SignInJob>(std::move(job));
    return spawn_one_message<ConnectResult>(
        spawn, sender, [shared] { return sign_in_with_code(*shared); },
        [](Error error) { return ConnectResult{std::move(error), ConnectSource::SignInCode, 0}; });
}

} // namespace worker
