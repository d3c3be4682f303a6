/*
 * Builds one fixed window of elements: a sidebar, an episode list and a detail pane side by side,
 * with a player bar and a status bar below and an optional menu on top. Small builders make the
 * repeated pieces, and render_demo puts them together. Texts, counts and colours are literals or
 * come from the row index, so the tree varies just with DemoState and the icon table. Scroll
 * positions and focus live in handles held by that state, which the caller keeps between renders.
 * Two pieces, the text field and the seek bar, paint themselves instead of being composed from
 * styled boxes.
 */
#include "demo_tree.hpp"

#include "ui/assets.hpp"

namespace demo {

using namespace ui;

namespace {

// The border is the foreground colour at a tenth of its opacity, so it tints whichever surface
// lies beneath.
const Rgba bg = rgb(0x1e1e2e), dark = rgb(0x161622), darker = rgb(0x101019), fg = rgb(0xcdd6f4),
           light_fg = rgb(0xbac2de), dim = rgb(0x9399b2), accent = rgb(0x89b4fa), red = rgb(0xf38ba8),
           border = rgb(0xcdd6f4).with_alpha(0.1f);

// A one-line field: text, a selection and a caret, drawn by a custom element.
class LineElement final : public CustomElement {
public:
    explicit LineElement(std::string text) : text_(std::move(text)) {}
    // Asks for the full width and one line of height. The height comes from the context, so it
    // follows the text size set by the parent.
    Style request_layout(PaintContext& cx) override {
        Style s;
        s.width = pct(100);
        s.height = px(cx.line_height());
        return s;
    }
    // Shapes the text once for the frame and keeps the result. It has to run before paint, which
    // dereferences line_ without a check.
    void prepaint(Rect, PaintContext& cx) override {
        auto runs = build_runs(text_, cx.text_style(), {});
        line_ = cx.text_system().shape_line(text_, runs);
    }
    void paint(Rect b, PaintContext& cx) override {
        // Offsets 4 and 9 mark the selection: in "Search podcasts" they enclose "ch po". A much
        // shorter text would need other offsets.
        float x0 = line_->x_for_index(4), x1 = line_->x_for_index(9);
        // The selection goes down before the text so that the glyphs stay on top of its tint.
        cx.fill_rect({b.x + x0, b.y, x1 - x0, b.height}, accent.with_alpha(0.3f));
        cx.paint_line(line_, b.origin(), b.height);
        // The caret stands at the shaped width, just after the last glyph.
        cx.fill_rect({b.x + line_->width, b.y, 1.5f, b.height}, accent);
    }

private:
    std::string text_;
    // Null until prepaint has run.
    std::shared_ptr<const ShapedLine> line_;
};

Element chip(std::string label) {
    return div().py(2).px_(4).rounded(4).border().border_color(border).bg(darker).font_family("Consolas").text_size(11)
        .text_color(dim).child(label);
}

Element sidebar(DemoState& s) {
    std::vector<Element> rows;
    // The two arrays run in parallel, and the loop's bound of 5 has to match both.
    const char* names[] = {"Continue", "Queue", "Saved", "Sources", "Browse"};
    const char* icons[] = {"icons/continue.svg", "icons/queue.svg", "icons/saved.svg", "icons/sources.svg",
                           "icons/browse.svg"};
    for (int i = 0; i < 5; ++i) {
        // The default selection of 2 marks "Saved". An index outside 0 to 4 marks no row.
        bool sel = i == s.selected;
        // The left border is 2 wide in either state and merely turns transparent when unselected,
        // so the icon and label don't shift as the selection moves.
        rows.push_back(div().id("nav-" + std::to_string(i)).flex_row().items_center().gap(8).px_(12).py(6)
                           .border_l(2).border_color(sel ? accent : transparent_black())
                           .bg(sel ? accent.with_alpha(0.14f) : transparent_black()).cursor_pointer()
                           .hover([](Style& st) { st.bg(rgb(0xffffff).with_alpha(0.06f)); })
                           .child(icon_svg(icons[i], 14, sel ? accent : dim))
                           .child(div().flex_1().min_w(0).truncate().child(names[i])));
    }
    std::vector<Element> shows;
    // These 300 rows are all built on every render, unlike the episode list, which builds a range
    // on request. This exercises plain scrolling of ordinary children.
    for (int i = 0; i < 300; ++i) {
        // flex_1 with min_w(0) lets the title shrink below its text width, which leaves room for
        // the badge and makes truncate take effect. The badge shows i % 17, so row 20 shows 3.
        shows.push_back(div().id("show-" + std::to_string(i)).flex_row().items_center().gap(8).px_(12).py(4)
                            .child(div().size(20).rounded(4).bg(rgb(0x45475a)))
                            .child(div().flex_1().min_w(0).truncate().text_color(light_fg)
                                       .child("Show number " + std::to_string(i) + " with a rather long title"))
                            .child(div().px_(6).rounded_full().bg(accent).text_color(darker).text_size(10)
                                       .child(std::to_string(i % 17))));
    }
    // The heading and navigation rows stay put while the shows scroll in an inner box. Its
    // min_h(0) lets it become shorter than its 300 rows; otherwise it would have nothing to
    // scroll.
    return div().id("sidebar").flex_col().w(224).flex_shrink_0().bg(dark).border_r().border_color(border)
        .child(div().px_(12).py(10).font_weight(600).child("Library"))
        .children(std::move(rows))
        .child(div().id("sidebar-shows").flex_col().flex_1().min_h(0).overflow_y_scroll().track_scroll(s.side_scroll)
                   .children(std::move(shows)));
}

// A row depends on nothing but its index, so the list can build any range in any order. Row 0 is
// titled "Episode 10000" and row 9999 "Episode 1"; the day runs from 1 to 28 and then starts
// again.
Element episode_row(std::size_t i) {
    // Rows 0, 3, 6 and so on count as played and get the dim title colour.
    bool played = i % 3 == 0;
    return div().id("row-" + std::to_string(i)).group("row").flex_row().items_center().gap(10).px_(12).py(6)
        .border_b().border_color(border)
        .child(div().size(36).rounded(4).bg(rgb(0x313244)).flex_shrink_0().flex_row().items_center().justify_center()
                   .child(icon_svg("icons/podcast.svg", 16, dim)))
        .child(div().flex_col().flex_1().min_w(0).gap(2)
                   .child(div().truncate().font_weight(600).text_color(played ? dim : fg)
                              .child("Episode " + std::to_string(10000 - i) + ": a title long enough to be cut off"))
                   .child(div().flex_row().gap(6).text_size(11).text_color(dim)
                              .child("Mar " + std::to_string(1 + i % 28)).child("·").child("47 min")))
        .child(div().id("row-play-" + std::to_string(i)).size(24).rounded_full().bg(accent).flex_row().items_center()
                   .justify_center().opacity(0.9f).child(icon_svg("icons/play.svg", 12, darker)));
}

Element seek_bar() {
    // The first callback works out the played length from the bounds, and the second receives it
    // as at. For a bar 400 wide that is 148.
    return canvas(
        [](Rect b, PaintContext&) { return b.width * 0.37f; },
        [](Rect b, float& at, PaintContext& cx) {
            // Track, fill and knob are painted in that order, each over the last. Half the height
            // minus half the piece's own thickness centres it: in a box 20 high the track starts 8
            // down.
            cx.paint_quad({{b.x, b.y + b.height / 2 - 2, b.width, 4}, rgb(0x45475a), {}, {}, Corners::all(2)});
            cx.paint_quad({{b.x, b.y + b.height / 2 - 2, at, 4}, accent, {}, {}, Corners::all(2)});
            // The knob is 12 across, so taking off 6 puts its centre on the end of the fill: at
            // 148 it spans 142 to 154.
            cx.paint_quad({{b.x + at - 6, b.y + b.height / 2 - 6, 12, 12}, fg, {}, {}, Corners::all(6)});
        });
}

} // namespace

Element render_demo(DemoState& s, Window& w) {
    (void)w;
    std::vector<Element> icon_cells;
    // The cells follow the asset table, so a new icon changes this pane without an edit here.
    for (auto path : assets::icon_paths()) {
        icon_cells.push_back(div().size(28).rounded(4).bg(darker).flex_row().items_center().justify_center()
                                 .child(icon_svg(path, 16, fg)));
    }
    // The highlight ranges are half-open offsets: 12 to 16 is "1:05" and 21 to 26 is "12:40". Both
    // come before the first non-ASCII character, so bytes and characters agree there. Any edit to
    // the text before them moves the ranges.
    auto notes = text("Chapters at 1:05 and 12:40 — 日本語のテキスト and emoji 🎧🎙️ wrap across lines.")
                     .id("notes")
                     .highlights({{12, 16, {.color = accent, .weight = 600, .underline = Underline{accent, 1}}},
                                  {21, 26, {.color = accent, .weight = 600, .underline = Underline{accent, 1}}}});
    // Takes the width left over by the sidebar (224) and the list (380), which both refuse to
    // shrink.
    auto detail =
        div().id("detail").flex_col().flex_1().min_w(0).p(16).gap(12).bg(bg)
            .child(div().flex_row().gap(12)
                       .child(img("demo-artwork").id("artwork").size(96).rounded(6).overflow_hidden().flex_shrink_0()
                                  .object_fit(ObjectFit::Cover))
                       .child(div().flex_col().gap(4).flex_1().min_w(0)
                                  .child(div().text_size(18).font_weight(700).line_clamp(2)
                                             .child("A detail pane heading that needs two lines to say all it has to say"))
                                  .child(div().text_color(dim).child("Show name · 1 h 02 min"))))
            .child(div().flex_row().flex_wrap().gap(6).children(std::move(icon_cells)))
            .child(div().text_color(light_fg).text_size(13).child(std::move(notes)))
            .child(div().id("field").px_(8).py(4).rounded(4).bg(darker).border().border_color(accent.with_alpha(0.42f))
                       .text_size(12.5f).overflow_hidden().child(custom(std::make_shared<LineElement>("Search podcasts"))))
            .child(div().flex_row().gap(4).items_center().child(chip("Ctrl+K")).child(chip("Esc")).child(chip("?")))
            .child(div().text_center().text_color(dim).child("Centred text line"));
    auto list = div().id("list-pane").flex_col().w(380).flex_shrink_0().border_r().border_color(border)
                    .child(div().flex_row().items_center().justify_between().px_(12).py(8).border_b().border_color(border)
                               .child(div().font_weight(600).child("Continue"))
                               .child(div().flex_row().gap(6).child(icon_svg("icons/refresh.svg", 14, dim))
                                          .child(icon_svg("icons/settings.svg", 14, dim))))
                    .child(uniform_list("episode-list", 10000,
                                        [](std::size_t a, std::size_t b, Window&) {
                                            // The range is half-open: a is built and b is not, so
                                            // a call with a equal to b gives no rows.
                                            std::vector<Element> rows;
                                            for (std::size_t i = a; i < b; ++i) rows.push_back(episode_row(i));
                                            return rows;
                                        })
                               .track_list_scroll(s.list_scroll).flex_1().min_h(0));
    // The height is fixed at 62 and the bar doesn't shrink. The seek bar is the one flexible
    // child, so it absorbs changes in the window's width.
    auto player = div().id("player-bar").flex_row().items_center().gap(12).px_(16).h(62).flex_shrink_0().bg(dark)
                      .border_t().border_color(border)
                      .child(icon_svg("icons/skip_back.svg", 18, fg))
                      .child(div().size(34).rounded_full().bg(accent).flex_row().items_center().justify_center()
                                 .child(icon_svg("icons/pause.svg", 16, darker)))
                      .child(icon_svg("icons/skip_forward.svg", 18, fg))
                      .child(div().flex_col().w(200).child(div().truncate().child("Now playing an episode"))
                                 .child(div().text_size(11).text_color(dim).child("12:03 / 47:10")))
                      .child(div().id("seek-bar").flex_1().h(20).child(seek_bar().size_full()));
    // The middle row takes the height left by the player bar (62) and the status bar (32): 506 in
    // a window 600 high. The root is relative so that the menu's backdrop is placed against it.
    auto root = div().id("root").flex_col().size_full().relative().font_family("Segoe UI").text_size(13.5f)
                    .text_color(fg).bg(bg).track_focus(s.root_focus)
                    .child(div().flex_row().flex_1().min_h(0).child(sidebar(s)).child(std::move(list)).child(std::move(detail)))
                    .child(std::move(player))
                    .child(div().id("status-bar").flex_row().items_center().px_(12).h(32).flex_shrink_0().bg(darker)
                               .text_size(11).text_color(red).child(icon_svg("icons/alert.svg", 12, red).mr(6))
                               .child("Couldn't refresh: the feed answered 404"));
    // Added last, so the menu is painted over its siblings. The backdrop fills the root, which
    // makes the menu's left and top offsets count from the window's corner.
    if (s.overlay) {
        root.child(div().id("menu-backdrop").absolute().inset_0().child(
            div().id("context-menu").absolute().left(560).top(420).w(216).py(4).rounded(6).border()
                .border_color(accent.with_alpha(0.42f)).bg(dark).flex_col()
                .child(div().px_(12).py(6).bg(accent.with_alpha(0.14f)).child("Open show"))
                .child(div().px_(12).py(6).child("Refresh"))
                .child(div().h(1).bg(border).my(4))
                .child(div().px_(12).py(6).text_color(red).child("Unsubscribe"))));
    }
    return root;
}

} // namespace demo
