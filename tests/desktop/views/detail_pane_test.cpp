#include "desktop/views/detail_pane.hpp"
#include "desktop/views/detail_rows.hpp"

#include "desktop/detail/episode_detail.hpp"
#include "desktop/detail_seed.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/jobs/episode_details.hpp"
#include "desktop/library/show_view.hpp"
#include "desktop/detail/long_paragraphs.hpp"
#include "support/sample_notes.hpp"
#include "ui/qt/offscreen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include <fmt/format.h>

namespace {

using desktop::DetailTab;
using desktop::testing::DesktopFixture;
namespace seed = desktop::testing;
using Kind = player::PlayerCommand::Kind;

struct Pane {
    DesktopFixture f;
    explicit Pane(ui::Size size = {1220, 800}, std::shared_ptr<ui::TextShaper> shaper = nullptr) : f(size, std::move(shaper)) {
        f.exec(seed::detail_library);
        f.start();
        f.run_jobs();
        (void)f.player_commands();
        // The show's page lists all three episodes, so a reload keeps any of them selected.
        set([](auto& d, auto& cx) { desktop::show_view(d, desktop::View::Sources, std::string("s"), cx); });
    }
    desktop::Desktop& d() { return f.d(); }
    template <class Op>
    void set(Op op) {
        f.update([&](desktop::Desktop& d, desktop::DesktopCx& cx) {
            op(d, cx);
            cx.notify();
        });
    }
    void select(const char* id) {
        set([&](auto& d, auto&) { d.selected_episode = id; });
    }
    // The window point over byte `index` of a text element's text.
    ui::Point at_byte(std::string_view id, std::size_t index) {
        const ui::Node& n = f.h().get(id);
        for (const auto& line : n.block->lines) {
            if (index < line.source_start || index >= line.source_end) continue;
            const float x = line.line->x_for_index(index - line.source_start) + 1;
            return {n.bounds.x + n.style.padding.left + line.x + x, n.bounds.y + line.y + n.block->line_height / 2};
        }
        ADD_FAILURE() << "byte " << index << " is not on a line of " << id;
        return {};
    }
    void click_at(ui::Point down, ui::Point up) {
        f.h().press_at(down);
        f.h().release_at(up);
    }
};

// A text as the element shows it, with the line breaks of its wrapping taken out.
std::string flat(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The part of a text element's text that it shows (a row may hold words past the ones it shows).
std::string_view shown_text(const ui::Node& n) {
    const std::string_view text = n.text;
    return n.block && !n.block->lines.empty() ? text.substr(0, n.block->lines.back().source_end) : text;
}

// The text elements that show consecutive stretches of `paragraph`, in the order of the tree: from
// the first one found that reaches below `top` (at `offset` in the paragraph), as long as each goes
// on where the one before it ended.
struct ParagraphRows {
    std::size_t offset = 0;
    std::vector<const ui::Node*> nodes;
    std::size_t size = 0; // of their texts together
};
ParagraphRows paragraph_rows(const ui::Node& root, std::string_view paragraph, float top = -1e9f) {
    std::vector<const ui::Node*> found;
    auto walk = [&](auto&& self, const ui::Node& n) -> void {
        if (n.kind == ui::NodeKind::Text && shown_text(n).size() >= 40 && n.bounds.bottom() > top &&
            paragraph.find(shown_text(n)) != std::string_view::npos)
            found.push_back(&n);
        for (const auto& c : n.children) self(self, *c);
    };
    walk(walk, root);
    ParagraphRows rows;
    for (const ui::Node* n : found) {
        if (rows.nodes.empty()) rows.offset = paragraph.find(shown_text(*n));
        else if (!paragraph.substr(rows.offset + rows.size).starts_with(shown_text(*n))) break;
        rows.nodes.push_back(n);
        rows.size += shown_text(*n).size();
    }
    return rows;
}

// The paragraph's rows from the top of the view down, after a jump to the middle of the pane.
ParagraphRows jump_to_middle(Pane& p, std::string_view paragraph) {
    auto& scroll = p.d().detail_scroll;
    scroll.set_offset({0, scroll.max_offset().height / 2});
    auto& h = p.f.h();
    h.window().refresh();
    h.settle();
    return paragraph_rows(*h.window().root(), paragraph, scroll.bounds().y);
}

// The lines of the rows as bytes of the paragraph, set against those of the paragraph laid out
// whole from `from` (the rows' start when none) to the rows' end, in the rows' style and width
// with the paragraph's highlights: the same lines when no row ends a line early.
void expect_lines_of_the_whole(ui::TextSystem& texts, std::string_view paragraph, std::span<const ui::Highlight> highlights,
                               const ParagraphRows& rows, float width, std::optional<std::size_t> from = std::nullopt) {
    ASSERT_FALSE(rows.nodes.empty());
    const std::size_t start = from.value_or(rows.offset);
    ASSERT_LE(start, rows.offset);
    std::vector<std::pair<std::size_t, std::size_t>> shown;
    std::size_t at = rows.offset - start;
    for (const ui::Node* n : rows.nodes) {
        ASSERT_TRUE(n->block);
        for (const auto& line : n->block->lines) shown.emplace_back(at + line.source_start, at + line.source_end);
        at += shown_text(*n).size();
    }
    std::vector<ui::Highlight> within;
    for (ui::Highlight h : highlights) {
        if (h.end <= start || h.start >= start + at) continue;
        h.start = std::max(h.start, start) - start;
        h.end = std::min(h.end, start + at) - start;
        within.push_back(h);
    }
    const auto whole = texts.layout(paragraph.substr(start, at), *rows.nodes.front()->text_style, within, width);
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    for (const auto& line : whole->lines)
        if (line.source_start >= rows.offset - start) expected.emplace_back(line.source_start, line.source_end);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.front().first, rows.offset - start) << "the first row does not begin a line";
    for (std::size_t k = 0; k < std::min(shown.size(), expected.size()); ++k) {
        if (shown[k] == expected[k]) continue;
        ADD_FAILURE() << "line " << k << " of " << expected.size() << " is [" << shown[k].first << ", " << shown[k].second
                      << "), laid out whole [" << expected[k].first << ", " << expected[k].second << "): \""
                      << paragraph.substr(start + expected[k].first, expected[k].second - expected[k].first) << "\"";
        return;
    }
    EXPECT_EQ(shown.size(), expected.size());
}

const std::string first_line =
    "This week we answer your questions. Skip ahead: 0:00 welcome, 12:34 the sky, 45:10 the sea.";

} // namespace

