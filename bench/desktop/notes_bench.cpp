// Show notes of 1 MB in the detail pane's notes column: preparing them once, and the frames after.

#include "desktop/show_notes.hpp"
#include "desktop/theme.hpp"
#include "desktop/views/detail_rows.hpp"
#include "desktop/views/row_window.hpp"
#include "support/sample_notes.hpp"
#include "ui/qt/offscreen.hpp"
#include "ui/testing/harness.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

std::string megabyte_notes() {
    std::string html;
    // The size is tested before each round, so the text ends a little past 1 MB, by at most one
    // round. Each round leaves its b, i and a tags open, so unclosed markup piles up through the
    // whole text. The counter also yields a timestamp: round 75 writes "1:15" and round 3600
    // writes "60:00".
    for (int i = 0; html.size() < 1024 * 1024; ++i) {
        html += test_support::sample_notes_html(i);
        html += fmt::format("<p>{}:{:02} a moment, then <b>broken <i>markup <a href=\"https://example.com/{}\">link", i / 60, i % 60, i);
    }
    return html;
}

void BM_PrepareMegabyteNotes(benchmark::State& state) {
    const std::string html = megabyte_notes();
    std::size_t lines = 0;
    // Calls the preparation directly, without a NotesCache, so each iteration pays for the whole
    // parse.
    for (auto _ : state) lines = desktop::detail_media::prepare_notes("e", html, std::nullopt)->lines.size();
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_PrepareMegabyteNotes)->Unit(benchmark::kMillisecond);

void BM_FrameWithMegabyteNotes(benchmark::State& state) {
    const std::string html = megabyte_notes();
    const theme::Theme t = theme::parse_theme_text("mode = dark\n", 3, "Segoe UI", "Consolas");
    // Lives outside the root closure, which runs again for each frame; a cache made inside it
    // would start empty every time.
    desktop::detail_media::NotesCache cache;
    ui::ScrollHandle scroll;
    ui::testing::Harness h({1220, 800}, ui::qt::real_text_shaper());
    desktop::views::RowWindow rows;
    h.set_root([&](ui::Window&) {
        auto notes = cache.get("e", html, std::nullopt);
        ui::Element box = ui::div().w(600).h_full().overflow_y_scroll().track_scroll(scroll).p(16).flex_col();
        box.child(ui::div().h(240).w_full());
        rows.append(box, 1, "e", notes->lines.size(), [](std::size_t i) { return i == 0 ? 16.0f : 10.0f; },
                    [&](std::size_t i) {
                        return desktop::views::render_notes_line(fmt::format("notes-e-{}", i), notes, i, t, {});
                    },
                    scroll);
        return ui::div().size_full().flex_row().child(std::move(box));
    });
    // Two frames run before the timed loop, which keeps the first preparation of the notes out of
    // the figure. The scroll range used below also comes from a laid-out frame, so these draws
    // must precede the call to max_offset.
    h.window().draw();
    h.window().refresh();
    h.window().draw();
    scroll.set_offset({0, scroll.max_offset().height / 2});
    // The sign flips each frame, so from a middle offset M the frames sit at M + 40, M, M + 40 and
    // so on. The view never drifts towards an end, however many iterations run.
    float step = 40;
    for (auto _ : state) {
        // Scroll a little every frame, as a wheel does.
        scroll.set_offset({0, scroll.offset().y + step});
        step = -step;
        h.window().refresh();
        h.window().draw();
    }
    state.counters["built_rows"] = static_cast<double>(rows.built_rows());
}
BENCHMARK(BM_FrameWithMegabyteNotes)->Unit(benchmark::kMillisecond);

} // namespace
