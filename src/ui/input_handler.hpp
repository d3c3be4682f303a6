#pragma once

// The input-method handler a focused text field registers for one frame. Offsets count UTF-16
// code units, as input methods do.

#include "ui/geometry.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct Utf16Selection {
    Utf16Range range;
    bool reversed = false;
    friend bool operator==(const Utf16Selection&, const Utf16Selection&) = default;
};

class InputHandler {
public:
    virtual ~InputHandler() = default;
    virtual std::optional<Utf16Selection> selected_text_range() = 0;
    virtual std::optional<Utf16Range> marked_text_range() = 0;
    virtual std::optional<std::string> text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted) = 0;
    // Typed or committed text: replaces the range, else the composition, else the selection.
    virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
    // Composition text; new_selection counts from the start of the inserted text.
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                std::optional<Utf16Range> new_selection) = 0;
    virtual void unmark_text() = 0;
    virtual std::optional<Rect> bounds_for_range(Utf16Range range) = 0;
    virtual std::optional<std::size_t> character_index_for_point(Point point) = 0;
    // Whether the platform should offer input methods at all.
    virtual bool accepts_text_input() { return true; }
    // The field holds a secret: input methods are asked not to learn, predict or show it.
    virtual bool sensitive_text() { return false; }
};

} // namespace ui
