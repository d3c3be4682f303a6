#include "desktop/views/detail_pane.hpp"

#include "desktop/detail/episode_detail.hpp"
#include "desktop/playback/playback.hpp"
#include "desktop/library/library_edits.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/detail_rows.hpp"
#include "desktop/views/selected_episode.hpp"
#include "desktop/views/small_button.hpp"
#include "ui/display_text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace desktop::views {

namespace {

using builders::IconName;
using theme::rgba_of;

constexpr float column_width = 720;
constexpr float section_gap = 16; // between the header, the divider, the tabs and the content

// Any press in the pane gives it the keyboard focus, unless a control inside took the press.
void take_pane_focus(const WeakDesktop& root, ui::EventContext& ecx) {
    root.update([&](Desktop& d, DesktopCx& cx) {
        if (d.focus_pane != PaneFocus::Detail) {
            d.focus_pane = PaneFocus::Detail;
            cx.notify();
        }
        ecx.window().focus(d.focus);
    });
}


ui::Element caption(std::string text, const theme::Theme& t) {
    return ui::div().text_size(t.text_sm).text_color(rgba_of(t.dark_foreground)).child(ui::text(text));
}

// The chapter or cue that contains the playing position, when the episode shown is the one
// loaded and has not finished.
bool follows_player(const Desktop& d, const store::EpisodeRow& row) { return episode_in_player(d, row.id); }

std::string_view chapter_caption(chapters::ChapterSource source) {
    switch (source) {
    case chapters::ChapterSource::feed: return "Chapters from the publisher's chapter file.";
    case chapters::ChapterSource::file: return "Chapters from the audio file.";
    case chapters::ChapterSource::notes: return "Chapters from timestamps in the show notes.";
    }
    return "";
}

std::string_view format_label(transcripts::TranscriptFormat format) {
    switch (format) {
    case transcripts::TranscriptFormat::webvtt: return "WebVTT";
    case transcripts::TranscriptFormat::srt: return "SRT";
    case transcripts::TranscriptFormat::json: return "JSON";
    case transcripts::TranscriptFormat::html: return "HTML";
    case transcripts::TranscriptFormat::plain: return "text";
    }
    return "text";
}

// What a click on a timestamp or a link of the notes does.
NotesTargetFn notes_click(const WeakDesktop& root, const std::string& episode_id) {
    return [root, episode_id](const detail_media::NotesTarget& target, ui::EventContext&) {
        root.update([&](Desktop& d, DesktopCx& cx) {
            if (target.kind == detail_media::NotesTarget::Kind::Seek) play_from_position(d, episode_id, target.position_ms, cx);
            else open_content_link(d, target.address);
        });
    };
}

struct Content {
    std::size_t count = 0;
    std::function<float(std::size_t)> margin;
    std::function<ui::Element(std::size_t)> build;
    // A guess of a row's height until a layout measures it (long runs only).
    std::function<float(std::size_t)> estimate = [](std::size_t) { return 0.0f; };
    std::size_t bytes = 0; // of the rows' texts
};

// The width the content column had at the last layout (the whole column before any).
float text_width(const Desktop& d) {
    const float pane = d.detail_scroll.bounds().width - 2 * 16.0f;
    return pane > 0 ? std::min(column_width, pane) : column_width;
}

float line_px(float size) { return ui::TextStyle{}.line_height * size; }

// The style a text of the content is drawn in: the window's font at the body size, in a colour
// and direction, as the elements around it give it.
ui::TextStyle body_text_style(const RenderCx& rc, const theme::Theme& t, theme::Color color, ui::TextDirection direction) {
    ui::TextStyle s = rc.window.base_text_style;
    s.family = t.ui_font;
    s.size = t.text_base;
    s.color = rgba_of(color);
    s.direction = direction;
    return s;
}

// Rows of the pieces of plain paragraphs (a transcript's cues or lines): row i's piece is
// text(i), a later piece of its paragraph when continued(i) (false for rows that are no pieces).
struct PlainPieces {
    std::function<std::string_view(std::size_t)> text;
    std::function<bool(std::size_t)> continued;
    std::function<ui::TextDirection(std::size_t)> direction;

