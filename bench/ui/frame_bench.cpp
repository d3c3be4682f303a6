// One window frame of the size the desktop draws: a 300-row sidebar in a scrolling box and a
// uniform list of 10,000 episode rows (about 8 visible, each about 30 elements).

#include "ui/qt/offscreen.hpp"
#include "ui/qt/renderer.hpp"
#include "ui/testing/harness.hpp"

#include <QPainter>
#include <benchmark/benchmark.h>

using namespace ui;

namespace {

// Measures the stages of a window frame on a made-up screen with a sidebar, a long list and a
// bottom bar. The harness calls the root function to build the element tree, draw() turns it into
// a display list, and one benchmark goes on to paint that list into an image. The tree is thrown
// away and built again for a frame, while the scroll handles live outside it and carry the
// positions over. Frames are asked for with refresh() before draw(), except in the idle benchmark,
// which checks that none are drawn unasked.
const Rgba fg = rgb(0xcdd6f4), dim = rgb(0x9399b2), accent = rgb(0x89b4fa), dark = rgb(0x161622),
           border = rgb(0xcdd6f4).with_alpha(0.1f);

// The caller must pass an id that no other button in the window has; rows do this by adding their
// number.
Element button(std::string id, const char* icon, const char* label) {
    return div().id(std::move(id)).flex_row().items_center().gap(4).py(3).px_(8).rounded(4).border()
        .border_color(border).bg(rgb(0xffffff).with_alpha(0.04f)).text_size(11).text_color(dim)
        .hover([](Style& s) { s.bg(rgb(0xffffff).with_alpha(0.1f)); })
        .child(icon_svg(icon, 12, dim)).child(label);
}

// About 30 elements.
Element episode_row(std::size_t i) {
    // The number goes into the ids of the row and its two buttons, so they differ between rows. It
    // also varies the content: row 205 shows "Show title 205", "Mar 10", a bar at 5 percent and
    // "Played". The text column has min_w(0) because a flex item does not otherwise shrink below
    // its content, and the long title would push the buttons out instead of being cut.
    std::string n = std::to_string(i);
    return div().id("row-" + n).group("row").flex_row().items_center().gap(10).px_(12).py(8).border_b()
        .border_color(border).border_l(2).cursor_pointer()
        .hover([](Style& s) { s.bg(rgb(0xffffff).with_alpha(0.05f)); })
        .child(div().size(48).rounded(4).bg(rgb(0x313244)).flex_shrink_0().flex_row().items_center().justify_center()
                   .child(icon_svg("icons/artwork.svg", 18, dim)))
        .child(div().flex_col().flex_1().min_w(0).gap(2)
                   .child(div().flex_row().gap(6).text_size(11).text_color(dim)
                              .child(div().truncate().child("Show title " + std::to_string(i % 300)))
                              .child("·")
                              .child("Mar " + std::to_string(1 + i % 28)))
                   .child(div().truncate().font_weight(600).text_color(fg)
                              .child("Episode " + n + ": a title long enough to be cut off at the end of the row"))
                   .child(div().flex_row().items_center().gap(6).text_size(11).text_color(dim)
                              .child(icon_svg("icons/download.svg", 12, dim))
                              .child("47 min")
                              .child(div().w(60).h(3).rounded_full().bg(rgb(0x45475a))
                                         .child(div().w(pct(static_cast<float>(i % 100))).h_full().rounded_full().bg(accent)))
                              .child(i % 5 == 0 ? text("Played") : text("12 min left"))))
        .child(div().flex_row().gap(4).flex_shrink_0()
                   .child(button("row-queue-" + n, "icons/queue.svg", "Queue"))
                   .child(button("row-play-" + n, "icons/play.svg", "Play")));
}

// Builds the whole window from nothing. The handles are taken by reference because they must
// outlive the tree: a handle made in here would lose its scroll position with the next frame.
Element frame(ScrollHandle& side, UniformListScrollHandle& list) {
    std::vector<Element> shows;
    shows.reserve(300);
    // All 300 sidebar rows are built for each frame, including those scrolled out of view, so they
    // are a constant part of the cost. The list below is asked only for a range of its rows.
    for (int i = 0; i < 300; ++i) {
        shows.push_back(div().id("sidebar-show-" + std::to_string(i)).flex_row().items_center().gap(8).px_(12).py(4)
                            .hover([](Style& s) { s.bg(rgb(0xffffff).with_alpha(0.05f)); })
                            .child(div().size(20).rounded(4).bg(rgb(0x45475a)).flex_shrink_0())
                            .child(div().flex_1().min_w(0).truncate().child("Show number " + std::to_string(i)))
                            .child(div().px_(6).rounded_full().bg(accent).text_size(10).child(std::to_string(i % 17))));
    }
    // The sidebar and the bottom bar have fixed sizes and the list takes the rest: 1220 - 224 =
    // 996 wide and 800 - 62 = 738 high. The min_h(0) calls let the scrolling parts become smaller
    // than their content, without which they would have no reason to scroll.
    return div().id("root").flex_col().size_full().text_size(13.5f).text_color(fg).bg(rgb(0x1e1e2e))
        .child(div().flex_row().flex_1().min_h(0)
                   .child(div().id("sidebar").flex_col().w(224).flex_shrink_0().bg(dark)
                              .child(div().id("sidebar-list").flex_col().flex_1().min_h(0).overflow_y_scroll()
                                         .track_scroll(side).children(std::move(shows))))
                   .child(div().flex_col().flex_1().min_w(0)
                              .child(uniform_list("episode-list", 10000,
                                                  [](std::size_t a, std::size_t b, Window&) {
                                                      std::vector<Element> rows;
                                                      // The range is half open: a is built and b is not.
                                                      for (std::size_t i = a; i < b; ++i) rows.push_back(episode_row(i));
                                                      return rows;
                                                  })
                                         .track_list_scroll(list).flex_1().min_h(0))))
        .child(div().h(62).flex_shrink_0().bg(dark));
}

// Holds the harness and the scroll state of one benchmark run. The root function captures this, so
// a Setup must stay where it was built and not be copied or moved.
struct Setup {
    ui::testing::Harness h{{1220, 800}, qt::real_text_shaper()};
    ScrollHandle side;
    UniformListScrollHandle list;
    Setup() {
        // Set in the constructor body, when both handles already exist, as they are declared after
        // the harness.
        h.set_root([this](Window&) { return frame(side, list); });
    }
};

// Build, lay out and paint into the display list (text layouts cached across frames).
void BM_FrameBuildLayoutPaint(benchmark::State& state) {
    Setup s;
    std::size_t commands = 0;
    for (auto _ : state) {
        s.h.window().refresh();
        s.h.window().draw();
        commands = s.h.window().display_list().commands.size();
    }
    // Read after the loop because the range comes from drawn frames. The end is exclusive, so the
    // difference is the number of rows.
    auto [first, last] = s.list.visible_range();
    state.counters["visible_rows"] = static_cast<double>(last - first);
    state.counters["draw_commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_FrameBuildLayoutPaint)->Unit(benchmark::kMillisecond);

// The same while the list scrolls by one row per frame (new rows, new text each frame).
void BM_FrameWhileScrolling(benchmark::State& state) {
    Setup s;
    float y = 0;
    for (auto _ : state) {
        y += 80;
        // The offset is absolute and not a step, so y adds up over the frames: 80, 160, 240.
        s.list.set_offset(y);
        s.h.window().refresh();
        s.h.window().draw();
    }
}
BENCHMARK(BM_FrameWhileScrolling)->Unit(benchmark::kMillisecond);

// The frame rasterised by QPainter into an image on the CPU (the window does this on the GPU).
void BM_FrameRasterised(benchmark::State& state) {
    Setup s;
    qt::Renderer renderer(s.h.app());
    // The image has the size of the harness window, so the frame is painted at full size. QPainter
    // works fastest on premultiplied formats such as this one.
    QImage img(1220, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        s.h.window().refresh();
        s.h.window().draw();
        // The painter is made inside the loop so that it is destroyed, and its painting ended,
        // before the next round opens another on the same image. An image can have only one active
        // painter.
        QPainter p(&img);
        renderer.paint(p, s.h.window().display_list(), 1);
    }
}
BENCHMARK(BM_FrameRasterised)->Unit(benchmark::kMillisecond);

// An idle window: events that change nothing draw no frame.
void BM_IdleDrawsNoFrames(benchmark::State& state) {
    Setup s;
    // Frames drawn during setup are subtracted, so the counter covers the loop alone. It should
    // read 0, and anything higher means that settling caused a redraw.
    auto before = s.h.frames();
    for (auto _ : state) s.h.settle();
    state.counters["frames_while_idle"] = static_cast<double>(s.h.frames() - before);
}
BENCHMARK(BM_IdleDrawsNoFrames);

} // namespace
