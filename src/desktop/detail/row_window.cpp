#include "desktop/detail/row_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace desktop {

float estimated_text_height(std::string_view text, float font_size, float line_height, float width) {
    const float advance = font_size * 0.5f;
    const float per_line = std::max(1.0f, std::floor(std::max(width, advance) / advance));
    float lines = 0;
    std::size_t chars = 0; // characters since the last line feed
    auto end_line = [&] {
        lines += std::max(1.0f, std::ceil(static_cast<float>(chars) / per_line));
        chars = 0;
    };
    for (unsigned char c : text) {
        if (c == '\n') end_line();
        else if ((c & 0xC0) != 0x80) ++chars; // count characters, not bytes
    }
    end_line();
    return lines * line_height;
}

bool RowWindow::append(ui::Element& box, std::size_t first_child, std::string_view key, std::size_t count,
                       const std::function<float(std::size_t)>& margin_top, const std::function<float(std::size_t)>& estimate,
                       const std::function<ui::Element(std::size_t)>& build, const ui::ScrollHandle& scroll,
                       std::size_t text_bytes) const {
    constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
    const bool same_run = key_ == key && heights_.size() == count;
    if (!same_run) {
        key_ = std::string(key);
        heights_.assign(count, unknown);
        guesses_.assign(count, unknown);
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
        // The children were placed with the offset this memo saw, as the layout clamped it, or at
        // the end that layout measured when the end was asked for.
        const float laid_out_offset =
            end_asked_ ? scroll.max_offset().height : std::clamp(offset_seen_, 0.0f, scroll.max_offset().height);
        origin = first.y - scroll.bounds().y + laid_out_offset - lead;
    }
    // (Also when the rows before the run changed, as when the tabs come.)
    const bool at_end = same_run && scroll.max_offset().height > 0 && scroll.offset().y >= scroll.max_offset().height - 0.5f;
    offset_seen_ = scroll.offset().y;
    // A pending scroll to an item moves the offset during the layout, out of sight of the memo.
    offset_moved_by_layout_ = scroll.pending_item().has_value();
    first_child_ = first_child;
    children_.clear();
    built_count_ = 0;
    bool fresh = false; // built a row that no layout has measured

    auto emit_row = [&](std::size_t i) {
        ui::Element row = build(i);
        row.mt(margin_top(i));
        box.child(std::move(row));
        children_.push_back(static_cast<long>(i));
        ++built_count_;
        fresh = fresh || std::isnan(heights_[i]);
    };

    if (count < whole_below && text_bytes < whole_below_bytes) {
        for (std::size_t i = 0; i < count; ++i) emit_row(i);
        follow_ups_ = 0;
        end_asked_ = scroll.pending_end();
        return false;
    }
    // A view at the end of the run stays at its end while rows above it are measured for the
    // first time, which moves every row below them: the layout puts the view at the end it
    // measures, as for End.
    if (at_end && !scroll.pending_item() && scroll.state().pending_ids.empty()) ui::ScrollHandle(scroll).scroll_to_end();
    end_asked_ = scroll.pending_end();

    // Without a layout of this run, the rows start somewhere below the box's top: the rows
    // built reach a view's height further up so that the view is covered all the same.
    const float view_height = scroll.bounds().height > 0 ? scroll.bounds().height : 2000.0f;
    const float shown_top = origin ? scroll.offset().y - *origin : scroll.offset().y - view_height;
    const float shown_bottom = scroll.offset().y - origin.value_or(0.0f) + view_height;
    const float view_top = shown_top - overscan;
    const float view_bottom = shown_bottom + overscan;
    auto height_of = [&](std::size_t i) {
        if (std::isnan(heights_[i]) && std::isnan(guesses_[i])) guesses_[i] = std::max(0.0f, estimate(i));
        return std::isnan(heights_[i]) ? guesses_[i] : heights_[i];
    };
    // Rows that no layout has measured cost their whole text: when some are in view, those in
    // the overscan wait for the next frame, so that a frame lays out about a view of new text.
    bool new_in_view = false;
    {
        float y = 0;
        for (std::size_t i = 0; i < count && y <= shown_bottom; ++i) {
            const float extent = margin_top(i) + height_of(i);
            new_in_view = new_in_view || (y + extent >= shown_top && std::isnan(heights_[i]));
            y += extent;
        }
    }
    bool deferred = false; // rows left for the next frame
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
        const float extent = margin_top(i) + height_of(i);
        const bool near = y + extent >= view_top && y <= view_bottom;
        const bool shown = y + extent >= shown_top && y <= shown_bottom;
        const bool waits = near && !shown && new_in_view && std::isnan(heights_[i]);
        if (near && !waits) {
            flush();
            emit_row(i);
        } else {
            spacer += extent;
            skipping = true;
        }
        deferred = deferred || waits;
        y += extent;
    }
    flush();
    const bool again = fresh || deferred;
    follow_ups_ = again ? follow_ups_ + 1 : 0;
    return again && follow_ups_ <= max_follow_ups;
}

} // namespace desktop
