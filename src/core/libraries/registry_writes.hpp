#pragma once

// The registry changes of one holder (the window) on their way to the file, in the order they
// were made. The holder applies a change to its own copy at once and queues it here; a worker
// writes what is queued, all of it in one read-modify-write of the file (update_registry), each
// change applied to the file as it holds it then, so that what other holders saved meanwhile
// stays. Whatever the holder reads afresh from the file before the worker has written gets the
// changes still on their way applied again (reapply), so its copy never goes back on them.

#include "base/error.hpp"
#include "core/libraries/libraries.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libraries {

struct RegistryChange {
    std::string label; // what the holder shows its failure under ("Switch library")
    // Applied to a copy, kept only when it succeeds; it may be applied more than once.
    std::function<Result<void>(LibraryRegistry&)> apply;
};

struct RegistryWriteFailure {
    std::string label;
    Error error;
};

// One write of the queue: the changes it wrote, up to `written_up_to` (those it could not write
// are given up, with their failures), so that the holder forgets them.
struct RegistryWritten {
    std::uint64_t written_up_to = 0;
    std::vector<RegistryWriteFailure> failures;
};

class RegistryWrites {
public:
    // `registry` is the holder's copy with the change applied: the file is written anew from it
    // when there is none.
    void queue(RegistryChange change, const LibraryRegistry& registry);
    // Writes every change queued and not yet taken by a write, in their order, one write at a
    // time (a later one waits for the one running). A change that fails is left out of the file
    // and comes back with its failure; when the file cannot be read or written, every change
    // taken fails with that error. Nothing queued: nothing is written.
    RegistryWritten write_queued();
    // The holder has taken up the answer of a write: the changes up to `up_to` are on the disk
    // or given up, and no longer applied again.
    void forget_written(std::uint64_t up_to);
    // Applies to `registry` (a copy read afresh from the file) every change not yet forgotten,
    // in order; those that fail on it are passed over.
    void reapply(LibraryRegistry& registry) const;
    // Changes queued and not yet taken by a write.
    std::size_t waiting() const;

private:
    struct Entry {
        std::uint64_t number;
        std::shared_ptr<const RegistryChange> change;
    };
    std::mutex write_mutex_; // held for a whole write: writes reach the file in their order
    mutable std::mutex mutex_;
    std::deque<Entry> entries_; // not forgotten yet, oldest first
    std::uint64_t queued_ = 0;  // the number of the latest change queued
    std::uint64_t taken_ = 0;   // the number of the latest change a write has taken
    LibraryRegistry holder_;    // the holder's copy as of its latest change
};

// Applies `change` to a copy of `registry` and keeps the copy when it succeeds.
Result<void> apply_on_copy(LibraryRegistry& registry, const RegistryChange& change);

} // namespace libraries
