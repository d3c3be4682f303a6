// The text input as the window draws and drives it: the element tree, the painted caret,
// selection and composition, keys through the real dispatcher, the mouse, and the input-method
// handler. Text is measured by the harness's fake shaper: at the input's 12.5 px every Latin
// character is 6.25 px wide and an emoji 12.5 px.

#include "desktop/text_input/text_element.hpp"
#include "desktop/text_input/text_input_view.hpp"
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using text_input::ByteRange;
using text_input::InputOptions;
using text_input::TextInput;
using text_input::TextInputEvent;

namespace {

// 6.25 is 25/4 and so exact in binary floating point, as are its small multiples. That is why the
// tests can compare painted positions with EXPECT_EQ instead of a tolerance.
constexpr float CHAR = 6.25f; // one Latin character
// One character that counts differently in each unit: 4 bytes in UTF-8, 2 units in UTF-16. Code
// that mixes up the two kinds of offset gives a wrong number as soon as this stands in the text.
const std::string GRIN = "\xF0\x9F\x98\x80"; // U+1F600
// U+2022, 3 bytes in UTF-8. A masked text of two characters is therefore shown as 6 bytes,
// whatever the byte length of the real text.
const std::string BULLET = "\xE2\x80\xA2";

// Stands in for the owner of the input: it subscribes to the input's events and keeps them in the
// order they arrive.
struct Recorder {
    std::vector<TextInputEvent> events;
};

// One input in a 200 px wide box inside a 400 by 200 window, with a recorder listening to it. The
// harness is declared first, so it is built before the views and destroyed after them. The root
// closure captures this, so a Field must not be moved or copied once it is built.
struct Field {
    ui::testing::Harness h{{400, 200}};
    theme::Theme theme = theme::parse_theme_text("mode = dark\naccent = #3366ff\n", 3, "Segoe UI", "Consolas");
    ui::View<TextInput> input;
    ui::View<Recorder> recorder;

    explicit Field(InputOptions options = {}, std::string placeholder = "Search podcasts") {
        h.app().bind_keys(text_input::key_bindings());
        input = text_input::new_input(h.app(), std::move(placeholder), options);
        recorder = ui::new_view<Recorder>(h.app());
        // The subscription is made inside an update because it needs the recorder's own view
        // context.
        recorder.update([&](Recorder&, ui::ViewContext<Recorder>& cx) {
            cx.subscribe<TextInput, TextInputEvent>(
                input, [](Recorder& r, const TextInputEvent& e, ui::ViewContext<Recorder>&) { r.events.push_back(e); });
        });
        // The closure runs again for each frame and reads the input as it is then. The id "field"
        // is the name by which the tests click and look up the box.
        h.set_root([this](ui::Window& w) {
            return ui::div().size_full().flex_col().items_start().p(10).child(
                ui::div().id("field").w(200).child(text_input::render_view(input, w, theme)));
        });
    }

    TextInput& in() { return input.get(); }
    // Hands over the events so far and leaves an empty list, so each check sees only what happened
    // since the one before.
    std::vector<TextInputEvent> take_events() { return std::exchange(recorder.get().events, {}); }
    // The input's own element is the first child of the "field" wrapper. Look it up again after a
    // redraw, as the frame test does after focusing, rather than keep the reference.
    const ui::Node& box() { return *h.get("field").children.at(0); }
    // The bounds stored by the last paint. With none stored the expectation fails and default
    // bounds are returned, so the test goes on to report instead of reading an empty optional.
    text_input::Bounds line() {
        EXPECT_TRUE(in().last_bounds);
        return in().last_bounds.value_or(text_input::Bounds{});
    }
    // The window point at byte offset i of a Latin text, in the middle of the line.
    ui::Point at(float chars) { return {line().x + chars * CHAR, line().y + 10}; }
    // Settling after the focus change matters: the focus border, the caret and the input-method
    // handler belong to a frame drawn with the focus already set.
    void focus() {
        h.window().focus(in().focus_handle);
        h.settle();
    }
    // Writes the state directly instead of typing it, which leaves the undo history empty. Offsets
    // are bytes and must lie on character boundaries. Settling paints the new text, so that the
    // stored line used for mouse positions fits it, and the events recorded up to then are
    // dropped.
    void set(std::string content, ByteRange selection, bool reversed = false) {
        text_input::update(input, [&](TextInput& i) {
            i.content = std::move(content);
            i.selected_range = selection;
            i.selection_reversed = reversed;
            i.redraw_requested = true;
        });
        h.settle();
        take_events();
    }
};

struct Painted {
    std::vector<ui::QuadCmd> cursors;
    std::vector<ui::QuadCmd> selections;
    std::vector<ui::LineCmd> lines;
};

// Sorts the last frame's commands by colour alone: a quad in the accent colour counts as a caret,
// one in the selection colour as a selection. This holds only while those two colours differ and
// nothing else in the window is filled with either of them.
Painted painted(Field& f) {
    Painted p;
    const ui::Rgba accent = theme::rgba_of(f.theme.accent);
    const ui::Rgba selection = theme::rgba_of(f.theme.selection);
    for (const auto& c : f.h.window().display_list().commands) {
        if (const auto* q = std::get_if<ui::QuadCmd>(&c)) {
            if (q->background == accent) p.cursors.push_back(*q);
            if (q->background == selection) p.selections.push_back(*q);
        } else if (const auto* l = std::get_if<ui::LineCmd>(&c)) {
            p.lines.push_back(*l);
        }
    }
    return p;
}

} // namespace

