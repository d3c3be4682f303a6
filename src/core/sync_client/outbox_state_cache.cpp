#include "core/sync_client/outbox_state_cache.hpp"

#include "sync/sync_json.hpp"

#include <optional>

namespace outbox::state_cache {

namespace {

struct Kept {
    std::string text;
    sync_model::state::State state;
};

// Small states are cheap to parse and not worth a copy held per thread.
constexpr std::size_t min_kept_size = 4096;

std::optional<Kept>& kept() {
    thread_local std::optional<Kept> slot;
    return slot;
}

} // namespace

Result<sync_model::state::State> parse(Store&, std::string text, bool take) {
    auto& slot = kept();
    if (slot && slot->text == text) {
        if (!take) return slot->state;
        // The caller changes the state and stores it again, which keeps it anew.
        auto state = std::move(slot->state);
        slot.reset();
        return state;
    }
    auto parsed = sync_json::state_from_text(text);
    if (!parsed) return base::fail(std::move(parsed.error()).context("stored sync state is corrupt"));
    if (text.size() >= min_kept_size) {
        slot = Kept{std::move(text), *parsed};
    } else {
        slot.reset();
    }
    return std::move(*parsed);
}

void remember(Store&, std::string text, const sync_model::state::State& state) {
    auto& slot = kept();
    if (text.size() >= min_kept_size) {
        slot = Kept{std::move(text), state};
    } else {
        slot.reset();
    }
}

void remember(Store&, std::string text, sync_model::state::State&& state) {
    auto& slot = kept();
    if (text.size() >= min_kept_size) {
        slot = Kept{std::move(text), std::move(state)};
    } else {
        slot.reset();
    }
}

} // namespace outbox::state_cache