TEST(DetailPane, WithoutASelectionAnInvitation) {
    Pane p;
    p.set([](auto& d, auto&) { d.selected_episode.reset(); });
    EXPECT_EQ(p.f.h().text("detail-empty"), "Select an episode to read its notes and listen.");
    EXPECT_TRUE(p.f.h().exists("detail-top-bar"));
    EXPECT_TRUE(p.f.h().child_ids("detail-top-left").empty());
    // An id the library does not hold shows the same.
    p.select("gone");
    EXPECT_TRUE(p.f.h().exists("detail-empty"));
}

TEST(DetailPane, NotesLinesWithTheirLinksAndTimestamps) {
    Pane p;
    p.select("e1");
    auto& h = p.f.h();
    EXPECT_EQ(flat(h.text("notes-e1-0")), first_line);
    EXPECT_FALSE(h.exists("notes-e1-1")) << "a line without links or timestamps is plain text";
    EXPECT_TRUE(h.exists("notes-e1-2"));
    EXPECT_FALSE(h.exists("detail-tabs")) << "only Notes: no tab bar";
    // The time of day is no timestamp: the last line's only range is its link.
    const ui::Node& last = h.get("notes-e1-4");
    ASSERT_TRUE(last.extras);
    EXPECT_EQ(last.extras->click_ranges.size(), 1u);

    // A timestamp of an episode that does not play starts it there.
    const std::size_t at = first_line.find("12:34");
    p.click_at(p.at_byte("notes-e1-0", at + 1), p.at_byte("notes-e1-0", at + 3));
    auto sent = p.f.player_commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().kind, Kind::Play);
    EXPECT_EQ(sent.front().row->id, "e1");

    // Playing: the timestamp seeks.
    p.f.publish(seed::playing("e1", "Sky", 1000));
    p.f.poll();
    p.click_at(p.at_byte("notes-e1-0", at + 1), p.at_byte("notes-e1-0", at + 1));
    sent = p.f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, Kind::SeekBy);
    EXPECT_DOUBLE_EQ(sent[0].seconds, 753.0);

    // A press on one timestamp and a release on another runs nothing.
    p.click_at(p.at_byte("notes-e1-0", at + 1), p.at_byte("notes-e1-0", first_line.find("45:10") + 1));
    EXPECT_TRUE(p.f.player_commands().empty());

    // A link opens through the opener.
    p.click_at(p.at_byte("notes-e1-2", 2), p.at_byte("notes-e1-2", 4));
    EXPECT_EQ(p.f.opened_urls(), std::vector<std::string>{"https://example.com/rayleigh"});
}

TEST(DetailPane, NotesAreParsedOncePerEpisode) {
    Pane p;
    p.select("e1");
    const auto parsed = p.d().detail.notes.prepared_count();
    for (int i = 0; i < 5; ++i) p.f.h().draw();
    p.f.poll();
    EXPECT_EQ(p.d().detail.notes.prepared_count(), parsed);
    // A reload reads the notes again but keeps the lines while the text is the same.
    // (The reload drops a selection its list does not show; the pane keeps showing e1 here.)
    auto reload = [&] {
        p.set([](auto& d, auto&) {
            (void)desktop::reload_library(d);
            d.selected_episode = "e1";
        });
    };
    p.f.exec("UPDATE episodes SET played = 1 WHERE id = 'e3'");
    reload();
    EXPECT_EQ(p.d().detail.notes.prepared_count(), parsed);
    p.f.exec("UPDATE episodes SET show_notes = '<p>New notes 1:00</p>' WHERE id = 'e1'");
    reload();
    EXPECT_EQ(p.d().detail.notes.prepared_count(), parsed + 1);
    EXPECT_EQ(p.f.h().text("notes-e1-0"), "New notes 1:00");
    p.select("e2");
    EXPECT_EQ(p.f.h().text("notes-empty"), "No show notes provided for this episode.");
}