// Pins down the two looks of the input, framed and frameless, before and after focus. The sizes
// are exact pixel sums, so a change to padding, border or line height shows up here.
TEST(TextInputView, ElementTreeAndFrame) {
    Field framed;
    const ui::Node& box = framed.box();
    ASSERT_TRUE(box.extras);
    EXPECT_EQ(box.extras->key_context, "TextInput");
    ASSERT_TRUE(box.extras->focus);
    EXPECT_EQ(*box.extras->focus, framed.in().focus_handle);
    EXPECT_EQ(box.style.cursor, ui::CursorStyle::IBeam);
    // The count and the two ends fix the list of handled actions: adding, dropping or reordering
    // actions at either end has to be matched here.
    EXPECT_EQ(box.extras->on.actions.size(), 22u);
    EXPECT_EQ(box.extras->on.actions.front().first, "text_input::Backspace");
    EXPECT_EQ(box.extras->on.actions.back().first, "text_input::Redo");
    EXPECT_EQ(box.style.overflow_x, ui::Overflow::Hidden);
    // A line of 12.5 px text is 20 px tall; the framed box adds 4 + 4 padding and a 1 px border.
    EXPECT_EQ(framed.line().height, 20);
    EXPECT_EQ(box.height, 30);
    // Root padding 10, border 1 and left padding 8 put the text at x = 19.
    EXPECT_EQ(framed.line().x, 10 + 1 + 8);
    // The wrapper's 200 px less a 1 px border and 8 px of padding on both sides leaves 182 px for
    // the line.
    EXPECT_EQ(framed.line().width, 200 - 2 - 16);
    EXPECT_EQ(box.style.background, theme::rgba_of(framed.theme.darker_background));
    EXPECT_EQ(box.style.radius.top_left, framed.theme.radius);
    EXPECT_EQ(box.style.border_color, theme::rgba_of(framed.theme.border));
    framed.focus();
    EXPECT_EQ(framed.box().style.border_color, theme::rgba_of(framed.theme.focus_ring)) << "focus shows on the border";

    Field embedded({.frameless = true});
    // Focus must not change the frameless look, so the same checks run twice. The unfocused pass
    // comes first because nothing here takes the focus away again.
    for (bool focused : {false, true}) {
        if (focused) embedded.focus();
        const ui::Node& b = embedded.box();
        EXPECT_FALSE(b.style.background) << focused;
        EXPECT_FALSE(b.style.border_widths.any()) << focused;
        EXPECT_EQ(b.style.padding.top, 2) << focused;
        EXPECT_EQ(b.style.padding.left, 0) << focused;
        // 20 px of text with 2 px above and 2 px below.
        EXPECT_EQ(b.height, 24) << focused;
    }
}