    // Where row i's piece starts in its paragraph.
    std::size_t offset(std::size_t i) const {
        std::size_t at = 0;
        for (std::size_t j = i; continued(j);) at += text(--j).size();
        return at;
    }
    // Where the pieces of row i's paragraph that begin in (start, end) begin, after a space.
    std::vector<std::size_t> cuts(std::size_t i, std::size_t start, std::size_t end) const {
        std::size_t j = i, at = offset(i);
        while (at > start && continued(j)) at -= text(--j).size();
        std::vector<std::size_t> out;
        for (at += text(j).size(), ++j; at < end && continued(j); at += text(j).size(), ++j)
            if (at > start && text(j - 1).ends_with(' ')) out.push_back(at);
        return out;
    }
    // The bytes [start, end) of row i's paragraph.
    std::string bytes(std::size_t i, std::size_t start, std::size_t end) const {
        std::size_t j = i, at = offset(i);
        while (at > start) at -= text(--j).size();
        std::string out;
        for (; at < end; at += text(j).size(), ++j) {
            const std::string_view piece = text(j);
            const std::size_t from = std::max(start, at) - at, to = std::min(end, at + piece.size()) - at;
            if (from < to) out.append(piece.substr(from, to - from));
        }
        return out;
    }
};

// What row i of plain pieces shows: its text from where the row begins to its piece's end, the
// bytes of it shown, and the direction of its first line.
struct ShownPiece {
    std::string text;
    std::size_t shown = static_cast<std::size_t>(-1);
    ui::TextDirection direction = ui::TextDirection::Auto;
    float narrower = 0; // than the width, at the end its lines run to (narrow_row)
};
ShownPiece shown_piece(const CarriedRows& rows, const PlainPieces& pieces, std::size_t i, ui::TextSystem& texts,
                       const std::function<ui::TextStyle(ui::TextDirection)>& style, float width) {
    if (!pieces.continued(i) && !pieces.continued(i + 1)) return {std::string(pieces.text(i)), static_cast<std::size_t>(-1), pieces.direction(i)};
    auto piece = [&](std::size_t j) {
        return CarriedRows::piece_of(pieces.text(j), pieces.offset(j), pieces.continued(j), pieces.direction(j));
    };
    auto lines = [&](std::size_t j, const CarriedRows::Span& span) {
        return lines_of(texts, pieces.bytes(j, span.start, span.end), span.start, style(span.direction), {},
                        width - span.narrower, pieces.cuts(j, span.start, span.end));
    };
    const CarriedRows::Span span = rows.row(i, piece, lines);
    const std::size_t end = pieces.offset(i) + pieces.text(i).size();
    return {pieces.bytes(i, span.start, end), span.end - span.start, span.direction, span.narrower};
}

Content notes_content(const Desktop& d, const store::EpisodeRow& row, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    // Read and prepared before the frame (prepare_detail_notes); none only when a frame is drawn
    // without that step, which shows as notes without text.
    auto notes = d.detail.notes.find(row.id, row.duration_ms);
    if (!notes || notes->lines.empty()) {
        return {1, [](std::size_t) { return section_gap; },
                [&t](std::size_t) {
                    return ui::div().id("notes-empty").text_size(t.text_sm).text_color(rgba_of(t.dark_foreground))
                        .child(ui::text("No show notes provided for this episode."));
                }};
    }
    Content c;
    c.count = notes->lines.size();
    for (const auto& line : notes->lines) c.bytes += line.text.size();
    // The start of long notes, shown while the rest is prepared, is laid out near the view only,
    // as the whole will be: its rows there are the whole's first ones, laid out once, and the
    // start laid out whole (8 KiB) would hold the window longer than a frame.
    if (notes->partial) c.bytes = std::max(c.bytes, RowWindow::whole_below_bytes);
    c.margin = [notes](std::size_t i) -> float {
        if (i == 0) return section_gap;
        // A piece of a long line goes on right below the one before.
        if (notes->lines[i].continued) return 0.0f;
        // Items of one list sit closer together than paragraphs.
        return notes->lines[i].list_item && notes->lines[i - 1].list_item ? 4.0f : 10.0f;
    };
    c.estimate = [notes, size = t.text_base, width = text_width(d)](std::size_t i) {
        const auto& line = notes->lines[i];
        return estimated_text_height(line.text, size, line_px(size), line.list_item ? width - 16 : width);
    };
    // A piece of a long line is shown from where the row above wrapped its last line, so that
    // the line reads on across the piece's end (carried_rows.hpp).
    const float width = text_width(d);
    ui::TextSystem& texts = rc.window.app().text_system();
    auto style = [&t, &rc](ui::TextDirection direction) { return body_text_style(rc, t, t.light_foreground, direction); };
    // A list item's text stands right of its bullet.
    const float item_width = width - texts.layout("\u2022", style(ui::TextDirection::Auto), {}, std::nullopt)->width - t.space_8;
    if (d.detail.pieces.begin(row.id, notes, notes->lines.size(), width, rc.window.viewport_size())) rc.window.refresh();
    c.build = [notes, &t, &row, &d, &texts, style, width, item_width,
               on_click = notes_click(rc.root, row.id)](std::size_t i) {
        const auto& lines = notes->lines;
        std::shared_ptr<const detail_media::NotesLineModel> shown(notes, &lines[i]);
        std::size_t length = lines[i].text.size(); // of its text shown
        float narrower = 0; // than the width, at the end its lines run to
        ui::TextDirection direction = lines[i].direction;
        if (lines[i].continued || (i + 1 < lines.size() && lines[i + 1].continued)) {
            auto piece = [&lines](std::size_t j) {
                return CarriedRows::piece_of(lines[j].text, lines[j].offset, lines[j].continued, lines[j].direction);
            };
            auto laid_out = [&](std::size_t j, const CarriedRows::Span& span) {
                const auto model = detail_media::notes_line_span(lines, j, span.start, span.end, span.direction);
                std::vector<std::size_t> cuts;
                std::size_t k = j;
                while (k > 0 && lines[k].continued && lines[k].offset > span.start) --k;
                for (++k; k < lines.size() && lines[k].continued && lines[k].offset < span.end; ++k)
                    if (lines[k].offset > span.start && lines[k - 1].text.ends_with(' ')) cuts.push_back(lines[k].offset);
                return lines_of(texts, model.text, span.start, style(span.direction), notes_highlights(model, t),
                                (lines[j].list_item ? item_width : width) - span.narrower, cuts);
            };
            const CarriedRows::Span span = d.detail.pieces.row(i, piece, laid_out);
            // The row holds the text its end was found in and shows it up to that end: the
            // layout of that text, made to find the end, is the one drawn.
            const std::size_t end = lines[i].offset + lines[i].text.size();
            if (span.start != lines[i].offset)
                shown = std::make_shared<const detail_media::NotesLineModel>(
                    detail_media::notes_line_span(lines, i, span.start, end, span.direction));
            length = span.end - span.start;
            narrower = span.narrower;
            direction = span.direction;
        }
        ui::Element line = render_notes_line(fmt::format("notes-{}-{}", row.id, i), std::move(shown), t, on_click, length);
        narrow_row(line, narrower, direction);
        if (!lines[i].list_item) return line.w_full().max_w(column_width);
        // A later piece of an item keeps the bullet's place, unseen, to stay in the item's column.
        const auto bullet = lines[i].continued ? t.transparent : t.dark_foreground;
        return ui::div()
            .flex_row()
            .items_start()
            .gap(t.space_8)
            .w_full()
            .max_w(column_width)
            .child(ui::div().flex_shrink_0().text_size(t.text_base).text_color(rgba_of(bullet)).child(ui::text("•")))
            .child(ui::div().flex_1().min_w(0).child(std::move(line)));
    };
    return c;
}

Content chapters_content(const Desktop& d, const store::EpisodeRow& row, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const auto& list = detail_media::chapters_for(d.detail, row.id);
    std::optional<std::size_t> current;
    if (follows_player(d, row)) current = chapters::chapter_at(list, d.audio.position_ms).current;
    Content c;
    c.count = list.size() + 1; // the caption, then one row per chapter
    for (const auto& ch : list) c.bytes += ch.title.size();
    c.margin = [](std::size_t i) { return i == 0 ? section_gap : 0.0f; };
    c.estimate = [&list, size = t.text_base, width = text_width(d) - 88](std::size_t i) {
        return i == 0 ? 28.0f : 8 + estimated_text_height(list[i - 1].title, size, line_px(size), width);
    };
    c.build = [&list, current, &t, &row, root = rc.root](std::size_t i) {
        if (i == 0) return caption(std::string(chapter_caption(list.front().source)), t).id("chapter-source").pb(t.space_8).text_size(t.text_xs);
        const std::size_t k = i - 1;
        const chapters::Chapter& ch = list[k];
        const bool is_current = current && *current == k;
        ui::Element r = render_timed_row(fmt::format("chapter-{}", k), ch.start_ms, is_current, t).max_w(column_width);
        r.on_click([root, id = row.id, start = ch.start_ms](const ui::ClickEvent&, ui::EventContext& ecx) {
            ecx.stop_propagation();
            root.update([&](Desktop& desk, DesktopCx& cx) { play_from_position(desk, id, start, cx); });
        });
        r.child(ui::div()
                    .flex_1()
                    .min_w(0)
                    .text_size(t.text_base)
                    .text_color(rgba_of(is_current ? t.foreground : t.light_foreground))
                    .child(ui::text(ch.title.empty() ? std::string("Untitled chapter") : ui::display_line(ch.title))));
        if (ch.url) {
            r.child(ui::div()
                        .id(fmt::format("chapter-link-{}", k))
                        .flex_shrink_0()
                        .pt(t.space_2)
                        .text_size(t.text_xs)
                        .text_color(rgba_of(t.dark_foreground))
                        .cursor_pointer()
                        .hover([fg = rgba_of(t.foreground)](ui::Style& s) { s.text.color = fg; })
                        .on_click([root, url = *ch.url](const ui::ClickEvent&, ui::EventContext& ecx) {
                            ecx.stop_propagation(); // the row does not also play
                            root.update([&](Desktop& desk, DesktopCx&) { open_content_link(desk, url); });
                        })
                        .child(ui::text("Link")));
        }
        return r;
    };
    return c;
}

Content transcript_content(const Desktop& d, const store::EpisodeRow& row, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    auto it = d.detail.transcripts.find(row.id);
    const worker::TranscriptView* view = it == d.detail.transcripts.end() ? nullptr : std::get_if<worker::TranscriptView>(&it->second);
    auto one = [&t](std::string text, std::string id) {
        return Content{1, [](std::size_t) { return section_gap; },
                       [&t, text = std::move(text), id = std::move(id)](std::size_t) { return caption(text, t).id(id); }};
    };
    if (!view) return one("Loading the publisher's transcript…", "transcript-loading");
    if (const auto* failed = std::get_if<worker::TranscriptView::Failed>(&view->body))
        return one(fmt::format("The transcript could not be loaded. {}", ui::display_paragraphs(failed->text)), "transcript-failed");

    std::string heading = fmt::format("Publisher transcript ({})", format_label(view->format));
    if (view->language) heading += fmt::format(" · {}", ui::isolate_line(*view->language));
    auto heading_el = [&t, heading](std::size_t) {
        return ui::div().id("transcript-heading").pb(t.space_8).text_size(t.text_xs).text_color(rgba_of(t.dark_foreground))
            .child(ui::text(heading));
    };

    if (const auto* plain = std::get_if<worker::TranscriptView::Plain>(&view->body)) {
        // A piece of a long line runs on from the one above.
        auto continued = [plain](std::size_t k) { return k < plain->continued.size() && plain->continued[k]; };
        Content c;
        c.count = plain->lines.size() + 1;
        for (const auto& line : plain->lines) c.bytes += line.size();
        c.margin = [continued](std::size_t i) { return i == 0 ? section_gap : (continued(i - 1) ? 0.0f : 4.0f); };
        c.estimate = [plain, size = t.text_base, width = text_width(d)](std::size_t i) {
            return i == 0 ? 28.0f : 8 + estimated_text_height(plain->lines[i - 1], size, line_px(size), width);
        };
        // A piece of a long line is shown from where the row above wrapped its last line.
        PlainPieces pieces{
            [plain](std::size_t i) { return std::string_view(plain->lines[i - 1]); },
            [plain](std::size_t i) { return i >= 1 && i - 1 < plain->continued.size() && plain->continued[i - 1]; },
            [plain](std::size_t i) { return i >= 1 && i - 1 < plain->directions.size() ? plain->directions[i - 1] : ui::TextDirection::Auto; }};
        if (d.detail.transcript_pieces.begin(fmt::format("{}\x1fplain\x1f{}", row.id, c.bytes), nullptr, c.count,
                                              text_width(d), rc.window.viewport_size()))
            rc.window.refresh();
        c.build = [plain, pieces, continued, &t, &d, &rc, heading_el, width = text_width(d)](std::size_t i) {
            if (i == 0) return heading_el(i);
            auto style = [&t, &rc](ui::TextDirection direction) { return body_text_style(rc, t, t.light_foreground, direction); };
            ShownPiece shown = shown_piece(d.detail.transcript_pieces, pieces, i, rc.window.app().text_system(), style, width);
            ui::Element box = ui::div().w_full().max_w(column_width).pb(continued(i) ? 0.0f : t.space_8).text_size(t.text_base)
                .text_color(rgba_of(t.light_foreground)).text_direction(shown.direction)
                .child(ui::text(std::move(shown.text)).shown_until(shown.shown));
            narrow_row(box, shown.narrower, shown.direction);
            return box;
        };
        return c;
    }
    const auto& cues = std::get<worker::TranscriptView::Timed>(view->body).paragraphs;
    // The pieces of the paragraph that has begun, first to last (the pieces share its start).
    std::optional<std::pair<std::size_t, std::size_t>> current;
    if (follows_player(d, row)) {
        auto after = std::upper_bound(cues.begin(), cues.end(), d.audio.position_ms,
                                      [](std::int64_t p, const worker::TranscriptParagraph& c) { return p < c.start_ms; });
        if (after != cues.begin()) {
            const std::size_t last = static_cast<std::size_t>(after - cues.begin()) - 1;
            std::size_t first = last;
            while (first > 0 && cues[first].continued) --first;
            current.emplace(first, last);
        }
    }
    Content c;
    c.count = cues.size() + 1;
    for (const auto& cue : cues) c.bytes += cue.text.size();
    c.margin = [&cues](std::size_t i) { return i == 0 ? section_gap : (i == 1 || cues[i - 1].continued ? 0.0f : 4.0f); };
    c.estimate = [&cues, &t, width = text_width(d) - 88](std::size_t i) {
        if (i == 0) return 28.0f;
        const auto& cue = cues[i - 1];
        const float speaker = cue.speaker && !cue.continued ? line_px(t.text_sm) + t.space_2 : 0.0f;
        return 8 + speaker + estimated_text_height(cue.text, t.text_base, line_px(t.text_base), width);
    };
    // A piece of a long cue is shown from where the row above wrapped its last line. Its text
    // stands right of the time column, inside the row's border and padding.
    PlainPieces pieces{
        [&cues](std::size_t i) { return std::string_view(cues[i - 1].text); },
        [&cues](std::size_t i) { return i >= 1 && i - 1 < cues.size() && cues[i - 1].continued; },
        [&cues](std::size_t i) { return i >= 1 && i - 1 < cues.size() ? cues[i - 1].direction : ui::TextDirection::Auto; }};
    if (d.detail.transcript_pieces.begin(fmt::format("{}\x1ftimed\x1f{}", row.id, c.bytes), nullptr, c.count, text_width(d),
                                          rc.window.viewport_size()))
        rc.window.refresh();
    const float cue_width = text_width(d) - 2 - 2 * t.space_8 - 52 - t.space_12;
    c.build = [&cues, current, &t, &row, &d, &rc, pieces, cue_width, root = rc.root, heading_el](std::size_t i) {
        if (i == 0) return heading_el(i);
        const std::size_t k = i - 1;
        const auto& cue = cues[k];
        const bool is_current = current && current->first <= k && k <= current->second;
        const theme::Color color = is_current ? t.foreground : t.light_foreground;
        auto style = [&t, &rc, color](ui::TextDirection direction) { return body_text_style(rc, t, color, direction); };
        ShownPiece shown = shown_piece(d.detail.transcript_pieces, pieces, i, rc.window.app().text_system(), style, cue_width);
        ui::Element r = render_timed_row(fmt::format("transcript-{}", k), cue.start_ms, is_current, t, cue.continued).max_w(column_width);
        if (k + 1 < cues.size() && cues[k + 1].continued) r.pb(0);
        r.on_click([root, id = row.id, start = cue.start_ms](const ui::ClickEvent&, ui::EventContext& ecx) {
            ecx.stop_propagation();
            root.update([&](Desktop& desk, DesktopCx& cx) { play_from_position(desk, id, start, cx); });
        });
        ui::Element body = ui::div().flex_1().min_w(0).flex_col().gap(t.space_2).text_size(t.text_base)
                               .text_color(rgba_of(color));
        if (cue.speaker && !cue.continued)
            body.child(ui::div().text_size(t.text_sm).text_color(rgba_of(t.foreground)).font_weight(600).child(ui::text(ui::display_line(*cue.speaker))));
        ui::Element text = ui::div().text_direction(shown.direction).child(ui::text(std::move(shown.text)).shown_until(shown.shown));
        narrow_row(text, shown.narrower, shown.direction);
        body.child(std::move(text));
        return r.child(std::move(body));
    };
    return c;
}

ui::Element tab_bar(const Desktop& d, const store::EpisodeRow& row, const std::vector<DetailTab>& tabs, DetailTab active,
                    const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    ui::Element bar = ui::div().id("detail-tabs").flex_row().flex_wrap().items_center().gap(t.space_4).flex_shrink_0().mt(section_gap);
    for (DetailTab tab : tabs) {
        const bool on = tab == active;
        std::string label = tab == DetailTab::Chapters
                                ? fmt::format("Chapters {}", detail_media::chapters_for(d.detail, row.id).size())
                                : std::string(detail_media::tab_name(tab));
        bar.child(ui::div()
                      .id(fmt::format("detail-tab-{}", detail_media::tab_name(tab)))
                      .py(t.control_padding_y)
                      .px_(t.space_12)
                      .rounded(t.radius)
                      .border(1)
                      .border_color(rgba_of(on ? t.focus_ring : t.border))
                      .bg(rgba_of(on ? t.accent_tint : t.hover))
                      .text_size(t.text_sm)
                      .text_color(rgba_of(on ? t.foreground : t.light_foreground))
                      .cursor_pointer()
                      .hover([bg = rgba_of(t.pressed), fg = rgba_of(t.foreground)](ui::Style& s) {
                          s.background = bg;
                          s.text.color = fg;
                      })
                      .on_click(stopping_click(rc.root, [tab](Desktop& desk, DesktopCx& cx, ui::EventContext&) {
                          select_detail_tab(desk, tab, cx);
                      }))
                      .child(ui::text(label).whitespace_nowrap()));
    }
    bar.child(ui::div().ml(t.space_4).child(builders::key_hint("t", t, false)));
    return bar;
}

} // namespace