TEST(DetailPane, ChaptersTabRowsLinksAndTheCurrentChapter) {
    Pane p;
    p.select("e1");
    seed::deliver_chapters(p.f, "e1", seed::three_chapters());
    auto& h = p.f.h();
    EXPECT_EQ(h.text("detail-tab-Chapters"), "Chapters 3");
    p.set([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Chapters, cx); });
    EXPECT_EQ(h.text("chapter-source"), "Chapters from the publisher's chapter file.");
    EXPECT_EQ(h.text("chapter-0"), "0:00\nWelcome");
    EXPECT_EQ(h.text("chapter-2"), "45:10\nUntitled chapter");
    EXPECT_FALSE(h.exists("chapter-link-0"));
    EXPECT_EQ(h.text("chapter-link-1"), "Link");

    // The chapter containing the playing position is marked; not for a finished episode.
    const auto tint = theme::rgba_of(p.d().theme.accent_tint);
    EXPECT_NE(h.background("chapter-1"), tint);
    p.f.publish(seed::playing("e1", "Sky", 754000));
    p.f.poll();
    EXPECT_EQ(h.background("chapter-1"), tint);
    EXPECT_NE(h.background("chapter-0"), tint);
    auto finished = seed::playing("e1", "Sky", 800000);
    finished.ended = true;
    p.f.publish(finished);
    p.f.poll();
    EXPECT_NE(h.background("chapter-1"), tint);
    p.f.publish(seed::playing("e1", "Sky", 1000));
    p.f.poll();
    (void)p.f.player_commands();

    // "Link" opens the address and does not play; the row seeks.
    h.click("chapter-link-1");
    EXPECT_EQ(p.f.opened_urls(), std::vector<std::string>{"https://example.com/sky"});
    EXPECT_TRUE(p.f.player_commands().empty());
    h.click("chapter-2");
    auto sent = p.f.player_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].seconds, (2710000.0 - 1000.0) / 1000.0);
}

TEST(DetailPane, TranscriptTabStates) {
    Pane p;
    p.select("e1");
    p.d().detail.transcript_links["e1"] = true;
    p.set([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Transcript, cx); });
    auto& h = p.f.h();
    EXPECT_EQ(h.text("transcript-loading"), "Loading the publisher's transcript…");

    worker::TranscriptView failed;
    failed.body = worker::TranscriptView::Failed{"The feed lists no usable transcript."};
    seed::deliver_transcript(p.f, "e1", failed);
    EXPECT_EQ(h.text("transcript-failed"), "The transcript could not be loaded. The feed lists no usable transcript.");

    seed::deliver_transcript(p.f, "e1", seed::timed_transcript());
    EXPECT_EQ(h.text("transcript-heading"), "Publisher transcript (WebVTT) · en");
    EXPECT_EQ(flat(h.text("transcript-1")),
              "12:34 Grace So why is the sky blue? It comes down to how light scatters off the air itself.");

    worker::TranscriptView plain;
    plain.format = transcripts::TranscriptFormat::plain;
    plain.body = worker::TranscriptView::Plain{{"First paragraph.", "Second paragraph."}};
    seed::deliver_transcript(p.f, "e1", plain);
    EXPECT_EQ(h.text("transcript-heading"), "Publisher transcript (text)");
    EXPECT_FALSE(h.exists("transcript-0")) << "paragraphs have no times";
}

TEST(DetailPane, QueueButtonsBackAndTheFocusStrip) {
    Pane p;
    p.select("e1");
    auto& h = p.f.h();
    EXPECT_FALSE(h.exists("queue-up"));
    p.set([](auto& d, auto&) { d.view = desktop::View::Queue; });
    EXPECT_TRUE(h.exists("queue-up"));
    EXPECT_TRUE(h.exists("queue-down"));

    // A press anywhere on the pane gives it the keyboard focus.
    p.set([](auto& d, auto&) { d.focus_pane = desktop::PaneFocus::List; });
    h.click("notes-e1-0");
    EXPECT_EQ(p.d().focus_pane, desktop::PaneFocus::Detail);
    EXPECT_EQ(h.background("detail-focus-strip"), theme::rgba_of(p.d().theme.accent));

    Pane narrow({760, 700});
    narrow.set([](auto& d, auto&) {
        d.selected_episode = "e1";
        d.compact_detail_open = true;
    });
    ASSERT_TRUE(narrow.f.h().exists("detail-back"));
    narrow.f.h().click("detail-back");
    EXPECT_FALSE(narrow.d().compact_detail_open);
    EXPECT_EQ(narrow.d().focus_pane, desktop::PaneFocus::List);
    EXPECT_FALSE(narrow.f.h().exists("detail-back"));
    EXPECT_EQ(narrow.d().selected_episode, "e1");
}