// Each row describes a state of the input and what one frame must paint for it: the shown text
// with its runs, the caret, the selection, and what the input stores for later hit testing.
TEST(TextInputView, PaintsCaretSelectionAndComposition) {
    // Selection and marked ranges are byte offsets into the real content, not into the shown text.
    // In the masked selection row bytes 1 to 3 are the two bytes of the second character, so the
    // highlight runs from 6.25 to 12.5 px, over the second bullet.
    struct Case {
        const char* name;
        std::string content;
        ByteRange selection;
        std::optional<ByteRange> marked;
        bool masked;
        bool focused;
        std::string shown;
        // No value means that no caret may be painted, either because a selection takes its place
        // or because the input has no focus.
        std::optional<float> cursor_x;                     // from the line's left edge
        std::optional<std::pair<float, float>> selection_x; // from, to
        // Lengths are bytes of the shown text. With "abc" and bytes 1 to 2 marked, the line splits
        // into three runs of 1 byte with only the middle one underlined; two bullets make a single
        // run of 6.
        std::vector<std::pair<std::size_t, bool>> runs;      // length, underlined
    } cases[] = {
        {"placeholder with a caret at the left edge", "", {0, 0}, std::nullopt, false, true, "Search podcasts", 0.f,
         std::nullopt, {{15, false}}},
        {"masked placeholder stays readable", "", {0, 0}, std::nullopt, true, true, "Search podcasts", 0.f, std::nullopt,
         {{15, false}}},
        {"masked caret at the end", "a\xC3\xA9", {3, 3}, std::nullopt, true, true, BULLET + BULLET, 2 * CHAR,
         std::nullopt, {{6, false}}},
        {"masked selection", "a\xC3\xA9", {1, 3}, std::nullopt, true, true, BULLET + BULLET, std::nullopt,
         std::pair{CHAR, 2 * CHAR}, {{6, false}}},
        {"caret inside", "abcd", {2, 2}, std::nullopt, false, true, "abcd", 2 * CHAR, std::nullopt, {{4, false}}},
        {"caret at the end stands at the width", "abcd", {4, 4}, std::nullopt, false, true, "abcd", 4 * CHAR,
         std::nullopt, {{4, false}}},
        {"selection and no caret", "abcd", {1, 3}, std::nullopt, false, true, "abcd", std::nullopt,
         std::pair{CHAR, 3 * CHAR}, {{4, false}}},
        {"unfocused: selection, no caret", "abcd", {1, 3}, std::nullopt, false, false, "abcd", std::nullopt,
         std::pair{CHAR, 3 * CHAR}, {{4, false}}},
        {"unfocused: no caret", "abcd", {2, 2}, std::nullopt, false, false, "abcd", std::nullopt, std::nullopt,
         {{4, false}}},
        {"whole text composing", "ka", {2, 2}, ByteRange{0, 2}, false, true, "ka", 2 * CHAR, std::nullopt, {{2, true}}},
        {"composition in the middle", "abc", {2, 2}, ByteRange{1, 2}, false, true, "abc", 2 * CHAR, std::nullopt,
         {{1, false}, {1, true}, {1, false}}},
        {"composition on an empty text shows the placeholder plainly", "", {0, 0}, ByteRange{0, 0}, false, true,
         "Search podcasts", 0.f, std::nullopt, {{15, false}}},
    };
    // A new Field for each row keeps focus, composition and stored layout from leaking into the
    // next one.
    for (const auto& c : cases) {
        Field f({.masked = c.masked});
        if (c.focused) f.focus();
        // Done by hand rather than with set, because these rows also need a marked range. The
        // redraw request makes settle paint the new state.
        text_input::update(f.input, [&](TextInput& in) {
            in.content = c.content;
            in.selected_range = c.selection;
            in.marked_range = c.marked;
            in.redraw_requested = true;
        });
        f.h.settle();
        const Painted p = painted(f);
        const text_input::Bounds b = f.line();
        // Stops the test when the count is wrong, since the next line reads element 0.
        ASSERT_EQ(p.lines.size(), 1u) << c.name;
        const ui::ShapedLine& line = *p.lines[0].line;
        EXPECT_EQ(line.text, c.shown) << c.name;
        EXPECT_EQ(p.lines[0].origin.x, b.x) << c.name;
        EXPECT_EQ(p.lines[0].origin.y, b.y) << c.name;
        // The colour follows the real content, not the shown text: an empty input shows its
        // placeholder in the dimmer colour, even while an empty composition is marked.
        const ui::Rgba want_color = theme::rgba_of(c.content.empty() ? f.theme.dark_foreground : f.theme.foreground);
        ASSERT_EQ(line.runs.size(), c.runs.size()) << c.name;
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(line.runs[i].len, c.runs[i].first) << c.name << " run " << i;
            EXPECT_EQ(line.runs[i].underline.has_value(), c.runs[i].second) << c.name << " run " << i;
            EXPECT_EQ(line.runs[i].color, want_color) << c.name << " run " << i;
            EXPECT_EQ(line.runs[i].font.size, 12.5f) << c.name;
            if (line.runs[i].underline) {
                EXPECT_EQ(line.runs[i].underline->thickness, 1) << c.name;
                EXPECT_FALSE(line.runs[i].underline->wavy) << c.name;
                EXPECT_EQ(line.runs[i].underline->color, want_color) << c.name;
            }
        }
        // Comparing the exact count also checks rows that expect no caret, and it guards the read
        // of element 0 below.
        ASSERT_EQ(p.cursors.size(), c.cursor_x ? 1u : 0u) << c.name;
        if (c.cursor_x) {
            EXPECT_EQ(p.cursors[0].bounds.x, b.x + *c.cursor_x) << c.name;
            EXPECT_EQ(p.cursors[0].bounds.y, b.y) << c.name;
            EXPECT_EQ(p.cursors[0].bounds.width, 1.5f) << c.name;
            EXPECT_EQ(p.cursors[0].bounds.height, 20) << c.name;
        }
        ASSERT_EQ(p.selections.size(), c.selection_x ? 1u : 0u) << c.name;
        if (c.selection_x) {
            EXPECT_EQ(p.selections[0].bounds.x, b.x + c.selection_x->first) << c.name;
            EXPECT_EQ(p.selections[0].bounds.width, c.selection_x->second - c.selection_x->first) << c.name;
            EXPECT_EQ(p.selections[0].bounds.height, 20) << c.name;
        }
        // Only the focused input hears input methods; every paint stores its line.
        EXPECT_EQ(f.h.window().input_handler() != nullptr, c.focused) << c.name;
        ASSERT_TRUE(f.in().last_layout) << c.name;
        // The stored length counts the bytes that were shown, so it is 15 for the placeholder
        // although the content is empty, and 6 for two bullets.
        EXPECT_EQ(f.in().last_layout->length, c.shown.size()) << c.name;
        EXPECT_EQ(f.in().last_layout->width, line.width) << c.name;
    }
}

