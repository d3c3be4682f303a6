#include "ui/qt/text_shaper.hpp"

#include "base/unicode.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QScreen>
#include <QTextLine>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace ui::qt {

namespace {

// Measuring asks Qt for one character's caret place at a time, and each answer costs as much as
// the stretch of text before it on its line, within its item (Qt's items run up to thousands of
// characters, spaces included). So no question goes to a line longer than a few dozen
// characters: a longer text is measured in pieces of about this many characters, each a layout
// of its own, cut after a space where there is one (nothing is shaped across a space, so the
// pieces shape as the whole line does).
constexpr std::size_t measure_piece = 48;
// A word longer than this is cut inside, between two clusters.
constexpr std::size_t measure_piece_most = 96;
// A painted line of at most this many characters is measured on itself, and a text of at most
// this many clusters is measured as one piece: below this length, a layout more costs more
// than the longer questions.
constexpr std::size_t measured_in_place = 256;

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

// Whether a character asks for the colour emoji font on its own: pictographs of emoji style by
// default, and the other pictographs from U+2600 on (☕, ✈, ♥), which the text fonts' monochrome
// symbols would otherwise draw beside colour ones. Below U+2600 (©, ™, arrows, ▶) a pictograph
// stays in the text font unless U+FE0F asks for emoji; U+FE0E asks for text.
bool is_emoji_start(char32_t c) {
    if (c == 0xFE0F || c == 0x20E3) return true;              // emoji presentation, keycap
    if (c >= 0x1F1E6 && c <= 0x1F1FF) return true;           // regional indicators: flags
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION)) return true;
    return c >= 0x2600 && u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC);
}

constexpr const char* emoji_family = "Noto Color Emoji";

// The colour emoji font on its own, when this system has it. Its emoji are drawn with it alone
// (no font merging): Qt looks for a font of each character apart, and the emoji font maps no
// U+FE0F, so a text font's invisible selector would split "1️⃣" or "❤️" into pieces of
// two fonts that no longer join; within one font the shaper passes over the selector.
const QFontMetricsF* emoji_metrics() {
    // Kept for the life of the process: nothing of Qt's fonts may go after the application.
    static const QFontMetricsF* const metrics = []() -> const QFontMetricsF* {
        QFont f(emoji_family);
        f.setStyleStrategy(QFont::NoFontMerging);
        if (QFontInfo(f).family() != emoji_family) return nullptr;
        return new QFontMetricsF(f);
    }();
    return metrics;
}

// The byte ranges of the grapheme clusters drawn as emoji, in text order: those that hold a
// character asking for emoji (and no U+FE0E) and start with a character the emoji font has. A
// cluster is drawn whole in the emoji font, so that its ZWJ, selectors and modifiers keep a
// sequence (👩‍💻, 👍🏽, 1️⃣, a flag) one picture.
std::vector<std::pair<std::size_t, std::size_t>> emoji_clusters(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Every emoji character is above U+2000, so its first byte is 0xE2 or above: most texts
    // have none and cost one look at each byte.
    auto found = [&] {
        for (std::size_t pos = 0; pos < text.size();) {
            if (static_cast<unsigned char>(text[pos]) < 0xE2) {
                ++pos;
                continue;
            }
            if (is_emoji_start(base::unicode::decode_at(text, pos))) return true;
        }
        return false;
    };
    const QFontMetricsF* emoji_font = emoji_metrics();
    if (!emoji_font || !found()) return out;
    std::size_t start = 0;
    for (std::size_t end : base::unicode::grapheme_boundaries(text)) {
        bool emoji = false, text_style = false;
        for (std::size_t pos = start; pos < end;) {
            if (static_cast<unsigned char>(text[pos]) < 0xE2) {
                ++pos;
                continue;
            }
            const char32_t c = base::unicode::decode_at(text, pos);
            if (c == 0xFE0E) text_style = true;
            else if (is_emoji_start(c)) emoji = true;
        }
        if (emoji && !text_style) {
            std::size_t at = start;
            if (emoji_font->inFontUcs4(static_cast<uint>(base::unicode::decode_at(text, at)))) out.emplace_back(start, end);
        }
        start = end;
    }
    return out;
}

