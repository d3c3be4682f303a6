/*
 * Plays a display list through a QPainter, command by command in list order. Quads and images go
 * to helpers, text is drawn by the layout its shaper kept, and SVG icons come out of IconCache as
 * tinted images. Clips use the painter's save stack and opacity a stack of running products, so a
 * push acts on what follows it until its pop. Each paint ends with a cache frame, which drops the
 * icons it did not ask for.
 */
#include "ui/qt/renderer.hpp"

#include "ui/qt/text_shaper.hpp"

#include "ui/damage.hpp"

#include <QPainterPath>
#include <QSvgRenderer>
#include <cmath>
#include <variant>

namespace ui::qt {

namespace {

QColor to_qcolor(Rgba c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f),
                            std::clamp(c.a, 0.f, 1.f));
}

QPainterPath rounded_path(const QRectF& r, const Corners& c) {
    QPainterPath path;
    if (!c.any()) {
        path.addRect(r);
        return path;
    }
    // A radius is held between zero and half the shorter side, so neighbouring arcs cannot
    // overlap: in a 100 by 20 box, 30 becomes 10.
    auto clampr = [&](float v) { return std::min<qreal>(std::max(0.f, v), std::min(r.width(), r.height()) / 2); };
    qreal tl = clampr(c.top_left), tr = clampr(c.top_right), br = clampr(c.bottom_right), bl = clampr(c.bottom_left);
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // arcTo takes the square around the whole corner circle, and its angles run anticlockwise from
    // three o'clock, so a sweep of -90 turns clockwise.
    if (tr > 0) path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    return path;
}

QRectF to_qrect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

void paint_quad(QPainter& p, const QuadCmd& q) {
    QRectF outer = to_qrect(q.bounds);
    const bool rounded = q.radius.any();
    const bool has_bg = !q.background.transparent();
    const bool has_border = q.border_widths.any() && !q.border_color.transparent();
    p.setPen(Qt::NoPen);
    if (!rounded) {
        if (has_bg) p.fillRect(outer, to_qcolor(q.background));
        if (has_border) {
            const auto& b = q.border_widths;
            QColor c = to_qcolor(q.border_color);
            if (b.top > 0) p.fillRect(QRectF(outer.left(), outer.top(), outer.width(), b.top), c);
            if (b.bottom > 0) p.fillRect(QRectF(outer.left(), outer.bottom() - b.bottom, outer.width(), b.bottom), c);
            // The top and bottom strips own the corners; shorter sides keep a translucent border
            // from being painted twice there. With borders of 2, a 40 high box gets sides 36 high.
            if (b.left > 0) p.fillRect(QRectF(outer.left(), outer.top() + b.top, b.left, outer.height() - b.top - b.bottom), c);
            if (b.right > 0)
                p.fillRect(QRectF(outer.right() - b.right, outer.top() + b.top, b.right, outer.height() - b.top - b.bottom), c);
        }
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath outer_path = rounded_path(outer, q.radius);
    if (has_bg) p.fillPath(outer_path, to_qcolor(q.background));
    if (has_border) {
        const auto& b = q.border_widths;
        QRectF inner = outer.adjusted(b.left, b.top, -b.right, -b.bottom);
        // An inner corner is the outer radius less the wider of its two borders: 8 with borders of
        // 2 and 3 gives 5, and never less than 0.
        Corners ir{std::max(0.f, q.radius.top_left - std::max(b.left, b.top)),
                   std::max(0.f, q.radius.top_right - std::max(b.right, b.top)),
                   std::max(0.f, q.radius.bottom_right - std::max(b.right, b.bottom)),
                   std::max(0.f, q.radius.bottom_left - std::max(b.left, b.bottom))};
        QPainterPath ring = outer_path;
        if (inner.width() > 0 && inner.height() > 0) ring.addPath(rounded_path(inner, ir));
        // Odd-even filling makes the inner path a hole. Where the borders leave no inner area, the
        // border colour fills the whole outer shape.
        ring.setFillRule(Qt::OddEvenFill);
        p.fillPath(ring, to_qcolor(q.border_color));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
}

void paint_image(QPainter& p, const ImageCmd& cmd) {
    const auto* img = static_cast<const QImage*>(cmd.image->native.get());
    if (!img || img->isNull()) return;
    QRectF target = to_qrect(cmd.bounds);
    QRectF source(0, 0, img->width(), img->height());
    if (cmd.fit != ObjectFit::Fill && img->width() > 0 && img->height() > 0) {
        qreal sx = target.width() / img->width(), sy = target.height() / img->height();
        if (cmd.fit == ObjectFit::Cover) {
            // Scale to cover, cut equally from both sides of the longer axis.
            qreal s = std::max(sx, sy);
            // The source is the box's size in image pixels: a 200 by 100 image in a 100 by 100 box
            // has s = 1 and is read from x = 50, 100 wide.
            qreal w = target.width() / s, h = target.height() / s;
            source = QRectF((img->width() - w) / 2, (img->height() - h) / 2, w, h);
        } else {
            // Here the target shrinks instead: the same image has s = 0.5 and is drawn 100 by 50,
            // starting 25 below the box's top.
            qreal s = std::min(sx, sy);
            qreal w = img->width() * s, h = img->height() * s;
            target = QRectF(target.x() + (target.width() - w) / 2, target.y() + (target.height() - h) / 2, w, h);
        }
    }
    p.save();
    if (cmd.radius.any()) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setClipPath(rounded_path(to_qrect(cmd.bounds), cmd.radius), Qt::IntersectClip);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, *img, source);
    p.restore();
}

} // namespace