// The steps form one session on one input: each row starts from the text, caret and clipboard the
// row before left, so rows cannot be reordered or removed on their own.
TEST(TextInputView, KeysEditThroughTheDispatcher) {
    Field f;
    f.h.click("field");
    ASSERT_TRUE(f.h.window().is_focused(f.in().focus_handle)) << "a press focuses the input";
    f.h.type("hello world");
    EXPECT_EQ(f.in().content, "hello world");
    EXPECT_EQ(f.take_events().size(), 11u) << "one Changed per typed character";

    // Content, selection and events expected after the key. From "hello world" with the caret at
    // 11, ctrl-backspace removes bytes 6 to 11; ctrl-shift-right from 0 stops at 5, before the
    // space; the cut then leaves only that space, and the paste behind it gives " hello".
    struct Step {
        const char* key;
        std::string content;
        ByteRange selection;
        std::vector<TextInputEvent> events;
    } steps[] = {
        {"ctrl-backspace", "hello ", {6, 6}, {TextInputEvent::Changed}},
        {"ctrl-left", "hello ", {0, 0}, {}},
        {"ctrl-shift-right", "hello ", {0, 5}, {}},
        {"secondary-x", " ", {0, 0}, {TextInputEvent::Changed}},
        {"end", " ", {1, 1}, {}},
        {"secondary-v", " hello", {6, 6}, {TextInputEvent::Changed}},
        {"shift-left", " hello", {5, 6}, {}},
        {"backspace", " hell", {5, 5}, {TextInputEvent::Changed}},
        {"home", " hell", {0, 0}, {}},
        {"delete", "hell", {0, 0}, {TextInputEvent::Changed}},
        {"ctrl-delete", "", {0, 0}, {TextInputEvent::Changed}},
        {"enter", "", {0, 0}, {TextInputEvent::Submit}},
        {"escape", "", {0, 0}, {TextInputEvent::Cancel}},
    };
    for (const auto& s : steps) {
        // True means that something handled the key, so a lost binding fails here even in steps
        // that leave text and selection as they were.
        EXPECT_TRUE(f.h.key(s.key)) << s.key;
        EXPECT_EQ(f.in().content, s.content) << s.key;
        EXPECT_EQ(f.in().selected_range, s.selection) << s.key;
        EXPECT_EQ(f.take_events(), s.events) << s.key;
    }
    // The text cut near the start is still there: the later backspace and delete keys do not write
    // to the clipboard.
    EXPECT_EQ(f.h.platform().clipboard, "hello");

    // Undo and Redo have no key; dispatched as actions they walk the history.
    EXPECT_TRUE(f.h.window().dispatch_action(text_input::Undo{}));
    // The last edit was ctrl-delete, which removed "hell", so a single Undo brings back just that
    // word.
    EXPECT_EQ(f.in().content, "hell");
    EXPECT_TRUE(f.h.window().dispatch_action(text_input::Redo{}));
    EXPECT_EQ(f.in().content, "");
    EXPECT_EQ(f.take_events(), (std::vector<TextInputEvent>{TextInputEvent::Changed, TextInputEvent::Changed}));

    // The owner empties the input: the history goes with the text.
    text_input::set_text(f.input, "");
    // No element around this input handles Undo, so the action ends unhandled and the dispatch
    // returns false. The next test has such an element and gets true.
    EXPECT_FALSE(f.h.window().dispatch_action(text_input::Undo{})) << "nothing to undo passes the action on";
}