// The run's font as the emoji font, for its emoji.
QFont emoji_font_for(const FontSpec& spec) {
    QFont f = font_for(spec);
    f.setFamilies({emoji_family});
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

// Chinese, Japanese and Korean, which the text fonts lack, come from a CJK face. Left to Qt's
// own fallback that face is Regular or Bold whatever other weights the system has, and an
// ideograph fills far more of its square than a Latin letter does: beside Latin text of the same
// weight, a CJK face looks about half a step heavier. So a stretch of these characters gets a
// font of its own, the CJK family at the face whose weight is nearest to half a step below the
// weight the Latin text beside it is drawn at (Regular text: DemiLight where the system has it).
enum class CjkFace { none, japanese, korean };

bool is_hangul(char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xFFA0 && c <= 0xFFDC);
}

// The CJK blocks: Han (with its radicals, strokes and compatibility forms), kana, bopomofo,
// Hangul, and the punctuation, enclosed and full-width forms that go with them.
bool is_cjk(char32_t c) {
    return is_hangul(c) || (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x2FF0 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

struct CjkStretch {
    std::size_t begin, end; // bytes
    CjkFace face;
};

// The stretches of CJK characters in `text`, in order; the punctuation and full-width forms in a
// Korean stretch stay in it.
std::vector<CjkStretch> cjk_stretches(std::string_view text) {
    std::vector<CjkStretch> out;
    for (std::size_t pos = 0; pos < text.size();) {
        // Every CJK character is at U+1100 or above, so its first byte is 0xE1 or above.
        if (static_cast<unsigned char>(text[pos]) < 0xE1) {
            ++pos;
            continue;
        }
        const std::size_t at = pos;
        const char32_t c = base::unicode::decode_at(text, pos);
        if (!is_cjk(c)) continue;
        const bool korean = is_hangul(c);
        if (!out.empty() && out.back().end == at) {
            out.back().end = pos;
            if (korean) out.back().face = CjkFace::korean;
        } else {
            out.push_back({at, pos, korean ? CjkFace::korean : CjkFace::japanese});
        }
    }
    return out;
}

// What the CJK stretches of text in one font are drawn with: nothing of their own where the
// font has them itself (a CJK family asked for by name) or this system has no CJK family.
struct CjkFonts {
    std::optional<QFont> japanese, korean;
};

// The weight among `family`'s upright faces nearest to `weight`.
std::optional<int> nearest_weight(const QString& family, int weight) {
    std::optional<int> best;
    for (const QString& style : QFontDatabase::styles(family)) {
        if (QFontDatabase::italic(family, style)) continue;
        const int w = QFontDatabase::weight(family, style);
        if (w <= 0) continue;
        if (!best || std::abs(w - weight) < std::abs(*best - weight)) best = w;
    }
    return best;
}

const CjkFonts& cjk_fonts_for(const FontSpec& spec) {
    static std::mutex mutex;
    static std::map<std::tuple<std::string, float, int, bool>, CjkFonts> known;
    std::lock_guard lock(mutex);
    auto [it, fresh] = known.try_emplace({spec.family, spec.size, spec.weight, spec.italic});
    if (!fresh) return it->second;
    const QFont text_font = font_for(spec);
    const QRawFont primary = QRawFont::fromFont(text_font);
    // The weight of the face the text is drawn with (a medium text may be drawn regular where
    // the family has no medium face); Qt's own answers give the weight asked for.
    int drawn_weight = spec.weight;
    if (primary.isValid()) {
        const int w = QFontDatabase::weight(primary.familyName(), primary.styleName());
        if (w > 0) drawn_weight = w;
    }
    // `probe` stands for the script: a face with any Han (or Hangul) has U+4E00 (or U+AC00).
    auto face = [&](const char* family, char32_t probe) -> std::optional<QFont> {
        if (primary.isValid() && primary.supportsCharacter(static_cast<uint>(probe))) return std::nullopt;
        const QString name = QString::fromLatin1(family);
        if (!QFontDatabase::hasFamily(name)) return std::nullopt;
        const std::optional<int> weight = nearest_weight(name, drawn_weight - 50);
        if (!weight) return std::nullopt;
        QFont f = text_font;
        f.setFamilies({name});
        f.setWeight(static_cast<QFont::Weight>(*weight));
        return f;
    };
    it->second = {face("Noto Sans CJK JP", 0x4E00), face("Noto Sans CJK KR", 0xAC00)};
    return it->second;
}

const QFont* cjk_font(const CjkFonts& fonts, CjkFace face) {
    const std::optional<QFont>& f = face == CjkFace::korean ? fonts.korean : fonts.japanese;
    return f ? &*f : nullptr;
}

// A text ready for QTextLayout: the string, the UTF-16 offset of every character start (and of
// the end), and the runs as formats. A measuring layout may put one character before the text
// (a direction override); the offsets count it.
struct Prepared {
    QString string;
    std::vector<std::pair<std::size_t, int>> starts; // (byte, UTF-16), one per character and one for the end
    QList<QTextLayout::FormatRange> formats;
    FontSpec base;
};

Prepared prepare(std::string_view text, std::span<const TextRun> runs, std::optional<char16_t> lead = std::nullopt) {
    Prepared p;
    p.base = runs.empty() ? FontSpec{"Segoe UI", 16, 400, false} : runs.front().font;
    p.string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (lead) p.string.prepend(QChar(*lead));
    p.starts.reserve(text.size() + 1);
    std::size_t pos = 0;
    int u16 = lead ? 1 : 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        char32_t c = base::unicode::decode_at(text, pos);
        p.starts.emplace_back(at, u16);
        u16 += c > 0xFFFF ? 2 : 1;
    }
    p.starts.emplace_back(text.size(), u16);
    // Runs in order: one forward walk over the starts finds every run's bounds.
    std::size_t k = 0;
    auto u16_at = [&](std::size_t byte) {
        while (k + 1 < p.starts.size() && p.starts[k].first < byte) ++k;
        return p.starts[k].second;
    };
    // A run's emoji take a range of their own, with the emoji font, and so do its CJK stretches,
    // with their CJK face.
    const auto emoji = emoji_clusters(text);
    const auto cjk = cjk_stretches(text);
    std::size_t e = 0, j = 0;
    pos = 0;
    for (const auto& r : runs) {
        const std::size_t run_end = pos + r.len;
        while (pos < run_end) {
            while (e < emoji.size() && emoji[e].second <= pos) ++e;
            while (j < cjk.size() && cjk[j].end <= pos) ++j;
            const bool in_emoji = e < emoji.size() && emoji[e].first <= pos;
            std::size_t to = std::min(run_end, in_emoji ? emoji[e].second : e < emoji.size() ? emoji[e].first : run_end);
            const QFont* cjk_face = nullptr;
            if (!in_emoji && j < cjk.size()) {
                if (cjk[j].begin <= pos) {
                    cjk_face = cjk_font(cjk_fonts_for(r.font), cjk[j].face);
                    to = std::min(to, cjk[j].end);
                } else {
                    to = std::min(to, cjk[j].begin);
                }
            }
            QTextLayout::FormatRange fr;
            fr.start = u16_at(pos);
            fr.length = u16_at(to) - fr.start;
            pos = to;
            if (fr.length <= 0) continue;
            if (in_emoji) fr.format.setFont(emoji_font_for(r.font));
            else if (cjk_face) fr.format.setFont(*cjk_face);
            else if (!(r.font == p.base)) fr.format.setFont(font_for(r.font));
            fr.format.setForeground(to_qcolor(r.color));
            if (r.background) fr.format.setBackground(to_qcolor(*r.background));
            if (r.underline) {
                fr.format.setFontUnderline(true);
                fr.format.setUnderlineColor(to_qcolor(r.underline->color));
                if (r.underline->wavy) fr.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
            }
            if (r.strikethrough) fr.format.setFontStrikeOut(true);
            p.formats.push_back(fr);
        }
        pos = run_end;
    }
    return p;
}

void set_up(QTextLayout& layout, const Prepared& p, bool right_to_left, QTextOption::WrapMode wrap) {
    layout.setText(p.string);
    layout.setFont(font_for(p.base));
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(wrap);
    option.setUseDesignMetrics(true);
    // Trailing spaces count in the line's width and stand where the text order puts them, not
    // hung off the left edge of a right-to-left line. (Only a text that ends in one asks for it:
    // the option makes Qt lay out the line more slowly.)
    if (!p.string.isEmpty() && p.string.back().isSpace()) option.setFlags(QTextOption::IncludeTrailingSpaces);
    option.setTextDirection(right_to_left ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setFormats(p.formats);
}

// Each character's start when the characters are measured one after another in text order,
// over every line of a laid-out text: the advances of the grapheme clusters, each the distance
// between the caret places before and after it (the caret places count the glyphs' advances as
// shaped, kerning included), given to the cluster's first character. This holds only where the
// line runs one way throughout: at a change of direction a caret stands at the edge of the run
// before, so a text that mixes directions is measured under an override (below).
std::vector<float> text_order_offsets(const QTextLayout& layout, const Prepared& p, std::size_t& longest) {
    const std::size_t characters = p.starts.size() - 1;
    std::vector<float> advance(characters, 0.f);
    std::vector<std::size_t> cluster; // character indices of the cluster starts on a line
    std::size_t k = 0;
    for (int li = 0; li < layout.lineCount(); ++li) {
        const QTextLine line = layout.lineAt(li);
        const int from = line.textStart();
        const int end = from + line.textLength();
        longest = std::max(longest, static_cast<std::size_t>(end - from));
        while (k < characters && p.starts[k].second < from) ++k;
        cluster.clear();
        for (; k < characters && p.starts[k].second < end; ++k) {
            if (cluster.empty() || layout.isValidCursorPosition(p.starts[k].second)) cluster.push_back(k);
        }
        if (cluster.empty()) continue;
        qreal x = line.cursorToX(p.starts[cluster.front()].second);
        for (std::size_t c = 0; c < cluster.size(); ++c) {
            const qreal next = line.cursorToX(c + 1 < cluster.size() ? p.starts[cluster[c + 1]].second : end);
            advance[cluster[c]] = static_cast<float>(std::abs(next - x));
            x = next;
        }
    }
    std::vector<float> offsets(characters + 1, 0.f);
    for (std::size_t i = 0; i < characters; ++i) offsets[i + 1] = offsets[i] + advance[i];
    return offsets;
}

// Whether every character of the text takes the paragraph's direction: nothing in a
// left-to-right paragraph runs right to left, nothing in a right-to-left one (no letter, no
// digit, no embedding) runs left to right.
bool one_way(std::string_view text, bool right_to_left) {
    if (!right_to_left) return !has_right_to_left(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return false;
        if (b < 0x80) {
            ++pos;
            continue;
        }
        switch (u_charDirection(static_cast<UChar32>(base::unicode::decode_at(text, pos)))) {
        case U_LEFT_TO_RIGHT:
        case U_EUROPEAN_NUMBER:
        case U_ARABIC_NUMBER:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_LEFT_TO_RIGHT_ISOLATE:
        case U_FIRST_STRONG_ISOLATE: return false;
        default: break;
        }
    }
    return true;
}

// A stretch of text between two places where a line may start must measure the same in any
// text that holds it: lines are found in one text (a paragraph's pieces) and laid out from
// another (a row that begins where a line does). Shaping does not reach across a space, but Qt's
// choice of font does: characters of no script of their own (digits, punctuation, symbols,
// emoji) take the script of the letters before them, across spaces, or at the start of a layout
// the script of the letters after them, and a font for that script (after Devanagari, digits and
// quotes come from the Devanagari face, a few pixels narrower). So a word that begins with such
// characters is measured as it is alone: where the letters before it are of another script, a
// new layout begins at the word; where a layout begins with such words and letters of another
// script follow them, a new layout begins at those letters. Latin counts as no script of its
// own here: Qt gives both one font.
// What stands for no script of its own (Common, Inherited, Unknown).
constexpr UScriptCode no_script = USCRIPT_INVALID_CODE;

// The script of a character, or no_script.
UScriptCode script_of(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN)
        return no_script;
    return script;
}

// The script whose font a character of no script takes after (or before) a character of this
// one: Latin, like no script, leaves the text's own font.
UScriptCode font_script(UScriptCode script) { return script == USCRIPT_LATIN ? USCRIPT_COMMON : script; }

// Where the words of a text begin: its start and every place after it where a line may start;
// then the text's size. `clusters` are the ends of its grapheme clusters.
std::vector<std::size_t> word_bounds(std::string_view text, std::span<const std::size_t> clusters) {
    std::vector<std::size_t> bounds{0};
    char32_t prev = 0;
    std::size_t at = 0;
    for (const std::size_t end : clusters) {
        std::size_t pos = at;
        const char32_t c = base::unicode::decode_at(text, pos);
        if (at > 0 && line_may_break_between(prev, c)) bounds.push_back(at);
        prev = c;
        at = end;
    }
    if (!text.empty()) bounds.push_back(text.size());
    return bounds;
}

// The places, after the first, where a layout of `text` must begin for every word of it to be
// measured as it is alone (above); `clusters` are the ends of its grapheme clusters.
std::vector<std::size_t> script_cuts(std::string_view text, std::span<const std::size_t> clusters) {
    std::vector<std::size_t> cuts;
    // Text below U+0080 is of Latin letters and characters of no script: nothing to cut.
    if (std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })) return cuts;
    // The font script of the last letters in the layout so far; no_script before its first letters.
    UScriptCode context = no_script;
    bool begins_without_script = false; // the layout begins with words without letters
    const std::vector<std::size_t> bounds = word_bounds(text, clusters);
    for (std::size_t w = 0; w + 1 < bounds.size(); ++w) {
        // The word's first character, and the font scripts of its first and last letters.
        std::size_t pos = bounds[w];
        const bool lead_without_script = script_of(base::unicode::decode_at(text, pos)) == no_script;
        UScriptCode first = no_script, last = no_script;
        for (pos = bounds[w]; pos < bounds[w + 1];) {
            const UScriptCode script = script_of(base::unicode::decode_at(text, pos));
            if (script == no_script) continue;
            if (first == no_script) first = font_script(script);
            last = font_script(script);
        }
        const UScriptCode own = first == no_script ? USCRIPT_COMMON : first;
        const bool cut = w > 0 && (context != no_script ? lead_without_script && context != own
                                                        : begins_without_script && own != USCRIPT_COMMON);
        if (cut) {
            cuts.push_back(bounds[w]);
            context = no_script;
            begins_without_script = false;
        }
        if (last != no_script) context = last;
        else if (context == no_script) begins_without_script = true;
    }
    return cuts;
}

