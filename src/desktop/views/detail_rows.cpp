/*
 * Builds the pieces of the detail pane's rows and measures where long text breaks into lines. A
 * notes line turns its ranges into highlights and routes a click on a range back to the target of
 * the same index. The measuring side works on part of a paragraph but reports places in the whole
 * paragraph. The row frame fixes the time column, and the caller fills in the rest.
 */
#include "desktop/views/detail_rows.hpp"

#include "desktop/shell/palette_items.hpp"
#include "desktop/views/builders.hpp"

namespace desktop::views {

using builders::rgba_of;

// The targets are read by the index of the range, so the line must hold at least as many targets
// as ranges. Highlights come out in range order.
std::vector<ui::Highlight> notes_highlights(const detail_media::NotesLineModel& line, const theme::Theme& t) {
    std::vector<ui::Highlight> highlights;
    highlights.reserve(line.ranges.size());
    const ui::Underline underline{rgba_of(t.dark_foreground), 1, false};
    for (std::size_t k = 0; k < line.ranges.size(); ++k) {
        ui::HighlightStyle style;
        style.color = rgba_of(t.foreground);
        style.underline = underline;
        if (line.targets[k].kind == detail_media::NotesTarget::Kind::Seek) style.weight = 600;
        highlights.push_back({line.ranges[k].first, line.ranges[k].second, style});
    }
    return highlights;
}

ui::Element render_notes_line(std::string id, std::shared_ptr<const detail_media::NotesLineModel> line,
                              const theme::Theme& t, NotesTargetFn on_target, std::size_t shown) {
    ui::Element box =
        ui::div().min_w(0).text_size(t.text_base).text_color(rgba_of(t.light_foreground)).text_direction(line->direction);
    // A line without ranges needs no id or handler, so it ends here as plain text.
    if (line->ranges.empty()) return box.child(ui::text(line->text).shown_until(shown));

    // The handler shares ownership of the line, because a click arrives after this call has
    // returned. An index past the targets or an empty callback does nothing.
    auto handler = [line, on_target = std::move(on_target)](std::size_t range, const ui::ClickEvent&, ui::EventContext& cx) {
        if (range < line->targets.size() && on_target) on_target(line->targets[range], cx);
    };
    return box.child(ui::text(line->text)
                         .id(std::move(id))
                         .shown_until(shown)
                         .highlights(notes_highlights(*line, t))
                         .on_range_click(line->ranges, std::move(handler)));
}

std::vector<CarriedRows::Line> lines_of(ui::TextSystem& texts, std::string_view text, std::size_t offset,
                                        const ui::TextStyle& style, std::span<const ui::Highlight> highlights, float width,
                                        std::span<const std::size_t> cuts) {
    // Cuts are paragraph places, while the text system counts from the start of `text`. With
    // offset 100 and 50 bytes of text, cuts 100, 120 and 150 leave only 20, since a cut on either
    // edge divides nothing.
    std::vector<std::size_t> within;
    for (const std::size_t cut : cuts)
        if (cut > offset && cut < offset + text.size()) within.push_back(cut - offset);
    const auto next = texts.next_lines(text, style, highlights, width, within);
    const std::size_t first_feed = text.find('\n');
    std::vector<CarriedRows::Line> lines;
    lines.reserve(next.size());
    for (const auto& line : next) {
        // With the first line feed at byte 10, a line starting at 10 still belongs to the first
        // paragraph, and one starting at 11 opens another. The caller's direction holds only for
        // the first; later paragraphs, and Auto, take the measured direction.
        const bool own_paragraph = first_feed == std::string_view::npos || line.start <= first_feed;
        const ui::TextDirection direction = own_paragraph && style.direction != ui::TextDirection::Auto ? style.direction
                                            : line.right_to_left ? ui::TextDirection::RightToLeft
                                                                 : ui::TextDirection::LeftToRight;
        // Adding the offset turns both places back into paragraph places.
        lines.push_back({offset + line.start, offset + line.next, direction});
    }
    return lines;
}

void narrow_row(ui::Element& box, float narrower, ui::TextDirection direction) {
    if (narrower <= 0) return;
    if (direction == ui::TextDirection::RightToLeft) box.pl(narrower);
    else box.pr(narrower);
}

// The left strip is 2 px wide on every row and merely transparent when not current, so the text
// does not shift as the current row changes.
ui::Element render_timed_row(std::string id, std::int64_t start_ms, bool current, const theme::Theme& t, bool continued) {
    ui::Element row = ui::div()
                          .id(std::move(id))
                          .w_full()
                          .py(t.space_4)
                          .px_(t.space_8)
                          .flex_row()
                          .items_start()
                          .gap(t.space_12)
                          .rounded(t.radius)
                          .border_l(2)
                          .border_color(rgba_of(current ? t.accent : t.transparent))
                          .cursor_pointer()
                          .hover([c = rgba_of(t.subtle)](ui::Style& s) { s.background = c; });
    if (current) row.bg(rgba_of(t.accent_tint));
    // This has to follow the vertical padding set above, as it takes back only the top half of it.
    if (continued) row.pt(0);
    // The column keeps its fixed width even when its text is empty, so the text of a continued
    // piece lines up with the piece above.
    row.child(ui::div()
                  .w(52)
                  .flex_shrink_0()
                  .pt(t.space_2)
                  .font_family(t.mono_font)
                  .text_size(t.text_xs)
                  .text_color(rgba_of(t.dark_foreground))
                  .child(ui::text(continued ? std::string() : palette::clock_text(start_ms))));
    return row;
}

} // namespace desktop::views