ui::Element render_detail_pane(const Desktop& d, const RenderCx& rc) {
    const theme::Theme& t = d.theme;
    const store::EpisodeRow* row = detail_episode(d);

    ui::Element left = ui::div().id("detail-top-left").flex_row().items_center().gap(t.space_4);
    if (rc.panes.narrow && d.compact_detail_open) {
        left.child(small_button("detail-back", IconName::ArrowLeft, "Back", std::nullopt, t)
                       .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext& ecx) {
                           desk.compact_detail_open = false;
                           desk.focus_pane = PaneFocus::List;
                           ecx.window().focus(desk.focus);
                           cx.notify();
                       })));
    }
    if (row && d.view == View::Queue) {
        left.child(small_button("queue-up", IconName::ArrowUp, "Up", std::nullopt, t)
                       .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) {
                           move_queue_entry(desk, false, cx);
                       })));
        left.child(small_button("queue-down", IconName::ArrowDown, "Down", std::nullopt, t)
                       .on_click(stopping_click(rc.root, [](Desktop& desk, DesktopCx& cx, ui::EventContext&) {
                           move_queue_entry(desk, true, cx);
                       })));
    }
    ui::Element top = ui::div()
                          .id("detail-top-bar")
                          .h(t.toolbar_height)
                          .flex_shrink_0()
                          .px_(t.large_padding_x)
                          .flex_row()
                          .items_center()
                          .justify_between()
                          .gap(t.space_8)
                          .bg(rgba_of(t.surface))
                          .border_b(t.metric_3)
                          .border_color(rgba_of(t.border))
                          .child(std::move(left));

    ui::Element scroll = ui::div()
                             .id("episode-detail")
                             .flex_1()
                             .min_h(0)
                             .overflow_y_scroll()
                             .track_scroll(d.detail_scroll)
                             .p(t.space_16)
                             .flex_col()
                             .on_click([root = rc.root](const ui::ClickEvent&, ui::EventContext& ecx) { take_pane_focus(root, ecx); });
    if (!row) {
        scroll.child(ui::div()
                         .id("detail-empty")
                         .w_full()
                         .flex_1()
                         .flex_col()
                         .items_center()
                         .justify_center()
                         .child(builders::text(t.text_sm, t.dark_foreground, std::nullopt,
                                               "Select an episode to read its notes and listen.")));
    } else {
        scroll.child(render_selected_episode(d, *row, rc.panes.compact_detail, rc));
        scroll.child(ui::div().id("detail-divider").w_full().h(1).flex_shrink_0().bg(rgba_of(t.border)).mt(section_gap));
        const auto tabs = detail_media::available_tabs(d.detail, row->id);
        const DetailTab active = detail_media::effective_tab(d.detail, d.detail_tab, row->id);
        std::size_t prefix = 2;
        if (tabs.size() >= 2) {
            scroll.child(tab_bar(d, *row, tabs, active, rc));
            ++prefix;
        }
        Content content = active == DetailTab::Chapters     ? chapters_content(d, *row, rc)
                          : active == DetailTab::Transcript ? transcript_content(d, *row, rc)
                                                            : notes_content(d, *row, rc);
        const std::string key = fmt::format("{}\x1f{}\x1f{}", row->id, static_cast<int>(active), content.count);
        // Rows built for the first time are placed by what the layout measures, one frame on.
        if (d.detail.rows.append(scroll, prefix, key, content.count, content.margin, content.estimate, content.build,
                                 d.detail_scroll, content.bytes))
            rc.window.refresh();
    }

    return ui::div()
        .id("detail-pane")
        .flex_1()
        .min_w(0)
        .h_full()
        .flex_col()
        .bg(rgba_of(t.background))
        .on_mouse_down(ui::MouseButton::Left,
                       [root = rc.root](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                           if (!ecx.default_prevented()) take_pane_focus(root, ecx);
                       })
        .child(ui::div()
                   .id("detail-focus-strip")
                   .w_full()
                   .h(t.indicator_thickness)
                   .flex_shrink_0()
                   .bg(rgba_of(d.focus_pane == PaneFocus::Detail ? t.accent : t.transparent)))
        .child(std::move(top))
        .child(std::move(scroll));
}

} // namespace desktop::views