// Notes of one paragraph of a quarter of a megabyte or of a megabyte: the pane lays out the
// pieces near its view, not the paragraph, at its first frame and after a resize; scrolled to
// the end, the last words and the link there are shown and open.
TEST(DetailPane, AHugeParagraphIsLaidOutNearTheViewOnly) {
    for (const std::size_t size : {std::size_t{256 * 1024}, std::size_t{1024 * 1024}}) {
        SCOPED_TRACE(size);
        Pane p;
        std::string html = "<p>";
        for (int i = 0; html.size() < size; ++i) html += fmt::format("word{} and some more, ", i);
        html += "then <a href=\"https://example.com/end\">the last link</a> of all.</p>";
        p.select("e2"); // e1's notes are read anew when it is selected
        p.f.exec("UPDATE episodes SET show_notes = " + test_support::sql_quoted(html) + " WHERE id = 'e1'");
        ui::TextSystem& texts = p.f.h().app().text_system();
        auto& h = p.f.h();
        const std::size_t bound = 96 * 1024; // a few views of text
        std::size_t shaped = texts.shaped_bytes;
        p.select("e1");
        // Its start shows at once while a worker prepares the whole.
        auto notes = [&] { return p.d().detail.notes.find("e1", desktop::detail_episode(p.d())->duration_ms); };
        ASSERT_TRUE(notes() && notes()->partial);
        EXPECT_NE(flat(h.text("episode-detail")).find("word0 and some more, word1"), std::string::npos);
        p.f.run_jobs();
        p.f.poll();
        ASSERT_FALSE(notes()->partial);
        EXPECT_NE(flat(h.text("episode-detail")).find("word0 and some more, word1"), std::string::npos);
        EXPECT_LE(p.d().detail.rows.built_rows(), 40u);
        // A row shows its piece and at most the last line of the row above.
        EXPECT_LE(texts.longest_shaped, 2 * desktop::text_piece_bytes);
        EXPECT_LT(texts.shaped_bytes - shaped, bound) << "the first frames laid out most of the paragraph";

        shaped = texts.shaped_bytes;
        h.window().set_viewport_size({1100, 800});
        h.settle();
        EXPECT_LT(texts.shaped_bytes - shaped, bound) << "a resize laid out most of the paragraph again";

        const std::string last = fmt::format("notes-e1-{}", notes()->lines.size() - 1);
        auto& scroll = p.d().detail_scroll;
        for (int i = 0; i < 10 && !(h.exists(last) && h.bounds(last).bottom() <= scroll.bounds().bottom()); ++i) {
            scroll.set_offset({0, scroll.max_offset().height});
            h.window().refresh();
            h.settle();
        }
        ASSERT_TRUE(h.exists(last));
        const std::string shown = flat(h.text(last));
        EXPECT_TRUE(shown.ends_with("then the last link of all.")) << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 80));
        const std::size_t link = h.get(last).text.find("the last link");
        p.click_at(p.at_byte(last, link + 2), p.at_byte(last, link + 4));
        EXPECT_EQ(p.f.opened_urls(), std::vector<std::string>{"https://example.com/end"});
    }
}