// The offsets of a text that runs one way, measured in pieces; `lead` (an override) is put
// before every piece and counts for nothing.
std::vector<float> measure_one_way(std::string_view text, std::span<const TextRun> runs, bool right_to_left,
                                   std::optional<char16_t> lead, std::size_t& longest) {
    std::vector<float> offsets{0.f};
    const std::vector<std::size_t> clusters = base::unicode::grapheme_boundaries(text);
    const std::vector<std::size_t> cuts = script_cuts(text, clusters);
    std::size_t start = 0, c = 0;
    auto cut = cuts.begin();
    RunCursor piece_runs; // the pieces come in text order
    while (start < text.size()) {
        // The piece's end: the next place a layout must begin at (script_cuts), or before, at the
        // first place a line may start after a space once it holds measure_piece characters, or at
        // measure_piece_most characters; a short text is one piece between those places.
        while (cut != cuts.end() && *cut <= start) ++cut;
        const std::size_t until = cut != cuts.end() ? *cut : text.size();
        std::size_t end = clusters.size() <= measured_in_place ? until : start;
        for (std::size_t count = 1; end < until && c < clusters.size(); ++count) {
            end = clusters[c++];
            if (count >= measure_piece_most) break;
            std::size_t after = end;
            if (count >= measure_piece && end < text.size() && text[end - 1] == ' ' &&
                line_may_break_between(' ', base::unicode::decode_at(text, after)))
                break;
        }
        const std::string_view piece = text.substr(start, end - start);
        const Prepared p = prepare(piece, slice_runs(runs, start, end, piece_runs), lead);
        QTextLayout layout;
        set_up(layout, p, right_to_left, QTextOption::NoWrap);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setLineWidth(1e7);
        layout.endLayout();
        const std::vector<float> part = text_order_offsets(layout, p, longest);
        const float base = offsets.back();
        offsets.pop_back();
        for (float x : part) offsets.push_back(base + x);
        start = end;
    }
    return offsets;
}

