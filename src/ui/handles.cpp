/*
 * Forwards focus questions to the window, and reads and changes the scroll state that copies of a
 * handle share.
 */
#include "ui/handles.hpp"

#include "ui/window.hpp"

#include <algorithm>

namespace ui {

bool FocusHandle::is_focused(const Window& window) const { return window.is_focused(*this); }
bool FocusHandle::contains_focused(const Window& window) const { return window.focus_contains(*this); }

void ScrollHandle::set_offset(Point offset) {
    auto& s = *state_;
    // The inner max keeps the upper bound at 0 or more, as std::clamp needs.
    s.offset.x = std::clamp(offset.x, 0.f, std::max(0.f, s.max.width));
    s.offset.y = std::clamp(offset.y, 0.f, std::max(0.f, s.max.height));
    // An offset set here replaces scroll requests still waiting for the next layout.
    s.pending_item.reset();
    s.pending_keep.reset();
    s.pending_ids.clear();
    s.pending_end = false;
}

std::optional<Rect> ScrollHandle::bounds_for_item(std::size_t k) const {
    if (k >= state_->children.size()) return std::nullopt;
    return state_->children[k];
}

void UniformListScrollHandle::set_offset(float y) {
    state_->offset = std::clamp(y, 0.f, std::max(0.f, state_->max));
    state_->pending.reset();
}

} // namespace ui
