#include "desktop/sync/sync_start.hpp"

#include "desktop/frame/library_load.hpp"

#include "desktop/jobs/sync_run.hpp"

namespace desktop {

namespace {

// The open library has a device token, or another library of the registry has one.
bool any_library_signed_in(const Desktop& d) {
    if (d.sync_status.has_token) return true;
    if (!d.deps.tokens) return false;
    for (const auto& entry : d.registry.libraries) {
        auto token = d.deps.tokens->load_device_token(entry.path);
        if (token && *token && !(*token)->empty()) return true;
    }
    return false;
}

} // namespace

void start_sync(Desktop& d, DesktopCx& cx) {
    if (d.sync_running || !any_library_signed_in(d)) return;
    d.sync_running = true;
    d.sync_started_at = d.now();
    d.sync_change_at.reset();
    if (d.sync_gate) d.sync_gate->mark_pending();

    worker::SyncJob job;
    job.gate = d.sync_gate;
    job.tokens = d.deps.tokens;
    job.targets.reserve(d.registry.libraries.size());
    // The open library held damaged or being checked takes no pass: its file opens for the check
    // alone.
    const bool open_usable = library_usable(d);
    for (const auto& entry : d.registry.libraries) {
        if (entry.id == d.library_id && !open_usable) continue;
        job.targets.push_back({entry.path, entry.id == d.library_id});
    }
    (void)worker::start_sync_run(d.deps.spawn, d.sync_channel.sender(), std::move(job));
    cx.notify();
}

} // namespace desktop
