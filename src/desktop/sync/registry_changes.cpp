#include "desktop/sync/registry_changes.hpp"

#include "desktop/frame/status_line.hpp"
#include "desktop/jobs/registry_writes.hpp"

namespace desktop {

void save_registry_change(Desktop& d, libraries::RegistryChange change) {
    if (auto applied = libraries::apply_on_copy(d.registry, change); !applied) {
        push_error(d, change.label, applied.error());
        return;
    }
    std::string label = change.label;
    d.registry_writes->queue(std::move(change), d.registry);
    // Refused a thread, the change waits in the queue for the next job or the end.
    (void)worker::start_registry_writes(d.deps.spawn, d.registry_written.sender(), d.registry_writes, std::move(label));
}

void reapply_registry_changes(Desktop& d) { d.registry_writes->reapply(d.registry); }

bool apply_registry_write_results(Desktop& d) {
    bool shown = false;
    while (auto result = d.registry_written.try_recv()) {
        d.registry_writes->forget_written(result->written_up_to);
        for (const auto& failure : result->failures) {
            // A switch's two changes fail alike (refused a thread, each job says so): one line.
            std::string text = labelled(failure.label, failure.error);
            remove_error(d, text);
            push_error(d, std::move(text));
            shown = true;
        }
    }
    return shown;
}

} // namespace desktop