// The outer element counts the Copy and Undo actions that the input lets through. An action the
// input handles stops there; one it declines must travel on outwards.
TEST(TextInputView, UnhandledActionsReachEnclosingElements) {
    ui::testing::Harness h({400, 200});
    h.app().bind_keys(text_input::key_bindings());
    auto input = text_input::new_input(h.app(), "Device token", {.masked = true});
    int outer_copies = 0;
    int outer_undos = 0;
    h.set_root([&](ui::Window& w) {
        return ui::div()
            .size_full()
            .on_action<text_input::Copy>([&](const ui::Action&, ui::EventContext&) { ++outer_copies; })
            .on_action<text_input::Undo>([&](const ui::Action&, ui::EventContext&) { ++outer_undos; })
            .child(ui::div().id("token").w(200).child(text_input::render_view(input, w, theme::Theme{})));
    });
    h.click("token");
    h.type("s3cret");
    // Select everything, so that the Copy below has text to refuse and is not passed on merely for
    // lack of a selection.
    h.key("secondary-a");
    // A known value that shows whether Copy or Cut wrote to the clipboard.
    h.platform().clipboard = "before";
    EXPECT_TRUE(h.key("secondary-c"));
    EXPECT_EQ(outer_copies, 1) << "a masked input copies nothing and passes Copy on";
    EXPECT_EQ(h.platform().clipboard, "before");
    // The outer element has no Cut handler, so true here means the input itself took the action,
    // although it removed nothing.
    EXPECT_TRUE(h.key("secondary-x"));
    EXPECT_EQ(input.read().content, "s3cret") << "nor does it cut";
    EXPECT_EQ(outer_copies, 1) << "Cut ends at the input";

    text_input::set_text(input, "");
    // Setting the text dropped the typing from the history, so the input has nothing to undo and
    // passes the action on; it is the outer handler that makes the result true.
    EXPECT_TRUE(h.window().dispatch_action(text_input::Undo{}));
    EXPECT_EQ(outer_undos, 1);
    EXPECT_EQ(input.read().content, "");
}

