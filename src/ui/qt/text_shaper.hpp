#pragma once

// Text shaping with QTextLayout: font fallback (emoji, CJK) through fontconfig, and the family
// names the views use mapped onto fonts this system has. Every character's advance comes from
// questions asked on lines of a bounded length, so shaping and measuring are linear in the
// text's length.

#include "ui/text.hpp"

#include <QFont>
#include <QTextLayout>

namespace ui::qt {

class QtTextShaper final : public TextShaper {
public:
    std::shared_ptr<const ShapedLine> shape_line(std::string_view text, std::span<const TextRun> runs,
                                                 TextDirection direction = TextDirection::Auto) override;
    std::shared_ptr<const ShapedLine> measure_line(std::string_view text, std::span<const TextRun> runs,
                                                   TextDirection direction = TextDirection::Auto) override;

    // The longest line, in UTF-16 units, that a character's place was asked of.
    std::size_t longest_measured_line = 0;
};

// "Segoe UI" → Noto Sans (then DejaVu Sans), "Consolas" → DejaVu Sans Mono; other names as they are.
QFont font_for(const FontSpec& spec);

// The layout that a ShapedLine made by QtTextShaper carries for painting.
const QTextLayout* native_layout(const ShapedLine& line);

} // namespace ui::qt