struct DirectionRun {
    std::size_t begin, end; // bytes
    bool right_to_left;
};

// The stretches of a text that run one way, by the bidirectional algorithm: where Qt's painted
// line changes direction, it also starts a new item, so nothing is shaped across them.
std::vector<DirectionRun> direction_runs(std::string_view text, bool right_to_left) {
    std::vector<DirectionRun> out;
    std::vector<UChar> units;
    std::vector<std::size_t> byte_of; // the byte where each unit's character starts
    units.reserve(text.size());
    byte_of.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = base::unicode::decode_at(text, pos);
        if (c > 0xFFFF) {
            units.push_back(static_cast<UChar>(0xD7C0 + (c >> 10)));
            units.push_back(static_cast<UChar>(0xDC00 | (c & 0x3FF)));
            byte_of.push_back(at);
        } else {
            units.push_back(static_cast<UChar>(c));
        }
        byte_of.push_back(at);
    }
    UBiDi* bidi = ubidi_open();
    if (!bidi) return {{0, text.size(), right_to_left}};
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setPara(bidi, units.data(), static_cast<int32_t>(units.size()), right_to_left ? 1 : 0, nullptr, &status);
    const UBiDiLevel* levels = U_SUCCESS(status) ? ubidi_getLevels(bidi, &status) : nullptr;
    if (levels && U_SUCCESS(status)) {
        for (std::size_t u = 0; u < units.size(); ++u) {
            const bool odd = levels[u] % 2 == 1;
            if (out.empty() || out.back().right_to_left != odd) {
                if (!out.empty()) out.back().end = byte_of[u];
                out.push_back({byte_of[u], text.size(), odd});
            }
        }
    }
    ubidi_close(bidi);
    if (out.empty()) out.push_back({0, text.size(), right_to_left});
    return out;
}