// Presses at points on or around "hello world", whose 11 characters cover 68.75 px of the 182 px
// line. Each row sets the selection, presses and releases at one point, and compares what is
// selected.
TEST(TextInputView, MousePlacesAndSelects) {
    Field f;
    f.set("hello world", {0, 0});
    const text_input::Bounds b = f.line();
    // A shift press keeps the fixed end: before 2..5 the anchor is 2, so a press at 1 gives 1..2
    // reversed. A double click first goes to the nearest boundary: 4.7 characters round to 5,
    // where the space starts, so 5..6 is selected and not the word. Some rows start reversed to
    // show that the flag is cleared.
    struct Press {
        const char* name;
        ui::Point at;
        int clicks; // 0: counted by the window
        bool shift;
        ByteRange before;
        bool before_reversed;
        ByteRange after;
        bool after_reversed;
    } presses[] = {
        {"right of the last character", {b.x + 150, b.y + 10}, 1, false, {0, 0}, false, {11, 11}, false},
        {"above the line, in the padding", {b.x + 20, b.y - 2}, 1, false, {5, 5}, false, {0, 0}, false},
        {"below the line, in the padding", {b.x + 20, b.y + b.height + 2}, 1, false, {0, 0}, false, {11, 11}, false},
        {"nearest boundary", {b.x + 2.4f * CHAR, b.y + 10}, 1, false, {0, 0}, false, {2, 2}, false},
        {"shift keeps the anchor", {b.x + 1 * CHAR, b.y + 10}, 1, true, {2, 5}, false, {1, 2}, true},
        {"shift extends from a plain caret", {b.x + 7 * CHAR, b.y + 10}, 1, true, {2, 2}, false, {2, 7}, false},
        {"double click on a word", {b.x + 1.4f * CHAR, b.y + 10}, 2, false, {0, 0}, true, {0, 5}, false},
        {"double click on the right half of a word's last letter", {b.x + 4.7f * CHAR, b.y + 10}, 2, false, {0, 0},
         false, {5, 6}, false},
        {"double click past the end", {b.x + 150, b.y + 10}, 2, false, {0, 0}, false, {6, 11}, false},
        {"triple click", {b.x + 8 * CHAR, b.y + 10}, 3, false, {3, 3}, true, {0, 11}, false},
    };
    for (const auto& p : presses) {
        // Only the selection is reset; the text and its painted line stay as set left them, so the
        // points computed from b remain right.
        text_input::update(f.input, [&](TextInput& in) {
            in.selected_range = p.before;
            in.selection_reversed = p.before_reversed;
            in.is_selecting = false;
        });
        // The click count is passed in, so presses that follow each other quickly in this loop are
        // not taken for double clicks.
        f.h.press_at(p.at, ui::MouseButton::Left, {.shift = p.shift}, p.clicks);
        f.h.release_at(p.at);
        EXPECT_EQ(f.in().selected_range, p.after)
            << p.name << ": " << f.in().selected_range.start << ".." << f.in().selected_range.end;
        EXPECT_EQ(f.in().selection_reversed, p.after_reversed) << p.name;
        EXPECT_FALSE(f.in().is_selecting) << p.name;
    }
    EXPECT_TRUE(f.take_events().empty()) << "the mouse emits nothing";
    EXPECT_TRUE(f.in().history.undo.empty()) << "and records nothing";

    // Clicks counted by the window: two quick presses at one place are a double click, three a
    // triple click.
    f.h.advance(std::chrono::milliseconds(1000));
    // Character 8 lies within "world", bytes 6 to 11.
    const ui::Point word{b.x + 8 * CHAR, b.y + 10};
    for (int i = 0; i < 2; ++i) {
        f.h.press_at(word);
        f.h.release_at(word);
    }
    EXPECT_EQ(f.in().selected_range, (ByteRange{6, 11}));
    // A third press that follows at once raises the count from two to three, so the selection
    // grows from the word to the whole text.
    f.h.press_at(word);
    f.h.release_at(word);
    EXPECT_EQ(f.in().selected_range, (ByteRange{0, 11}));
}

// Follows a drag through press, move and release. The flag is_selecting decides whether a move
// extends the selection, so it has to be cleared even when the button is let go outside the
// window.
TEST(TextInputView, DragSelectionReleasedOutsideTheWindow) {
    Field f;
    f.set("abcdefgh", {0, 0});
    ui::Point from = f.at(1), to = f.at(4);
    f.h.press_at(from);
    EXPECT_TRUE(f.in().is_selecting);
    f.h.window().dispatch_mouse_move({to, ui::MouseButton::Left, {}});
    EXPECT_EQ(f.in().selected_range, (ByteRange{1, 4}));
    // Past the field's right edge the input sees no moves; the selection keeps the last offset.
    f.h.window().dispatch_mouse_move({{350, to.y}, ui::MouseButton::Left, {}});
    EXPECT_EQ(f.in().selected_range, (ByteRange{1, 4}));
    f.h.release_at({-20, -20}); // outside the window
    EXPECT_FALSE(f.in().is_selecting);
    f.h.move_to(f.at(7));
    EXPECT_EQ(f.in().selected_range, (ByteRange{1, 4})) << "moves after the release select nothing";

    // Dragging backwards turns the selection round.
    f.h.press_at(f.at(6));
    f.h.window().dispatch_mouse_move({f.at(2), ui::MouseButton::Left, {}});
    EXPECT_EQ(f.in().selected_range, (ByteRange{2, 6}));
    EXPECT_TRUE(f.in().selection_reversed);
    f.h.release_at(f.at(2));
    EXPECT_FALSE(f.in().is_selecting);
    // A move with no press before it changes nothing.
    f.h.move_to(f.at(0));
    EXPECT_EQ(f.in().selected_range, (ByteRange{2, 6}));
    EXPECT_TRUE(f.take_events().empty());
}

