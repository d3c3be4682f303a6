#pragma once

// The window's own changes to the library registry (where the user was in a library, the last
// used library): applied to d.registry at once and written to the file by a worker, in order,
// so that the window never waits for the file's sync to the disk. A failure shows on the status
// line under the change's label when the worker answers. Whatever replaces d.registry with the
// file as it is now (a create, rename or removal, the end of a pairing run) keeps the changes
// still on their way, and the end of the window writes those not yet written.

#include "core/libraries/registry_writes.hpp"
#include "desktop/desktop.hpp"

namespace desktop {

// A change that fails on d.registry itself is shown at once and not written.
void save_registry_change(Desktop& d, libraries::RegistryChange change);
// Applies the changes not yet written (or given up) to d.registry again, after it was read
// afresh from the file.
void reapply_registry_changes(Desktop& d);
// The workers' answers; true when one showed a failure.
bool apply_registry_write_results(Desktop& d);

} // namespace desktop
