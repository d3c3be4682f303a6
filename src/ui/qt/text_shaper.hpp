#pragma once

// Text shaping with QTextLayout: font fallback (emoji, CJK) through fontconfig, and the family
// names the views use mapped onto fonts this system has.

#include "ui/text.hpp"

#include <QFont>
#include <QTextLayout>

namespace ui::qt {

class QtTextShaper final : public TextShaper {
public:
    std::shared_ptr<const ShapedLine> shape_line(std::string_view text, std::span<const TextRun> runs,
                                                 TextDirection direction = TextDirection::Auto) override;
};

// "Segoe UI" → Noto Sans (then DejaVu Sans), "Consolas" → DejaVu Sans Mono; other names as they are.
QFont font_for(const FontSpec& spec);

// The layout that a ShapedLine made by QtTextShaper carries for painting.
const QTextLayout* native_layout(const ShapedLine& line);

} // namespace ui::qt
