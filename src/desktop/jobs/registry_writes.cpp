/*
 * Hands the shared queue to one worker job that writes whatever is queued when it runs; an error
 * becomes a result whose single failure carries the label.
 */
#include "desktop/jobs/registry_writes.hpp"

namespace worker {

Result<void> start_registry_writes(const Spawner& spawn, base::Sender<RegistryWriteResult> sender,
                                   std::shared_ptr<libraries::RegistryWrites> writes, std::string label) {
    // The job co-owns the queue, which so outlives a caller that lets go first.
    return spawn_one_message<RegistryWriteResult>(
        spawn, std::move(sender), [writes = std::move(writes)] { return writes->write_queued(); },
        [label = std::move(label)](Error error) {
            RegistryWriteResult failed;
            failed.failures.push_back({label, std::move(error)});
            return failed;
        },
        registry_write_job);
}

} // namespace worker