// Input methods count in UTF-16 units while the input stores byte offsets. In this text bytes 0,
// 1, 5 and 6 are units 0, 1, 3 and 4, and the handler must convert in both directions.
TEST(TextInputView, InputMethodHandlerSpeaksUtf16) {
    Field f;
    f.focus();
    f.set("a" + GRIN + "b", {6, 6}); // 6 bytes, 4 UTF-16 units
    // Asked for after focusing and drawing, since an unfocused input provides no handler.
    ui::InputHandler* ime = f.h.window().input_handler();
    ASSERT_TRUE(ime);
    const text_input::Bounds b = f.line();

    EXPECT_EQ(ime->selected_text_range(), (ui::Utf16Selection{{4, 4}, false}));
    EXPECT_FALSE(ime->marked_text_range());

    // The adjusted range is what was really served. Units 1 to 2 end in the middle of the emoji
    // and grow to 1 to 3; an end of 100 is cut to 4; 3 to 1 is put in order.
    struct TextCase {
        const char* name;
        ui::Utf16Range range;
        std::string text;
        ui::Utf16Range adjusted;
    } texts[] = {
        {"end inside the surrogate pair", {1, 2}, GRIN, {1, 3}},
        {"beyond the end", {0, 100}, "a" + GRIN + "b", {0, 4}},
        {"the last letter", {3, 4}, "b", {3, 4}},
        {"reversed range", {3, 1}, GRIN, {1, 3}},
    };
    for (const auto& c : texts) {
        std::optional<ui::Utf16Range> adjusted;
        EXPECT_EQ(ime->text_for_range(c.range, adjusted), c.text) << c.name;
        EXPECT_EQ(adjusted, c.adjusted) << c.name;
    }

    // Glyphs: a at 0, the emoji at 6.25 (12.5 wide), b at 18.75; the line is 25 wide.
    struct BoundsCase {
        const char* name;
        ui::Utf16Range range;
        float x, width;
    } rects[] = {
        {"the emoji", {1, 3}, CHAR, 2 * CHAR},
        {"empty range", {3, 3}, 3 * CHAR, 0},
        {"past the end", {3, 50}, 3 * CHAR, CHAR},
    };
    for (const auto& c : rects) {
        auto r = ime->bounds_for_range(c.range);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->x, b.x + c.x) << c.name;
        EXPECT_EQ(r->width, c.width) << c.name;
        EXPECT_EQ(r->y, b.y) << c.name;
        EXPECT_EQ(r->height, b.height) << c.name;
    }

    // The answer is a UTF-16 index, or none outside the text. At 20 px the point is on b, which is
    // unit 3 and byte 5; at 26 px it is past the 25 px line. The bottom edge itself already counts
    // as outside.
    struct PointCase {
        const char* name;
        ui::Point at;
        std::optional<std::size_t> index;
    } points[] = {
        {"on the letter a", {b.x + 1, b.y + 5}, 0},
        {"on the emoji", {b.x + 10, b.y + 5}, 1},
        {"on b", {b.x + 20, b.y + 5}, 3},
        {"right of the last glyph", {b.x + 26, b.y + 5}, std::nullopt},
        {"left of the input", {b.x - 1, b.y + 5}, std::nullopt},
        {"below the input", {b.x + 10, b.y + b.height}, std::nullopt},
    };
    for (const auto& c : points) EXPECT_EQ(ime->character_index_for_point(c.at), c.index) << c.name;

    // A composition typed after the emoji, then committed: every step tells the owner, and
    // the whole composition is one undo step.
    ime->replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt);
    EXPECT_EQ(ime->marked_text_range(), (ui::Utf16Range{4, 5}));
    // Now the missing range means the marked text, so the new character replaces "n". It has 3
    // bytes but 1 unit, hence still 4 to 5. The last argument places the caret inside the
    // composition: unit 1 of it is unit 5 of the text.
    ime->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\xAB", ui::Utf16Range{1, 1});
    EXPECT_EQ(ime->marked_text_range(), (ui::Utf16Range{4, 5}));
    EXPECT_EQ(ime->selected_text_range(), (ui::Utf16Selection{{5, 5}, false}));
    ime->replace_text_in_range(std::nullopt, "\xE6\x97\xA5");
    EXPECT_EQ(f.in().content, "a" + GRIN + "b\xE6\x97\xA5");
    EXPECT_FALSE(ime->marked_text_range());
    EXPECT_EQ(f.take_events(), std::vector<TextInputEvent>(3, TextInputEvent::Changed));
    EXPECT_TRUE(f.h.window().dispatch_action(text_input::Undo{}));
    EXPECT_EQ(f.in().content, "a" + GRIN + "b");

    // Unmarking keeps the composed text and tells nobody.
    ime = f.h.window().input_handler();
    ime->replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt);
    // Drop the Changed event of the composition, so that the check at the end sees only what
    // unmarking sends.
    f.take_events();
    ime->unmark_text();
    EXPECT_FALSE(ime->marked_text_range());
    EXPECT_EQ(f.in().content, "a" + GRIN + "bk");
    EXPECT_TRUE(f.take_events().empty());
}

