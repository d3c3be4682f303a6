#include "desktop/row_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace desktop {

void RowWindow::append(ui::Element& box, std::size_t first_child, std::string_view key, std::size_t count,
                       const std::function<float(std::size_t)>& margin_top,
                       const std::function<ui::Element(std::size_t)>& build, const ui::ScrollHandle& scroll) const {
    constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
    if (key_ != key || heights_.size() != count) {
        key_ = std::string(key);
        heights_.assign(count, unknown);
        children_.clear();
    }

    // What the last layout measured, when it laid out the children this memo appended.
    const auto& laid_out = scroll.state().children;
    std::optional<float> origin; // content y where row 0's margin begins
    const bool comparable = !children_.empty() && first_child_ == first_child &&
                            laid_out.size() == first_child + children_.size() && !offset_moved_by_layout_;
    if (comparable) {
        for (std::size_t j = 0; j < children_.size(); ++j) {
            if (children_[j] >= 0) heights_[static_cast<std::size_t>(children_[j])] = laid_out[first_child + j].height;
        }
        const ui::Rect& first = laid_out[first_child];
        const float lead = children_[0] >= 0 ? margin_top(static_cast<std::size_t>(children_[0])) : 0.0f;
        // The children were placed with the offset this memo saw, as the layout clamped it.
        const float laid_out_offset = std::clamp(offset_seen_, 0.0f, scroll.max_offset().height);
        origin = first.y - scroll.bounds().y + laid_out_offset - lead;
    }
    offset_seen_ = scroll.offset().y;
    // A pending scroll to an item moves the offset during the layout, out of sight of the memo.
    offset_moved_by_layout_ = scroll.pending_item().has_value();
    first_child_ = first_child;
    children_.clear();
    built_count_ = 0;

    auto emit_row = [&](std::size_t i) {
        ui::Element row = build(i);
        row.mt(margin_top(i));
        box.child(std::move(row));
        children_.push_back(static_cast<long>(i));
        ++built_count_;
    };

    bool all_known = origin.has_value();
    for (float h : heights_) all_known = all_known && !std::isnan(h);
    if (count < whole_below || !all_known) {
        for (std::size_t i = 0; i < count; ++i) emit_row(i);
        return;
    }

    const float view_top = scroll.offset().y - *origin - overscan;
    const float view_bottom = scroll.offset().y - *origin + scroll.bounds().height + overscan;
    float y = 0;          // where the current row's margin begins
    float spacer = 0;     // height of the rows skipped since the last built one
    bool skipping = false;
    auto flush = [&] {
        if (!skipping) return;
        box.child(ui::div().w_full().h(spacer).flex_shrink_0());
        children_.push_back(-1);
        spacer = 0;
        skipping = false;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const float extent = margin_top(i) + heights_[i];
        const bool near = y + extent >= view_top && y <= view_bottom;
        if (near) {
            flush();
            emit_row(i);
        } else {
            spacer += extent;
            skipping = true;
        }
        y += extent;
    }
    flush();
}

} // namespace desktop
