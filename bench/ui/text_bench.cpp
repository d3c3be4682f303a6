// Laying out an episode row's summary (about 240 characters, at most two lines cut with "…") with
// the real shaper, uncached: Latin text, Latin with Chinese, Japanese and Korean among it (whose
// stretches take a CJK face of their own), and right-to-left text, whose lines are measured by
// each character's glyph advances in text order. Then long texts from a hostile feed, uncached:
// a line of n characters shaped whole, a paragraph of n bytes wrapped at 400 px (both linear in
// n), the same with a link every few characters, and a title of n bytes cut to one line (as
// costly whatever n is).

#include "ui/qt/offscreen.hpp"
#include "ui/text.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace ui;

namespace {

const char* const latin =
    "We talk about what changed this week, answer your letters and look at what comes next, with plenty of "
    "detours along the way: the people behind the discoveries and what they mean for the rest of us, in an hour.";
const char* const arabic =
    "نتحدث في هذه الحلقة عما تغير هذا الأسبوع، ونجيب عن رسائلكم وننظر فيما يأتي بعد ذلك، مع الكثير من "
    "الاستطرادات على طول الطريق: الناس وراء الاكتشافات وما تعنيه لبقيتنا، في ساعة واحدة من الحديث الممتع.";
const char* const hebrew =
    "בפרק הזה אנחנו מדברים על מה שהשתנה השבוע, עונים על המכתבים שלכם ומסתכלים על מה שיבוא, עם הרבה "
    "סטיות לאורך הדרך: האנשים שמאחורי התגליות ומה הן אומרות לכולנו, בשעה אחת של שיחה.";

const char* const mixed_cjk =
    "This week 本周我们回答听众的问题 and we look at what comes next, 还有很多题外话。東京からお届けします: "
    "the news in Japanese and English, 그리고 한국어 소식도 있습니다, with plenty of detours along the way.";

void layout_summary(benchmark::State& state, const char* text) {
    qt::ensure_gui_application();
    TextStyle style;
    style.size = 11;
    style.line_clamp = 2;
    style.overflow = TextOverflow::Ellipsis;
    TextSystem ts(qt::real_text_shaper());
    float width = 270;
    for (auto _ : state) {
        // A new width every time: nothing comes from the cache.
        width = width > 290 ? 270 : width + 0.25f;
        auto block = ts.layout(text, style, {}, width);
        benchmark::DoNotOptimize(block);
        ts.end_frame();
        ts.end_frame();
    }
    state.counters["shapes_per_layout"] = static_cast<double>(ts.shape_calls) / static_cast<double>(state.iterations());
}

void BM_SummaryLayoutLatin(benchmark::State& state) { layout_summary(state, latin); }
void BM_SummaryLayoutMixedCjk(benchmark::State& state) { layout_summary(state, mixed_cjk); }
void BM_SummaryLayoutArabic(benchmark::State& state) { layout_summary(state, arabic); }
void BM_SummaryLayoutHebrew(benchmark::State& state) { layout_summary(state, hebrew); }
BENCHMARK(BM_SummaryLayoutLatin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummaryLayoutMixedCjk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummaryLayoutArabic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummaryLayoutHebrew)->Unit(benchmark::kMicrosecond);

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

void BM_LongLineShaped(benchmark::State& state) {
    qt::ensure_gui_application();
    auto shaper = qt::real_text_shaper();
    const std::string text(static_cast<std::size_t>(state.range(0)), 'T');
    TextStyle style;
    style.size = 13;
    auto runs = build_runs(text, style, {});
    for (auto _ : state) benchmark::DoNotOptimize(shaper->shape_line(text, runs));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LongLineShaped)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

// One layout of `text` an iteration, at a width that creeps up a quarter pixel at a time from
// `from` to 20 past it and starts again, each after two frames have ended.
void lay_out_at_creeping_widths(benchmark::State& state, TextSystem& ts, const std::string& text, const TextStyle& style,
                                float from) {
    float width = from;
    for (auto _ : state) {
        width = width > from + 20 ? from : width + 0.25f;
        benchmark::DoNotOptimize(ts.layout(text, style, {}, width));
        ts.end_frame();
        ts.end_frame();
    }
}

void wrapped(benchmark::State& state, const char* piece) {
    qt::ensure_gui_application();
    TextSystem ts(qt::real_text_shaper());
    const std::string text = repeated(piece, static_cast<std::size_t>(state.range(0)));
    TextStyle style;
    style.size = 13;
    lay_out_at_creeping_widths(state, ts, text, style, 400);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
void BM_WrappedParagraphLatin(benchmark::State& state) { wrapped(state, latin); }
void BM_WrappedParagraphMixedCjk(benchmark::State& state) { wrapped(state, mixed_cjk); }
void BM_WrappedParagraphArabic(benchmark::State& state) { wrapped(state, arabic); }
BENCHMARK(BM_WrappedParagraphLatin)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrappedParagraphMixedCjk)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrappedParagraphArabic)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

// A notes paragraph of n bytes that is a timestamp every six ("12:34 "), each a link run of its
// own, wrapped at 400 px: the runs are sliced once per line and per measured piece.
void BM_WrappedParagraphOfManyLinks(benchmark::State& state) {
    qt::ensure_gui_application();
    TextSystem ts(qt::real_text_shaper());
    const std::string text = repeated("12:34 ", static_cast<std::size_t>(state.range(0)));
    std::vector<Highlight> links;
    for (std::size_t at = 0; at + 5 <= text.size(); at += 6) {
        Highlight h{at, at + 5, {}};
        h.style.underline = Underline{};
        links.push_back(h);
    }
    TextStyle style;
    style.size = 13;
    float width = 400;
    for (auto _ : state) {
        width = width > 420 ? 400 : width + 0.25f;
        benchmark::DoNotOptimize(ts.layout(text, style, links, width));
        ts.end_frame();
        ts.end_frame();
    }
    state.counters["runs"] = static_cast<double>(2 * links.size());
}
BENCHMARK(BM_WrappedParagraphOfManyLinks)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

void BM_TitleCutToOneLine(benchmark::State& state) {
    qt::ensure_gui_application();
    TextSystem ts(qt::real_text_shaper());
    const std::string text(static_cast<std::size_t>(state.range(0)), 'T');
    TextStyle style;
    style.size = 13;
    style.white_space = WhiteSpace::NoWrap;
    style.overflow = TextOverflow::Ellipsis;
    lay_out_at_creeping_widths(state, ts, text, style, 240);
}
BENCHMARK(BM_TitleCutToOneLine)->Arg(16 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