// Here the painted line is not the content: one input shows bullets, the other its placeholder.
// Positions found in the painted line must still be answered as offsets into the real text.
TEST(TextInputView, InputMethodHandlerOfMaskedAndEmptyInputs) {
    Field masked({.masked = true}, "Sign-in code");
    masked.focus();
    // The literal is split because a hex escape takes in all hex digits that follow, and a and b
    // are hex digits.
    masked.set("\xC3\xA9" "ab", {4, 4}); // é, a, b: 4 bytes, 3 characters
    ui::InputHandler* ime = masked.h.window().input_handler();
    ASSERT_TRUE(ime);
    const text_input::Bounds b = masked.line();
    std::optional<ui::Utf16Range> adjusted;
    EXPECT_EQ(ime->text_for_range({0, 3}, adjusted), "") << "a masked input shows input methods no text";
    EXPECT_EQ(adjusted, (ui::Utf16Range{0, 3})) << "but its real offsets";
    EXPECT_EQ(ime->selected_text_range(), (ui::Utf16Selection{{3, 3}, false}));
    // 8 px falls on the second bullet, which covers 6.25 to 12.5 px. It starts at byte 3 of the
    // shown line but at byte 2 of the content, which is UTF-16 unit 1.
    EXPECT_EQ(ime->character_index_for_point({b.x + 8, b.y + 5}), 1u) << "the second bullet is byte 2, unit 1";
    auto r = ime->bounds_for_range({1, 2});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x, b.x + CHAR);
    EXPECT_EQ(r->width, CHAR);
    EXPECT_EQ(masked.in().last_layout->length, 9u) << "the stored line holds the bullets";

    Field empty({}, "Device ID"); // 9 characters
    empty.focus();
    ime = empty.h.window().input_handler();
    ASSERT_TRUE(ime);
    const text_input::Bounds e = empty.line();
    // The placeholder is 56.25 px wide. A point at 50 px is on it but the text is empty, so the
    // only index to give is 0; a point at 62.5 px is past it and gives none.
    EXPECT_EQ(ime->character_index_for_point({e.x + 8 * CHAR, e.y + 5}), 0u);
    EXPECT_EQ(ime->character_index_for_point({e.x + 10 * CHAR, e.y + 5}), std::nullopt);
}

// Events can still arrive for the last drawn frame after the owner has let go of the input. Edits
// must then do nothing and queries must answer with no value.
TEST(TextInputView, CallbacksOfADroppedInputDoNothing) {
    ui::testing::Harness h({400, 200});
    h.app().bind_keys(text_input::key_bindings());
    // An optional, so that the test can let go of its handle while the window and its last frame
    // live on.
    std::optional<ui::View<TextInput>> input = text_input::new_input(h.app(), "Feed address", {});
    h.window().focus(input->get().focus_handle);
    h.set_root([&](ui::Window& w) {
        auto field = ui::div().id("feed").w(200);
        // Once the handle is gone the closure draws the bare wrapper; without this check the final
        // redraw would read an empty optional.
        if (input) field.child(text_input::render_view(*input, w, theme::Theme{}));
        return ui::div().size_full().child(std::move(field));
    });
    ui::InputHandler* ime = h.window().input_handler();
    ASSERT_TRUE(ime);
    // The last frame's elements and its input-method handler hold the input weakly; nothing is
    // drawn again until the end, so they are what the events below reach.
    input.reset();
    ime->replace_text_in_range(std::nullopt, "x");
    ime->replace_and_mark_text_in_range(std::nullopt, "y", std::nullopt);
    EXPECT_FALSE(ime->selected_text_range());
    EXPECT_FALSE(ime->bounds_for_range({0, 0}));
    ui::Window& w = h.window();
    // The field starts at the window's corner and is 200 px wide, so these points hit the old
    // frame's elements. Press, move and release run through the mouse handlers in the order of a
    // real drag.
    w.dispatch_mouse_down({ui::MouseButton::Left, {50, 10}, {}, 1});
    w.dispatch_mouse_move({{60, 10}, ui::MouseButton::Left, {}});
    w.dispatch_mouse_up({ui::MouseButton::Left, {60, 10}, {}, 1});
    w.dispatch_action(text_input::Backspace{});
    h.settle();
    EXPECT_TRUE(h.exists("feed"));
}
