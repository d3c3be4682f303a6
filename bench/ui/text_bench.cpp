// Laying out an episode row's summary (about 240 characters, at most two lines cut with "…") with
// the real shaper, uncached: Latin text, and right-to-left text, whose lines are measured by
// each character's glyph advances in text order.

#include "ui/qt/offscreen.hpp"
#include "ui/text.hpp"

#include <benchmark/benchmark.h>

#include <string>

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
void BM_SummaryLayoutArabic(benchmark::State& state) { layout_summary(state, arabic); }
void BM_SummaryLayoutHebrew(benchmark::State& state) { layout_summary(state, hebrew); }
BENCHMARK(BM_SummaryLayoutLatin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummaryLayoutArabic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummaryLayoutHebrew)->Unit(benchmark::kMicrosecond);

} // namespace
