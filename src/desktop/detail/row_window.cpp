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
    // The offset the children were placed at, as that layout applied End, a scroll to an item or
    // a row kept in place (below).
    const float laid_out_offset = scroll.state().laid_out_offset.y;
    const bool comparable = !children_.empty() && first_child_ == first_child && laid_out.size() == first_child + children_.size();
    if (comparable) {
        for (std::size_t j = 0; j < children_.size(); ++j) {
            if (children_[j] >= 0) heights_[static_cast<std::size_t>(children_[j])] = laid_out[first_child + j].height;
        }
        const ui::Rect& first = laid_out[first_child];
        const float lead = children_[0] >= 0 ? margin_top(static_cast<std::size_t>(children_[0])) : 0.0f;
        origin = first.y - scroll.bounds().y + laid_out_offset - lead;
    }
    // (Also when the rows before the run changed, as when the tabs come.)
    const bool at_end = same_run && scroll.max_offset().height > 0 && scroll.offset().y >= scroll.max_offset().height - 0.5f;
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
        return false;
    }
    // A view at the end of the run stays at its end while rows above it are measured for the
    // first time, which moves every row below them: the layout puts the view at the end it
    // measures, as for End.
    const bool asked_elsewhere = scroll.pending_item() || !scroll.state().pending_ids.empty() || scroll.pending_end();
    if (at_end && !asked_elsewhere) ui::ScrollHandle(scroll).scroll_to_end();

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
    // What was in view stays in view while rows near it are measured for the first time, which
    // moves every row below them: the layout keeps a measured row where it stands, the one at
    // the place the view showed that is nearest to where it moved (after a page up, the top of
    // the page above which it moved; after a page down, its bottom; else the view's top), or the
    // first measured row below that place. So a page up shows what lies directly above the page
    // before, however tall the rows there were guessed.
    std::optional<float> kept_from; // where that place is, from the run's start
    if (origin && !at_end && !asked_elsewhere) {
        const float now = scroll.offset().y;
        const float from = now < laid_out_offset - 0.5f ? laid_out_offset
                           : now > laid_out_offset + 0.5f ? laid_out_offset + view_height
                                                          : now;
        kept_from = from - *origin;
    }
    std::optional<std::size_t> kept;   // the child kept in place
    float kept_y = 0;                  // its top, below the top of the view
    bool measured_above_kept = false;  // a row above it is measured for the first time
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
            if (kept_from && !kept && !std::isnan(heights_[i]) && y + extent > *kept_from) {
                kept = first_child + children_.size();
                kept_y = *origin + y + margin_top(i) - scroll.offset().y;
            }
            measured_above_kept = measured_above_kept || (!kept && std::isnan(heights_[i]));
            emit_row(i);
        } else {
            spacer += extent;
            skipping = true;
        }
        deferred = deferred || waits;
        y += extent;
    }
    flush();
    if (kept && measured_above_kept) ui::ScrollHandle(scroll).keep_item_at(*kept, kept_y);
    const bool again = fresh || deferred;
    follow_ups_ = again ? follow_ups_ + 1 : 0;
    return again && follow_ups_ <= max_follow_ups;
}

} // namespace desktop
