/*
 * Turns prepared display data into elements for the palette, the shortcuts overlay and the about
 * box. The functions share no state and do not call one another; each builds its elements from its
 * arguments and the theme and returns them to the caller, which places them in its own container.
 * The two functions that return vectors keep the order of their input. Optional or empty parts are
 * left out rather than drawn blank.
 */
#include "desktop/views/overlay_rows.hpp"

#include "desktop/views/builders.hpp"
#include "ui/display_text.hpp"

#include <fmt/format.h>

namespace overlay_rows {

using builders::rgba_of;

// Built from the inside out: the texts, then the inner line with icon and key chip, then the outer
// box that carries the id, the fill and the click. The caller decides which index is selected and
// should pass true for one row at most.
ui::Element palette_item_row(std::size_t index, const palette::RowDisplay& display, bool selected,
                             const theme::Theme& t, ui::ClickFn on_click) {
    // Title and kind label can both shrink, and min_w(0) lets them go below their natural width,
    // so a long title is cut instead of pushing the key chip out of the row.
    ui::Element texts = ui::div()
                            .flex_row()
                            .flex_1()
                            .min_w(0)
                            .gap(t.space_8)
                            .items_baseline()
                            .child(ui::div()
                                       .min_w(0)
                                       .flex_shrink(1)
                                       .text_size(t.text_sm)
                                       .text_color(rgba_of(t.foreground))
                                       .truncate()
                                       .overflow_hidden()
                                       .child(ui::text(ui::display_line(display.title))));
    if (display.kind_label) {
        texts.child(ui::div()
                        .min_w(0)
                        .flex_shrink(1)
                        .text_size(t.text_xs)
                        .text_color(rgba_of(t.dark_foreground))
                        .truncate()
                        .overflow_hidden()
                        .child(ui::text(ui::display_line(*display.kind_label))));
    }
    // The bar at the left is 2 px wide on every row and merely transparent on the others, so the
    // text does not shift sideways as the selection moves.
    ui::Element inner = ui::div()
                            .flex_row()
                            .items_center()
                            .justify_between()
                            .py(t.space_8)
                            .px_(t.space_12)
                            .gap(t.space_8)
                            .border_l(2)
                            .border_color(rgba_of(selected ? t.accent : t.transparent))
                            .child(ui::div()
                                       .flex_row()
                                       .items_center()
                                       .gap(t.space_8)
                                       .flex_1()
                                       .min_w(0)
                                       .child(builders::icon(display.icon, t.icon_sm, t.dark_foreground))
                                       .child(std::move(texts)));
    // A missing hint and an empty one are treated alike: no chip.
    if (display.key_hint && !display.key_hint->empty()) inner.child(builders::key_hint(*display.key_hint, t, false));

    // The id comes from the position in the list, so index 3 gives "palette-item-3" whichever
    // entry stands there.
    ui::Element row = ui::div()
                          .id(fmt::format("palette-item-{}", index))
                          .flex_col()
                          .flex_shrink_0()
                          .border_b(1)
                          .border_color(rgba_of(t.border))
                          .bg(rgba_of(selected ? t.accent_tint : t.transparent))
                          .cursor_pointer()
                          .on_click(std::move(on_click))
                          .child(std::move(inner));
    // The selected row gets no hover style, because the hover fill would replace its accent tint.
    // The colour is captured by value, since the style function runs after this call has ended.
    if (!selected) row.hover([bg = rgba_of(t.subtle)](ui::Style& s) { s.background = bg; });
    return row;
}

std::vector<ui::Element> shortcut_group_rows(std::vector<shortcuts::ShortcutRow> rows, const theme::Theme& t) {
    std::vector<ui::Element> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        // The chips do not shrink; the description gives way and wraps instead.
        ui::Element chips = ui::div().flex_shrink_0().flex_row().items_center().gap(t.space_4);
        for (auto label : row.labels) {
            // Labels "Ctrl+K" and "" give a single chip. A row without any labels still gets its
            // description.
            if (!label.empty()) chips.child(builders::key_hint(label, t, false));
        }
        out.push_back(ui::div()
                          .flex_row()
                          .items_center()
                          .justify_between()
                          .gap(t.space_12)
                          .child(ui::div()
                                     .flex_1()
                                     .min_w(0)
                                     .text_size(t.text_sm)
                                     .text_color(rgba_of(t.light_foreground))
                                     .child(ui::text(row.description)))
                          .child(std::move(chips)));
    }
    return out;
}

// Each block adds at most one element, so the reserved size is enough.
std::vector<ui::Element> credits_lines(std::vector<credits::CreditBlock> blocks, const theme::Theme& t) {
    using credits::CreditBlock;
    std::vector<ui::Element> out;
    out.reserve(blocks.size());
    // Captures the theme by reference, which is fine as the lambda is used only inside this call.
    auto small = [&](const std::string& s, theme::Color c) {
        return ui::div().min_w(0).text_size(t.text_xs).text_color(rgba_of(c)).child(ui::text(s));
    };
    // get_if gives null unless the block holds that kind, so at most one branch runs per block. A
    // kind without a branch would add nothing.
    for (const auto& block : blocks) {
        if (auto* h = std::get_if<CreditBlock::Heading>(&block.kind)) {
            out.push_back(ui::div().pt(t.space_8).text_size(t.text_sm).text_color(rgba_of(t.foreground)).child(ui::text(h->text)));
        } else if (auto* p = std::get_if<CreditBlock::Paragraph>(&block.kind)) {
            out.push_back(small(p->text, t.light_foreground));
        } else if (auto* r = std::get_if<CreditBlock::TableRow>(&block.kind)) {
            // A table row becomes a small column instead of real table cells: the first cell
            // stands on top in the larger text and the rest go below it in small text. A row with
            // a first cell and two more gives three lines.
            ui::Element column = ui::div()
                                     .flex_col()
                                     .gap(t.space_2)
                                     .pl(t.space_8)
                                     .border_l(2)
                                     .border_color(rgba_of(t.border))
                                     .child(ui::div().min_w(0).text_size(t.text_sm).text_color(rgba_of(t.foreground)).child(ui::text(r->first)));
            for (const auto& cell : r->cells) column.child(small(cell, t.dark_foreground));
            out.push_back(std::move(column));
        } else if (auto* q = std::get_if<CreditBlock::Quote>(&block.kind)) {
            // All paragraphs of a quote share one card, with the gap between them; the card itself
            // counts as one element of the result.
            ui::Element card = ui::div().flex_col().gap(t.space_8).p(t.space_12).rounded(t.radius).bg(rgba_of(t.darker_background));
            for (const auto& para : q->paragraphs) card.child(small(para, t.light_foreground));
            out.push_back(std::move(card));
        }
    }
    return out;
}

} // namespace overlay_rows
