#pragma once

// Parsing the stored state is the main cost of recording an operation, and the audio worker
// records a checkpoint every second. The last state read or written on this thread is kept with
// its exact stored text: a later load whose text is byte for byte the same takes the kept copy
// instead of parsing again. Equality of the text is the whole validation, so another
// connection's write, a rolled-back transaction or a different library simply miss.

#include "base/error.hpp"
#include "core/store/store.hpp"
#include "sync/model.hpp"

#include <string>

namespace outbox::state_cache {

// The state of this stored text, parsed or from the kept copy; fails with
// "stored sync state is corrupt" when the text does not read as a state.
// With `take`, a kept copy is handed over rather than copied (the caller stores a new state).
Result<sync_model::state::State> parse(Store& store, std::string text, bool take = false);
// Keeps the state just stored under its text.
void remember(Store& store, std::string text, const sync_model::state::State& state);
void remember(Store& store, std::string text, sync_model::state::State&& state);

} // namespace outbox::state_cache