// The offsets of a text measured apart from its painted line. A text that mixes directions is
// measured a word at a time, as each word would be alone: the words that run one way one after
// another in one layout of that direction (neither shaping nor fonts reach from a word into the
// next, script_cuts), a word that mixes directions a stretch of one direction at a time. (Split
// where the bidirectional algorithm splits the whole text, a text would measure the characters
// of no direction at the edge of a word, and the words after them, by what stands before them.)
// Past a great many changes of direction (text that changes at almost every word), it is
// measured under an override of the paragraph's direction instead: as fast, and off only where
// letters shape differently against their own direction.
std::vector<float> measure_apart(std::string_view text, std::span<const TextRun> runs, bool right_to_left,
                                 std::size_t& longest) {
    if (one_way(text, right_to_left)) return measure_one_way(text, runs, right_to_left, std::nullopt, longest);
    enum class Way { paragraph, other, mixed };
    struct Group {
        std::size_t begin, end;
        Way way;
    };
    std::vector<Group> groups;
    const std::vector<std::size_t> bounds = word_bounds(text, base::unicode::grapheme_boundaries(text));
    for (std::size_t w = 0; w + 1 < bounds.size(); ++w) {
        const std::string_view word = text.substr(bounds[w], bounds[w + 1] - bounds[w]);
        const Way way = one_way(word, right_to_left) ? Way::paragraph : one_way(word, !right_to_left) ? Way::other : Way::mixed;
        if (!groups.empty() && groups.back().way == way && way != Way::mixed) groups.back().end = bounds[w + 1];
        else groups.push_back({bounds[w], bounds[w + 1], way});
    }
    if (groups.size() > 64 + text.size() / 16) {
        return measure_one_way(text, runs, right_to_left, right_to_left ? u'\u202E' : u'\u202D', longest);
    }
    std::vector<float> offsets{0.f};
    auto append = [&](const std::vector<float>& part) {
        const float base = offsets.back();
        offsets.pop_back();
        for (float x : part) offsets.push_back(base + x);
    };
    RunCursor group_runs; // the groups, and the stretches of each, come in text order
    for (const Group& g : groups) {
        const std::string_view piece = text.substr(g.begin, g.end - g.begin);
        if (g.way != Way::mixed) {
            append(measure_one_way(piece, slice_runs(runs, g.begin, g.end, group_runs), (g.way == Way::other) != right_to_left,
                                   std::nullopt, longest));
            continue;
        }
        for (const DirectionRun& r : direction_runs(piece, right_to_left)) {
            append(measure_one_way(piece.substr(r.begin, r.end - r.begin),
                                   slice_runs(runs, g.begin + r.begin, g.begin + r.end, group_runs), r.right_to_left, std::nullopt,
                                   longest));
        }
    }
    return offsets;
}