// A long paragraph comes in pieces, and the line that a piece's end cuts goes on with the words
// that follow, as in the paragraph laid out whole: read from the top, and from the top of the
// view down after a jump into the middle. A link on a line that began in the piece before opens.
TEST(DetailPane, APiecesEndDoesNotEndALineTheNextWordsWouldFill) {
    ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    struct Case {
        const char* name;
        bool real_text; // the real shaper, whose words are of all widths, else one of even advances
        ui::Size window;
        bool list_item, links;
        std::size_t size; // of the paragraph: a few pieces, built whole, or many, built near the view
    };
    const std::vector<Case> cases = {
        {"words", false, {1220, 800}, false, false, 12 * 1024},
        {"words, real text", true, {1220, 800}, false, false, 12 * 1024},
        {"links and timestamps, real text", true, {1220, 800}, false, true, 12 * 1024},
        {"a list item, real text", true, {1100, 800}, true, true, 12 * 1024},
        {"a narrow window, real text", true, {760, 700}, false, true, 12 * 1024},
        {"many pieces, real text", true, {1220, 800}, false, true, 256 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p(c.window, c.real_text ? ui::qt::real_text_shaper() : nullptr);
        std::string body;
        for (std::size_t i = 0, shown = 0; shown < c.size; ++i) {
            std::string words;
            if (c.links && i % 11 == 5) words = fmt::format("at 0:{:02} ", i % 60);
            else if (c.links && i % 2 == 1) words = fmt::format("see link {} and ", i);
            else words = fmt::format("harbour{} ", i * 7919 % 1000003); // words of many lengths
            shown += words.size();
            body += words.starts_with("see") ? fmt::format("see <a href=\"https://example.com/{0}\">link {0}</a> and ", i) : words;
        }
        const std::string html = c.list_item ? "<ul><li>" + body + "</li></ul>" : "<p>" + body + "</p>";
        p.select("e2");
        p.f.exec("UPDATE episodes SET show_notes = " + test_support::sql_quoted(html) + " WHERE id = 'e1'");
        p.set([](auto& d, auto&) {
            d.selected_episode = "e1";
            d.compact_detail_open = true;
        });
        p.f.run_jobs();
        p.f.poll();
        auto& h = p.f.h();
        h.settle();
        auto notes = p.d().detail.notes.find("e1", desktop::detail_episode(p.d())->duration_ms);
        ASSERT_TRUE(notes && !notes->partial);
        ASSERT_GE(notes->lines.size(), 4u);
        std::string paragraph;
        for (const auto& line : notes->lines) {
            ASSERT_EQ(line.continued, !paragraph.empty()) << "one paragraph";
            paragraph += line.text;
        }
        ui::TextSystem& texts = h.app().text_system();
        // The whole line's links and timestamps, as the rows draw them.
        const auto highlights = desktop::views::notes_highlights(
            detail_media::notes_line_span(notes->lines, notes->lines.size() - 1, 0, paragraph.size(), notes->lines[0].direction),
            p.d().theme);
        // The box the text fills: the line's, or beside a bullet the item's.
        auto width_of = [&](const ParagraphRows& rows) {
            const ui::Node* n = rows.nodes.front();
            return (c.list_item ? n->parent->parent : n->parent)->width;
        };

        const ParagraphRows top = paragraph_rows(*h.window().root(), paragraph);
        ASSERT_EQ(top.offset, 0u);
        ASSERT_GE(top.nodes.size(), 3u) << "rows of at least three pieces; built " << p.d().detail.rows.built_rows() << ", first " << shown_text(*top.nodes.front()).size() << " bytes";
        expect_lines_of_the_whole(texts, paragraph, highlights, top, width_of(top));

        if (c.links) {
            // A link that the row of the next piece shows, on the line it took over, and the
            // address its piece gives it.
            auto address_at = [&](std::size_t byte) -> std::optional<std::string> {
                for (const auto& piece : notes->lines) {
                    if (byte < piece.offset || byte >= piece.offset + piece.text.size()) continue;
                    for (std::size_t r = 0; r < piece.ranges.size(); ++r) {
                        const auto [a, b] = piece.ranges[r];
                        if (a <= byte - piece.offset && byte - piece.offset < b &&
                            piece.targets[r].kind == detail_media::NotesTarget::Kind::Open)
                            return piece.targets[r].address;
                    }
                }
                return std::nullopt;
            };
            std::optional<std::tuple<std::string, std::size_t, std::string>> carried; // id, byte, address
            std::size_t at = 0;
            for (const ui::Node* n : top.nodes) {
                if (!carried && !n->id.empty() && n->extras) {
                    const std::size_t row = std::stoul(n->id.substr(n->id.rfind('-') + 1));
                    const std::size_t own = notes->lines[row].offset - std::min(at, notes->lines[row].offset);
                    for (const auto& [a, b] : n->extras->click_ranges) {
                        if (a >= own) break;
                        if (auto address = address_at(at + a)) {
                            carried.emplace(n->id, a, *address);
                            break;
                        }
                    }
                }
                at += shown_text(*n).size();
            }
            const bool clicked = carried.has_value();
            if (carried) {
                const auto& [id, a, address] = *carried;
                auto& scroll = p.d().detail_scroll;
                scroll.set_offset({0, scroll.offset().y + h.bounds(id).y - scroll.bounds().y - 100});
                h.window().refresh();
                h.settle();
                p.click_at(p.at_byte(id, a + 1), p.at_byte(id, a + 2));
                EXPECT_EQ(p.f.opened_urls(), std::vector<std::string>{address}) << id;
            }
            EXPECT_TRUE(clicked) << "no link on a line taken over from the piece before";
        }

        if (c.size > 64 * 1024) {
            // From the row at the top of the view down: rows built after the jump above the first
            // ones built there may end a line early where they meet them.
            const ParagraphRows middle = jump_to_middle(p, paragraph);
            auto& scroll = p.d().detail_scroll;
            EXPECT_GT(middle.offset, c.size / 4);
            ASSERT_GE(middle.nodes.size(), 3u);
            expect_lines_of_the_whole(texts, paragraph, highlights, middle, width_of(middle));
            // Read on a view at a time: the rows built later go on from those built before.
            for (int step = 0; step < 3; ++step) {
                scroll.set_offset({0, scroll.offset().y + scroll.bounds().height});
                h.window().refresh();
                h.settle();
            }
            const ParagraphRows on = paragraph_rows(*h.window().root(), paragraph, scroll.bounds().y);
            ASSERT_FALSE(on.nodes.empty());
            EXPECT_GT(on.offset, middle.offset + middle.size) << "the rows of the first view after the jump are gone";
            expect_lines_of_the_whole(texts, paragraph, highlights, on, width_of(on), middle.offset);
        }
    }
}

// Notes of one paragraph of numbered words with a Hebrew word now and then, as a reader tried them:
// the words are all of one width, so lines laid out from two places never break alike.
std::string numbered_words(std::size_t bytes) {
    std::string words;
    for (std::size_t i = 0; words.size() < bytes; ++i) {
        words += fmt::format("w{} ", 100000 + i);
        if (i % 20 == 19) words += "\u05e9\u05dc\u05d5\u05dd ";
    }
    return words;
}

// A pane showing `paragraph` as e1's notes, read and prepared, with the keys going to it: the
// paragraph as the notes hold it.
std::string show_notes(Pane& p, const std::string& paragraph) {
    p.select("e2");
    p.f.exec("UPDATE episodes SET show_notes = " + test_support::sql_quoted("<p>" + paragraph + "</p>") + " WHERE id = 'e1'");
    p.set([](auto& d, auto&) {
        d.selected_episode = "e1";
        d.compact_detail_open = true;
        d.focus_pane = desktop::PaneFocus::Detail;
    });
    p.f.run_jobs();
    p.f.poll();
    p.f.h().window().focus(p.d().focus);
    p.f.h().settle();
    std::string shown;
    if (auto notes = p.d().detail.notes.find("e1", desktop::detail_episode(p.d())->duration_ms))
        for (const auto& line : notes->lines) shown += line.text;
    return shown;
}

// End in the notes of one huge paragraph shows its last words at once, however the rows near the
// end were measured (not yet, or some of them after reading the middle), and they stay in view
// while the rows above them are measured; a second End does not move.
TEST(DetailPane, EndShowsTheLastWordsOfAHugeParagraphAtOnce) {
    ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    struct Case {
        const char* name;
        ui::Size window;
        bool middle_read_first;
    };
    const std::vector<Case> cases = {
        {"from the top", {1440, 900}, false},
        {"from the top, narrow", {760, 640}, false},
        {"after reading the middle", {1440, 900}, true},
        {"after reading the middle, narrow", {760, 640}, true},
    };
    const std::string words = numbered_words(1024 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p(c.window, ui::qt::real_text_shaper());
        const std::string paragraph = show_notes(p, words);
        ASSERT_GT(paragraph.size(), words.size() - 8);
        auto& h = p.f.h();
        auto& scroll = p.d().detail_scroll;
        if (c.middle_read_first) {
            (void)jump_to_middle(p, paragraph);
            h.key("pagedown");
        }
        // The paragraph's last words, shown whole inside the view.
        auto last_words_shown = [&] {
            const ParagraphRows rows = paragraph_rows(*h.window().root(), paragraph, scroll.bounds().y);
            if (rows.nodes.empty() || rows.offset + rows.size != paragraph.size()) return false;
            const ui::Node& last = *rows.nodes.back();
            return last.bounds.y + last.block->height <= scroll.bounds().bottom() + 0.5f;
        };
        h.key("end");
        EXPECT_TRUE(last_words_shown()) << "offset " << scroll.offset().y << " of " << scroll.max_offset().height;
        for (int i = 0; i < 3; ++i) p.f.poll();
        EXPECT_TRUE(last_words_shown());
        const float offset = scroll.offset().y;
        h.key("end");
        EXPECT_FLOAT_EQ(scroll.offset().y, offset);
    }
}

// After End in the notes of one huge paragraph, reading up a page at a time shows the lines the
// paragraph laid out from the top of the view down has: no row ends a line early where it meets
// the row below, built before it.
TEST(DetailPane, ReadingUpAfterEndNoLineEndsEarly) {
    ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    const std::string words = numbered_words(256 * 1024);
    for (const ui::Size window : {ui::Size{1440, 900}, ui::Size{760, 640}}) {
        SCOPED_TRACE(fmt::format("{}x{}", window.width, window.height));
        Pane p(window, ui::qt::real_text_shaper());
        const std::string paragraph = show_notes(p, words);
        ASSERT_GT(paragraph.size(), words.size() - 8);
        auto& h = p.f.h();
        auto& scroll = p.d().detail_scroll;
        ui::TextSystem& texts = h.app().text_system();
        h.key("end");
        std::size_t above = paragraph.size();
        for (int page = 1; page <= 3; ++page) {
            SCOPED_TRACE(page);
            h.key("pageup");
            const ParagraphRows rows = paragraph_rows(*h.window().root(), paragraph, scroll.bounds().y);
            ASSERT_GE(rows.nodes.size(), 2u);
            // The first line in view (a row may be taller than the view).
            std::size_t first = rows.offset;
            for (const auto& line : rows.nodes.front()->block->lines) {
                first = rows.offset + line.source_start;
                if (rows.nodes.front()->bounds.y + line.y + rows.nodes.front()->block->line_height > scroll.bounds().y) break;
            }
            EXPECT_LT(first, above) << "a page up";
            above = first;
            expect_lines_of_the_whole(texts, paragraph, {}, rows, rows.nodes.front()->parent->width);
        }
    }
}

// The notes of one paragraph of four megabytes of numbered words with Arabic and Hebrew among
// them, read up a page at a time after End, as a reader tried them: each page shows what lies
// directly above the one before (no word is skipped between them), and every line but the
// paragraph's last is full (the next word would not fit on it), in a wide and a narrow window.
TEST(DetailPane, PagesUpAfterEndInAHugeNoteSkipNoWordAndEndNoLineEarly) {
    ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    const std::string words = test_support::numbered_words_among_arabic_and_hebrew(4 * 1024 * 1024);
    const std::string trimmed = words.substr(0, words.size() - 1);
    const long last_word = std::stol(trimmed.substr(trimmed.rfind(" w") + 2));
    for (const ui::Size window : {ui::Size{1440, 900}, ui::Size{760, 640}}) {
        SCOPED_TRACE(fmt::format("{}x{}", window.width, window.height));
        Pane p(window, ui::qt::real_text_shaper());
        const std::string paragraph = show_notes(p, words);
        ASSERT_GT(paragraph.size(), words.size() - 8);
        auto& h = p.f.h();
        const ui::Rect view = p.d().detail_scroll.bounds();
        std::set<long> seen; // the numbered words on lines at least half in view, of every page
        for (const char* key : {"l", "end", "pageup", "pageup", "pageup"}) {
            SCOPED_TRACE(key);
            h.key(key);
            if (std::string_view(key) == "l") continue;
            ASSERT_EQ(p.d().focus_pane, desktop::PaneFocus::Detail);
            // The paragraph's rows built, top to bottom, and their lines in turn.
            std::vector<const ui::Node*> rows;
            auto walk = [&](auto&& self, const ui::Node& n) -> void {
                if (n.kind == ui::NodeKind::Text && n.block && shown_text(n).size() >= 40 && paragraph.find(shown_text(n)) != std::string::npos)
                    rows.push_back(&n);
                for (const auto& c : n.children) self(self, *c);
            };
            walk(walk, *h.window().root());
            ASSERT_FALSE(rows.empty());
            struct Line {
                const ui::Node* node;
                const ui::TextBlockLine* line;
                std::size_t at; // in the paragraph
            };
            std::vector<Line> lines;
            for (const ui::Node* n : rows) {
                const std::size_t offset = paragraph.find(shown_text(*n));
                for (const auto& line : n->block->lines) lines.push_back({n, &line, offset + line.source_start});
            }
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const auto [n, line, at_line] = lines[k];
                const float top = std::max(view.y, n->bounds.y + line->y);
                const float bottom = std::min(view.bottom(), n->bounds.y + line->y + n->block->line_height);
                if (bottom - top < n->block->line_height / 2) continue;
                const std::string_view text = shown_text(*n).substr(line->source_start, line->source_end - line->source_start);
                for (std::size_t at = text.find('w'); at != std::string_view::npos; at = text.find('w', at + 1))
                    if (at == 0 || text[at - 1] == ' ') seen.insert(std::stol(std::string(text.substr(at + 1, 6))));
                if (k + 1 == lines.size() || lines[k + 1].at != at_line + text.size()) continue; // the next not built
                // The line with the next line's first word is wider than the box: it does not fit.
                const auto [next_node, next, at_next] = lines[k + 1];
                const std::string_view next_text = shown_text(*next_node).substr(next->source_start, next->source_end - next->source_start);
                const std::string with_next = std::string(text) + std::string(next_text.substr(0, next_text.find(' ')));
                const float wide = h.app().text_system().measure_line(with_next, ui::build_runs(with_next, *n->text_style, {}),
                                                                      line->right_to_left ? ui::TextDirection::RightToLeft : ui::TextDirection::LeftToRight)->width;
                // (A row built above one already there may give up a little of the width, at the
                // end its lines run to: CarriedRows.)
                const float box = n->bounds.width - n->style.padding.left - n->style.padding.right;
                EXPECT_GT(box, n->bounds.width * 0.95f - 0.5f);
                EXPECT_GT(wide, box - 0.5f)
                    << "a line ends early: \"" << text << "\", then \"" << next_text.substr(0, next_text.find(' ')) << "\"";
            }
        }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(*seen.rbegin(), last_word) << "End shows the paragraph's last word";
        std::vector<long> skipped;
        for (long w = *seen.begin(); w < *seen.rbegin(); ++w)
            if (!seen.contains(w)) skipped.push_back(w);
        EXPECT_TRUE(skipped.empty()) << skipped.size() << " words never on screen, the first w" << skipped.front();
        EXPECT_GT(seen.size(), 300u) << "four pages";
    }
}

