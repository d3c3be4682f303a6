/*
 * Numbers each queued change, hands the untaken ones to a single write, and keeps them in the
 * queue until the holder reports them written. The write runs under write_mutex_ alone; mutex_ is
 * held just to take the batch, so queue and reapply need not wait for the disk. Because a taken
 * change stays in entries_ until forget_written, reapply still covers it while its write is
 * running.
 */
#include "core/libraries/registry_writes.hpp"

#include <algorithm>

namespace libraries {

Result<void> apply_on_copy(LibraryRegistry& registry, const RegistryChange& change) {
    LibraryRegistry attempt = registry;
    // A failing change returns here, before the assignment, so a half-made edit never reaches the
    // caller's registry.
    TRY(change.apply(attempt));
    registry = std::move(attempt);
    return {};
}

void RegistryWrites::queue(RegistryChange change, const LibraryRegistry& registry) {
    std::lock_guard lock(mutex_);
    entries_.push_back({++queued_, std::make_shared<const RegistryChange>(std::move(change))});
    holder_ = registry;
}

RegistryWritten RegistryWrites::write_queued() {
    std::lock_guard order(write_mutex_);
    std::vector<std::shared_ptr<const RegistryChange>> batch;
    LibraryRegistry registry;
    RegistryWritten written;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e.number > taken_) batch.push_back(e.change);
        }
        // Marked as taken before the file is touched: a change queued during this write gets a
        // higher number and waits for the next one.
        taken_ = queued_;
        written.written_up_to = queued_;
        registry = holder_;
    }
    if (batch.empty()) return written;
    // One read-modify-write for all of them: the later changes of a batch supersede the earlier
    // ones in memory, and the file is synced to the disk once.
    auto saved = update_registry(registry, [&](LibraryRegistry& now) -> Result<void> {
        written.failures.clear();
        for (const auto& change : batch) {
            if (auto applied = apply_on_copy(now, *change); !applied)
                written.failures.push_back({change->label, std::move(applied).error()});
        }
        return {};
    });
    if (!saved) {
        // The whole write failed, so failures of single changes no longer matter. Each label is
        // reported once: two changes sharing a label give one failure.
        written.failures.clear();
        for (const auto& change : batch) {
            const bool told = std::any_of(written.failures.begin(), written.failures.end(),
                                          [&](const RegistryWriteFailure& f) { return f.label == change->label; });
            if (!told) written.failures.push_back({change->label, saved.error()});
        }
    }
    return written;
}

void RegistryWrites::forget_written(std::uint64_t up_to) {
    std::lock_guard lock(mutex_);
    while (!entries_.empty() && entries_.front().number <= up_to) entries_.pop_front();
}

void RegistryWrites::reapply(LibraryRegistry& registry) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) (void)apply_on_copy(registry, *e.change);
}

std::size_t RegistryWrites::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [&](const Entry& e) { return e.number > taken_; }));
}

} // namespace libraries