void fill_glyphs(ShapedLine& out, const Prepared& p, std::vector<float> offsets) {
    out.glyphs.reserve(p.starts.size() - 1);
    for (std::size_t i = 0; i + 1 < p.starts.size(); ++i) out.glyphs.push_back({offsets[i], p.starts[i].first});
    out.offsets = std::move(offsets);
}

// A line of `text` in `runs`, prepared as `p`, with nothing measured yet.
std::shared_ptr<ShapedLine> new_line(std::string_view text, std::span<const TextRun> runs, const Prepared& p) {
    auto out = std::make_shared<ShapedLine>();
    out->text.assign(text);
    out->runs.assign(runs.begin(), runs.end());
    out->font_size = p.base.size;
    return out;
}

// The ascent and descent of the base font, for a line no layout measured.
void take_font_metrics(ShapedLine& out, const FontSpec& base) {
    QFontMetricsF fm(font_for(base));
    out.ascent = static_cast<float>(fm.ascent());
    out.descent = static_cast<float>(fm.descent());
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
    const Prepared p = prepare(text, runs);
    auto out = new_line(text, runs, p);
    if (direction == TextDirection::Auto) direction = paragraph_direction(text);
    const bool right_to_left = direction == TextDirection::RightToLeft;

    auto native = std::make_shared<NativeLine>();
    QTextLayout& layout = native->layout;
    set_up(layout, p, right_to_left, QTextOption::NoWrap);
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
        // The painted layout's own caret places measure a short line that runs one way, unless a
        // word of it takes a font there that it would not take alone (script_cuts).
        const bool in_place = p.starts.size() - 1 <= measured_in_place && one_way(text, right_to_left) &&
                              script_cuts(text, base::unicode::grapheme_boundaries(text)).empty();
        fill_glyphs(*out, p,
                    in_place ? text_order_offsets(layout, p, longest_measured_line)
                             : measure_apart(text, runs, right_to_left, longest_measured_line));
    } else {
        take_font_metrics(*out, p.base);
        fill_glyphs(*out, p, std::vector<float>(p.starts.size(), 0.f));
    }
    place_glyphs(*out, direction);
    out->native = std::shared_ptr<const void>(native, &native->layout);
    return out;
}

std::shared_ptr<const ShapedLine> QtTextShaper::measure_line(std::string_view text, std::span<const TextRun> runs,
                                                            TextDirection direction) {
    const Prepared p = prepare(text, runs);
    auto out = new_line(text, runs, p);
    if (direction == TextDirection::Auto) direction = paragraph_direction(text);
    out->right_to_left = direction == TextDirection::RightToLeft;
    fill_glyphs(*out, p, measure_apart(text, runs, out->right_to_left, longest_measured_line));
    out->width = out->offsets.back();
    take_font_metrics(*out, p.base);
    out->end_x = out->width;
    return out;
}

const QTextLayout* native_layout(const ShapedLine& line) { return static_cast<const QTextLayout*>(line.native.get()); }

} // namespace ui::qt