// A long cue or line of a transcript comes in pieces too, and reads on across their ends as the
// notes do: its lines are those of the paragraph laid out whole, in the column beside the times
// for a cue, from the top and from the top of the view after a jump.
TEST(DetailPane, ALongCueOrLineOfATranscriptReadsOnAcrossItsPiecesEnds) {
    ASSERT_TRUE(ui::qt::ensure_gui_application("offscreen"));
    struct Case {
        const char* name;
        bool timed;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"a cue", true, 12 * 1024},
        {"a line of plain text", false, 12 * 1024},
        {"a cue of many pieces", true, 256 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p({1220, 800}, ui::qt::real_text_shaper());
        p.select("e1");
        p.d().detail.transcript_links["e1"] = true;
        p.set([](auto& d, auto& cx) { desktop::select_detail_tab(d, DetailTab::Transcript, cx); });
        std::string words;
        for (std::size_t i = 0; words.size() < c.size; ++i) words += fmt::format("harbour{} ", i * 7919 % 1000003);
        worker::TranscriptView view;
        std::vector<std::string_view> pieces;
        if (c.timed) {
            view = seed::timed_transcript();
            auto& cues = std::get<worker::TranscriptView::Timed>(view.body).paragraphs;
            cues.insert(cues.begin() + 1, {words, std::string("Grace"), 300000});
            cues = worker::paragraph_pieces(std::move(cues));
        } else {
            view.format = transcripts::TranscriptFormat::plain;
            view.body = worker::plain_pieces({"First paragraph.", words, "Last paragraph."});
        }
        seed::deliver_transcript(p.f, "e1", view);
        auto& h = p.f.h();
        h.settle();
        std::string paragraph;
        if (c.timed) {
            for (const auto& cue : std::get<worker::TranscriptView::Timed>(view.body).paragraphs)
                if (cue.start_ms == 300000) paragraph += cue.text;
        } else {
            const auto& plain = std::get<worker::TranscriptView::Plain>(view.body);
            for (std::size_t k = 1; k + 1 < plain.lines.size(); ++k) paragraph += plain.lines[k];
        }
        ASSERT_EQ(paragraph, words);
        ui::TextSystem& texts = h.app().text_system();
        auto width_of = [](const ParagraphRows& rows) { return rows.nodes.front()->parent->width; };

        const ParagraphRows top = paragraph_rows(*h.window().root(), paragraph);
        ASSERT_EQ(top.offset, 0u);
        ASSERT_GE(top.nodes.size(), 2u) << "rows of at least two pieces";
        expect_lines_of_the_whole(texts, paragraph, {}, top, width_of(top));
        if (c.size > 64 * 1024) {
            const ParagraphRows middle = jump_to_middle(p, paragraph);
            EXPECT_GT(middle.offset, c.size / 4);
            ASSERT_GE(middle.nodes.size(), 2u) << "rows that meet";
            expect_lines_of_the_whole(texts, paragraph, {}, middle, width_of(middle));
        }
    }
}

