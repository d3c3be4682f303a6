#pragma once

// A long run of rows at the end of a scrolling box, built only around what is in view. Show
// notes of a megabyte hold thousands of lines and a long transcript thousands of cues; laying
// them all out on every frame would cost tens of milliseconds, and so would laying them all out
// once to measure them. Rows far from the view are stood in for by spacers: of their measured
// height once a layout has measured them, else of a height guessed from their text. A frame
// that builds rows not measured yet asks for one more frame, which places them by what the
// layout measured. A row measured for the first time moves the rows below it, and the layout
// then keeps a row that was measured before where it stood in the view (the one nearest to where
// the view came from), so that scrolling down or up through a run never moves what is in view:
// a page up shows what lies directly above the page before. A view at the run's end is kept at
// its end. Short runs are always built whole.

#include "ui/element.hpp"
#include "ui/handles.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// A guess of the height of text wrapped to `width` (explicit line feeds start lines), for rows
// not measured yet: an average advance of half the font size per character.
float estimated_text_height(std::string_view text, float font_size, float line_height, float width);

class RowWindow {
public:
    // Appends rows 0..count-1 to `box`, which already holds `first_child` children and tracks
    // `scroll`. Row i gets the top margin `margin_top(i)` (the gap before it); `estimate(i)`
    // guesses its height until a layout measures it. `key` names the run (episode and tab):
    // measurements of another run are dropped. `text_bytes` is how much text the rows hold. The
    // memo is the view's only state between frames, so the call is logically const. True when
    // rows not measured yet were built: the caller then asks for another frame.
    bool append(ui::Element& box, std::size_t first_child, std::string_view key, std::size_t count,
                const std::function<float(std::size_t)>& margin_top, const std::function<float(std::size_t)>& estimate,
                const std::function<ui::Element(std::size_t)>& build, const ui::ScrollHandle& scroll,
                std::size_t text_bytes = 0) const;

    // Runs of fewer rows than this are built whole on every frame, unless they hold more text
    // than a frame lays out in a few milliseconds: a few rows of long paragraphs (in pieces,
    // long_paragraphs.hpp) cost what their text costs.
    static constexpr std::size_t whole_below = 200;
    // The most text a run built whole may hold.
    static constexpr std::size_t whole_below_bytes = 16 * 1024;
    // Rows within this distance of the view are built too, so that a wheel turn or a page
    // down shows built rows at once.
    static constexpr float overscan = 600;
    // Frames in a row that may ask for one more (a bound, should the layout never measure).
    static constexpr int max_follow_ups = 4;

    // How many rows the last append built, for tests and benchmarks.
    std::size_t built_rows() const { return built_count_; }

private:
    mutable std::string key_;
    mutable std::vector<float> heights_;   // per row; NaN until measured
    mutable std::vector<float> guesses_;   // per row; NaN until guessed (once per run)
    mutable std::vector<long> children_;   // per appended child: its row, or -1 for a spacer
    mutable std::size_t first_child_ = 0;
    mutable std::size_t built_count_ = 0;
    mutable int follow_ups_ = 0;               // frames in a row that asked for another
};

} // namespace desktop
