#include "ui/qt/text_shaper.hpp"

#include "base/unicode.hpp"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTextLine>

namespace ui::qt {

namespace {

qreal points_per_pixel() {
    static qreal ratio = [] {
        qreal dpi = 96;
        if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
        if (dpi <= 0) dpi = 96;
        return 72.0 / dpi;
    }();
    return ratio;
}

QColor to_qcolor(Rgba c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

struct NativeLine {
    QTextLayout layout;
};

bool has_right_to_left(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
            c = QChar::surrogateToUcs4(s[i].unicode(), s[++i].unicode());
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI: return true;
        default: break;
        }
    }
    return false;
}

// Each character's start when the characters are measured in text order: the advances of the
// glyphs each character shaped into. A cursor's x cannot give them on a line that changes
// direction (at a direction change it stands at the edge of the run before). Characters that share
// their glyphs (a ligature, a letter with its mark) give the cluster's advance to the first one.
std::vector<float> logical_offsets(const QTextLine& line, const std::vector<std::pair<std::size_t, int>>& starts) {
    std::vector<float> offsets;
    offsets.reserve(starts.size());
    float sum = 0;
    QList<QGlyphRun> previous;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        offsets.push_back(sum);
        const int from = starts[i].second;
        QList<QGlyphRun> runs = line.glyphRuns(from, starts[i + 1].second - from);
        if (runs == previous) continue;
        for (const QGlyphRun& run : runs) {
            for (const QPointF& a : run.rawFont().advancesForGlyphIndexes(run.glyphIndexes(), QRawFont::UseDesignMetrics))
                sum += static_cast<float>(a.x());
        }
        previous = std::move(runs);
    }
    offsets.push_back(sum);
    return offsets;
}

} // namespace

QFont font_for(const FontSpec& spec) {
    QFont f;
    if (spec.family == "Segoe UI" || spec.family.empty()) f.setFamilies({"Noto Sans", "DejaVu Sans"});
    else if (spec.family == "Consolas") f.setFamilies({"DejaVu Sans Mono", "Noto Sans Mono"});
    else f.setFamilies({QString::fromStdString(spec.family), "Noto Sans", "DejaVu Sans"});
    f.setPointSizeF(std::max(1.0, static_cast<qreal>(spec.size) * points_per_pixel()));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(spec.weight, 100, 900)));
    f.setItalic(spec.italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

std::shared_ptr<const ShapedLine> QtTextShaper::shape_line(std::string_view text, std::span<const TextRun> runs,
                                                          TextDirection direction) {
    auto out = std::make_shared<ShapedLine>();
    out->text.assign(text);
    out->runs.assign(runs.begin(), runs.end());
    FontSpec base = runs.empty() ? FontSpec{"Segoe UI", 16, 400, false} : runs.front().font;
    out->font_size = base.size;
    auto native = std::make_shared<NativeLine>();
    QString qs = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextLayout& layout = native->layout;
    layout.setText(qs);
    layout.setFont(font_for(base));
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    if (direction != TextDirection::Auto)
        option.setTextDirection(direction == TextDirection::RightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    out->right_to_left = direction == TextDirection::Auto ? qs.isRightToLeft() : direction == TextDirection::RightToLeft;

    // Byte offsets → UTF-16 offsets at every character start.
    std::vector<std::pair<std::size_t, int>> starts; // (byte, utf16)
    starts.reserve(text.size());
    {
        std::size_t pos = 0;
        int u16 = 0;
        while (pos < text.size()) {
            std::size_t at = pos;
            char32_t c = base::unicode::decode_at(text, pos);
            starts.emplace_back(at, u16);
            u16 += c > 0xFFFF ? 2 : 1;
        }
        starts.emplace_back(text.size(), u16);
    }
    auto u16_at = [&](std::size_t byte) {
        auto it = std::lower_bound(starts.begin(), starts.end(), byte,
                                   [](const auto& p, std::size_t b) { return p.first < b; });
        return it == starts.end() ? starts.back().second : it->second;
    };

    QList<QTextLayout::FormatRange> formats;
    std::size_t pos = 0;
    for (const auto& r : runs) {
        QTextLayout::FormatRange fr;
        fr.start = u16_at(pos);
        fr.length = u16_at(pos + r.len) - fr.start;
        pos += r.len;
        if (fr.length <= 0) continue;
        if (!(r.font == base)) fr.format.setFont(font_for(r.font));
        fr.format.setForeground(to_qcolor(r.color));
        if (r.background) fr.format.setBackground(to_qcolor(*r.background));
        if (r.underline) {
            fr.format.setFontUnderline(true);
            fr.format.setUnderlineColor(to_qcolor(r.underline->color));
            if (r.underline->wavy) fr.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        }
        if (r.strikethrough) fr.format.setFontStrikeOut(true);
        formats.push_back(fr);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e7);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    if (line.isValid()) {
        out->width = static_cast<float>(line.naturalTextWidth());
        out->ascent = static_cast<float>(line.ascent());
        out->descent = static_cast<float>(line.descent());
        out->glyphs.reserve(starts.size());
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            out->glyphs.push_back({static_cast<float>(line.cursorToX(starts[i].second)), starts[i].first});
        }
        // Characters inside one cluster share its x; keep the positions monotonic.
        for (std::size_t i = 1; i < out->glyphs.size(); ++i)
            out->glyphs[i].x = std::max(out->glyphs[i].x, out->glyphs[i - 1].x);
        if (has_right_to_left(qs)) out->offsets = logical_offsets(line, starts);
    } else {
        QFontMetricsF fm(font_for(base));
        out->ascent = static_cast<float>(fm.ascent());
        out->descent = static_cast<float>(fm.descent());
    }
    out->native = std::shared_ptr<const void>(native, &native->layout);
    return out;
}

const QTextLayout* native_layout(const ShapedLine& line) { return static_cast<const QTextLayout*>(line.native.get()); }

} // namespace ui::qt