// A long paragraph's pieces run in the paragraph's direction: a piece of an English paragraph
// that starts with Arabic words stands at the left like the lines before it, and a piece of a
// Hebrew paragraph that starts with English words at the right.
TEST(DetailPane, ThePiecesOfALongParagraphTakeItsDirection) {
    struct Case {
        const char* name;
        std::string start, middle; // the paragraph's first words, and those a piece starts with
        bool right_to_left;
    };
    const std::vector<Case> cases = {
        {"English with Arabic inside", "Listen to this week: ", "\u0641\u064a \u0647\u0630\u0647 \u0627\u0644\u062d\u0644\u0642\u0629 ", false},
        {"Hebrew with English inside", "\u05d4\u05e9\u05d1\u05d5\u05e2 \u05d1\u05ea\u05d5\u05db\u05e0\u05d9\u05ea: ", "in this episode ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p;
        std::string html = "<p>" + c.start;
        while (html.size() < 1400) html += c.start;
        while (html.size() < 2800) html += c.middle; // the first cut falls in here
        while (html.size() < 5000) html += c.start;
        html += "</p>";
        p.select("e2");
        p.f.exec("UPDATE episodes SET show_notes = " + test_support::sql_quoted(html) + " WHERE id = 'e1'");
        p.select("e1");
        p.f.h().settle();
        auto notes = p.d().detail.notes.find("e1", desktop::detail_episode(p.d())->duration_ms);
        ASSERT_TRUE(notes && notes->lines.size() >= 2);
        ASSERT_TRUE(notes->lines[1].continued);
        // On its own the second piece would run the other way.
        ASSERT_EQ(ui::paragraph_direction(notes->lines[1].text) == ui::TextDirection::RightToLeft, !c.right_to_left)
            << notes->lines[1].text.substr(0, 40);
        std::string paragraph;
        for (const auto& line : notes->lines) paragraph += line.text;
        const ParagraphRows rows = paragraph_rows(*p.f.h().window().root(), paragraph);
        ASSERT_GE(rows.nodes.size(), 2u);
        ASSERT_EQ(rows.offset + rows.size, paragraph.size());
        // The second row, too, would run the other way on its own.
        ASSERT_EQ(ui::paragraph_direction(rows.nodes[1]->text) == ui::TextDirection::RightToLeft, !c.right_to_left)
            << rows.nodes[1]->text.substr(0, 40);
        for (std::size_t k = 0; k < rows.nodes.size(); ++k) {
            SCOPED_TRACE(k);
            const ui::Node& n = *rows.nodes[k];
            ASSERT_TRUE(n.block && !n.block->lines.empty());
            for (const auto& line : n.block->lines) {
                EXPECT_EQ(line.right_to_left, c.right_to_left) << line.line->text;
                // A line runs from its paragraph's side of the column.
                if (!c.right_to_left) EXPECT_FLOAT_EQ(line.x, 0) << line.line->text;
                else EXPECT_NEAR(line.x + line.line->width, n.bounds.width, 1.0) << line.line->text;
            }
        }
    }
}

// Notes too long for a frame are prepared on a worker: only the answer to the last read is
// shown (here the notes changed while the first read was prepared), and when no worker thread
// starts they are prepared in place.
TEST(DetailPane, LongNotesFromAWorkerOnlyTheLastReadsAnswerIsShown) {
    Pane p;
    auto& h = p.f.h();
    auto store_notes = [&](const std::string& word) {
        std::string html = "<p>";
        while (html.size() < 2 * desktop::notes_prepared_in_frame) html += word + " ";
        p.f.exec("UPDATE episodes SET show_notes = " + test_support::sql_quoted(html + "</p>") + " WHERE id = 'e1'");
    };
    auto reload = [&] {
        p.set([](auto& d, auto&) {
            (void)desktop::reload_library(d);
            d.selected_episode = "e1";
        });
    };
    auto notes = [&] { return p.d().detail.notes.find("e1", desktop::detail_episode(p.d())->duration_ms); };
    auto shown = [&] { return flat(h.text("episode-detail")); };
    p.select("e2");
    store_notes("first");
    p.select("e1");
    EXPECT_NE(shown().find("first first"), std::string::npos);
    p.f.run_jobs(); // its answer waits for the next poll
    store_notes("second");
    reload();
    p.f.poll();
    EXPECT_TRUE(notes()->partial) << "the answer for the notes before the change is not shown";
    EXPECT_NE(shown().find("second second"), std::string::npos);
    p.f.run_jobs();
    p.f.poll();
    ASSERT_FALSE(notes()->partial);
    EXPECT_TRUE(notes()->source.starts_with("<p>second second"));
    EXPECT_NE(shown().find("second second"), std::string::npos);

    p.f.refuse_threads();
    store_notes("third");
    reload();
    p.f.poll();
    ASSERT_FALSE(notes()->partial);
    EXPECT_NE(shown().find("third third"), std::string::npos);
}