// Looks in live_, then in old_, and renders when both miss. A null result (empty size, no asset
// source, missing asset or invalid SVG) is not remembered, so the next call tries again. The
// pointer belongs to the cache; use it before end_frame. Later insertions do not move map
// elements.
const QImage* IconCache::get(const std::string& path, QSize pixels, Rgba color) {
    if (pixels.width() <= 0 || pixels.height() <= 0) return nullptr;
    std::string key = path;
    key += '|';
    key += std::to_string(pixels.width()) + 'x' + std::to_string(pixels.height());
    key.append(reinterpret_cast<const char*>(&color), sizeof color);
    if (auto it = live_.find(key); it != live_.end()) return &it->second;
    if (auto it = old_.find(key); it != old_.end()) {
        auto [pos, _] = live_.emplace(key, std::move(it->second));
        old_.erase(it);
        return &pos->second;
    }
    AssetSource* assets = app_.asset_source();
    if (!assets) return nullptr;
    auto doc = assets->load(path);
    if (!doc) return nullptr;
    QSvgRenderer svg(QByteArray(reinterpret_cast<const char*>(doc->data()), static_cast<qsizetype>(doc->size())));
    if (!svg.isValid()) return nullptr;
    QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing, true);
        svg.render(&ip, QRectF(0, 0, pixels.width(), pixels.height()));
        // Keep the drawing's shape only: its colour becomes the caller's, alpha included.
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The colour's alpha multiplies the drawing's coverage: 0.5 over a half covered pixel
        // leaves 0.25.
        ip.fillRect(img.rect(), to_qcolor(color));
    }
    auto [pos, _] = live_.emplace(std::move(key), std::move(img));
    return &pos->second;
}

void IconCache::end_frame() {
    // What was still in old_ goes here, since get moves each entry it finds there to live_. An
    // icon last used in frame 1 is freed at the end of frame 2.
    old_ = std::move(live_);
    live_.clear();
}

void Renderer::paint(QPainter& p, const DisplayList& list, float scale, const QRegion* only) {
    std::vector<qreal> opacity{1.0};
    int clip_depth = 0;
    for (const auto& cmd : list.commands) {
        if (only) {
            // toAlignedRect rounds outward, so a command that covers part of a pixel counts for
            // the whole of it. Commands without bounds are not skipped.
            if (auto b = paint_bounds(cmd); b && !only->intersects(to_qrect(*b).toAlignedRect())) {
                // Kept in the cache as if painted: the next full paint needs it again.
                if (const auto* svg = std::get_if<SvgCmd>(&cmd))
                    (void)icons_.get(svg->path, QSize(static_cast<int>(std::lround(svg->bounds.width * scale)),
                                                      static_cast<int>(std::lround(svg->bounds.height * scale))),
                                     svg->color);
                continue;
            }
        }
        std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, QuadCmd>) {
                    paint_quad(p, c);
                } else if constexpr (std::is_same_v<T, LineCmd>) {
                    if (const QTextLayout* layout = c.line ? native_layout(*c.line) : nullptr) {
                        // Centres the text's own height in the line: with a line height of 24,
                        // ascent 12 and descent 4, the layout's top is 4 below the origin.
                        float y = c.origin.y + (c.line_height - (c.line->ascent + c.line->descent)) / 2;
                        layout->draw(&p, QPointF(c.origin.x, y));
                    }
                } else if constexpr (std::is_same_v<T, SvgCmd>) {
                    // Rendered in device pixels but drawn into logical bounds: a 16 wide icon at
                    // scale 1.5 gets a 24 wide image. The skip branch above must round alike, or
                    // its cache key would differ.
                    QSize px(static_cast<int>(std::lround(c.bounds.width * scale)),
                             static_cast<int>(std::lround(c.bounds.height * scale)));
                    if (const QImage* img = icons_.get(c.path, px, c.color)) p.drawImage(to_qrect(c.bounds), *img);
                } else if constexpr (std::is_same_v<T, ImageCmd>) {
                    if (c.image) paint_image(p, c);
                } else if constexpr (std::is_same_v<T, PushClipCmd>) {
                    p.save();
                    ++clip_depth;
                    if (c.radius.any()) {
                        p.setClipPath(rounded_path(to_qrect(c.rect), c.radius), Qt::IntersectClip);
                    } else {
                        p.setClipRect(to_qrect(c.rect), Qt::IntersectClip);
                    }
                } else if constexpr (std::is_same_v<T, PopClipCmd>) {
                    // A pop without a push is ignored, since restore would then undo state the
                    // caller saved.
                    if (clip_depth > 0) {
                        --clip_depth;
                        // restore also brings back the opacity saved at the push, so the current
                        // one is carried across it.
                        qreal o = p.opacity();
                        p.restore();
                        p.setOpacity(o);
                    }
                } else if constexpr (std::is_same_v<T, PushOpacityCmd>) {
                    // Nested opacities multiply: 0.5 inside 0.5 gives 0.25. The bottom entry of 1
                    // is never popped, so back() has a value even after extra pops.
                    opacity.push_back(opacity.back() * c.opacity);
                    p.setOpacity(opacity.back());
                } else if constexpr (std::is_same_v<T, PopOpacityCmd>) {
                    if (opacity.size() > 1) opacity.pop_back();
                    p.setOpacity(opacity.back());
                }
            },
            cmd);
    }
    while (clip_depth-- > 0) p.restore();
    icons_.end_frame();
}

} // namespace ui::qt
