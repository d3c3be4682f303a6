/*
 * Drives a text input model without a window and compares its public state with hand-worked
 * results. Most rows write a starting state straight into the fields, send one action through
 * perform, then check the text, selection, direction, events and undo depth; the remaining tests
 * call the boundary, history, composition and mouse functions directly. Offsets are UTF-8 byte
 * positions unless a Utf16Range is used, so multi-byte characters make them differ from character
 * counts. Events pile up in the input until they are cleared or taken, so tests that check several
 * steps on one input either clear them between steps or count the running total.
 */
#include "desktop/text_input/text_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using text_input::Action;
using text_input::ByteRange;
using text_input::TextInput;
using text_input::TextInputEvent;
using text_input::Utf16Range;

namespace {

constexpr auto CHANGED = TextInputEvent::Changed;

// An in-memory clipboard. An unset contents stands for a clipboard that has no text to give, which
// is a different state from an empty string.
class FakeClipboard final : public text_input::Clipboard {
public:
    std::optional<std::string> contents;
    int writes = 0;
    std::optional<std::string> read_text() override { return contents; }
    void write_text(std::string text) override {
        contents = std::move(text);
        ++writes;
    }
};

// One action with the state before and after it. The rows use designated initialisers, which must
// follow the order of the members here, so moving a member means reordering the rows. The defaults
// describe an action that is handled, raises no event and records no undo step; a row names only
// what differs from that.
struct Case {
    const char* name;
    // before
    std::string content;
    // Start and end are half-open byte offsets and stay ordered even for a selection made
    // leftwards. The direction is kept apart in reversed: when it is set, the moving head is at
    // the start and the anchor at the end.
    ByteRange selection;
    bool reversed = false;
    std::optional<ByteRange> marked = std::nullopt;
    Action action = Action::Left;
    // after
    std::string content_after;
    ByteRange selection_after;
    bool reversed_after = false;
    std::vector<TextInputEvent> events = {};
    // The input starts with an empty history, so this is the number of steps the action itself
    // recorded. It is 0 in the composition rows although the text changes, because a composition
    // in progress does not record another step when it is replaced.
    std::size_t undo_depth = 0;
    // What perform returns. An action that finds nothing to do can still count as handled:
    // backspace at the start returns true, while copying an empty selection returns false.
    bool handled = true;
    bool masked = false;
    std::optional<std::string> clipboard = std::nullopt; // before; also checked after for copy/cut
    // Compared only for Copy and Cut. Left unset together with clipboard, it demands that nothing
    // was written at all.
    std::optional<std::string> clipboard_after = std::nullopt;
};

// The fields are assigned directly instead of through set_text, because set_text raises a Changed
// event of its own and would spoil the event comparison in run.
TextInput make(const Case& c) {
    TextInput in;
    in.content = c.content;
    in.selected_range = c.selection;
    in.selection_reversed = c.reversed;
    in.marked_range = c.marked;
    in.masked = c.masked;
    return in;
}

// Every row gets a new input and a new clipboard, so rows can be added or reordered without
// affecting one another. The row's name is attached to each check, since a failure inside the loop
// would otherwise not tell which row it belongs to.
void run(const Case& c) {
    TextInput in = make(c);
    FakeClipboard clipboard;
    clipboard.contents = c.clipboard;
    EXPECT_EQ(in.perform(c.action, clipboard), c.handled) << c.name;
    EXPECT_EQ(in.content, c.content_after) << c.name;
    EXPECT_EQ(in.selected_range, c.selection_after)
        << c.name << ": got " << in.selected_range.start << ".." << in.selected_range.end;
    EXPECT_EQ(in.selection_reversed, c.reversed_after) << c.name;
    EXPECT_EQ(in.events, c.events) << c.name;
    EXPECT_EQ(in.history.undo.size(), c.undo_depth) << c.name;
    if (c.action == Action::Copy || c.action == Action::Cut) {
        EXPECT_EQ(clipboard.contents, c.clipboard_after) << c.name;
    }
    // The rows with a composition all edit the text, and such an edit must also end the marking. A
    // marked range left behind would point at bytes that have been replaced.
    if (!in.events.empty()) {
        EXPECT_FALSE(in.marked_range) << c.name;
    }
}

// Types text the way an input method or the keyboard does: one replacement per piece.
void type(TextInput& in, std::initializer_list<std::string_view> pieces) {
    // Without an explicit range the text replaces the composition if there is one, otherwise the
    // selection. The history sees each piece as one edit, so {"a", "b"} is two edits that may be
    // joined while {"abc"} is a single one.
    for (auto p : pieces) in.replace_text_in_range(std::nullopt, p);
}

// The expected offsets in the tables depend on these byte lengths: ACUTE is 3, FAMILY 18, FLAG and
// THUMB 8 each, KSSA 9 and GRIN 4. GRIN also takes two UTF-16 units, which is what makes it useful
// for the conversion tests.
const std::string ACUTE = "e\xCC\x81";                                   // e + combining acute
const std::string FAMILY = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // ZWJ sequence
const std::string FLAG = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";               // regional indicators F R
const std::string THUMB = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";              // thumbs up, skin tone
const std::string KSSA = "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7";           // KA, VIRAMA, SSA
const std::string GRIN = "\xF0\x9F\x98\x80";                               // U+1F600

} // namespace

// Both functions step strictly away from the offset, to the nearest cluster edge on that side, and
// stop at 0 or at the text length. In "a" + ACUTE + "b" the edges are 0, 1, 4 and 5, so from 1 the
// neighbours are 4 and 0. An offset of 2 lies inside the accent cluster and gives 4 and 1.
TEST(TextInputBoundaries, GraphemeClusters) {
    struct Case {
        const char* name;
        std::string text;
        // May lie beyond the text. It is then treated as the end: 9 in "ab" gives 1 as the
        // previous boundary, the same as 2 does, and not 2.
        std::size_t offset;
        std::size_t next;
        std::size_t previous;
    } cases[] = {
        {"ascii middle", "abc", 1, 2, 0},
        {"combining accent", "a" + ACUTE + "b", 1, 4, 0},
        {"back over combining accent", "a" + ACUTE + "b", 4, 5, 1},
        {"zwj sequence is one step", "x" + FAMILY + "y", 1, 19, 0},
        {"back over zwj sequence", "x" + FAMILY + "y", 19, 20, 1},
        {"flag", FLAG + "z", 0, 8, 0},
        {"back over flag", FLAG + "z", 8, 9, 0},
        {"skin tone", THUMB + THUMB, 8, 16, 0},
        {"inside a cluster", "a" + ACUTE, 2, 4, 1},
        {"at the end", "ab", 2, 2, 1},
        {"past the end", "ab", 9, 2, 1},
        {"empty text", "", 0, 0, 0},
        {"crlf is one cluster", "a\r\nb", 1, 3, 0},
        // Indic conjuncts: consonant, virama, consonant stay together.
        {"devanagari conjunct", KSSA + "a", 0, 9, 0},
        {"back over devanagari conjunct", KSSA + "a", 9, 10, 0},
        {"conjunct with joiner", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", 0, 12, 0},
        {"two consonants without virama", "\xE0\xA4\x95\xE0\xA4\x95", 0, 3, 0},
        {"tamil virama links nothing", "\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\xB7", 0, 6, 0},
    };
    // Each row checks both directions from one offset, including the rows whose name mentions only
    // one of them.
    for (const auto& c : cases) {
        EXPECT_EQ(text_input::next_boundary(c.text, c.offset), c.next) << c.name;
        EXPECT_EQ(text_input::previous_boundary(c.text, c.offset), c.previous) << c.name;
    }
}

// Letters, numbers and underscores form words; everything else is a gap. Moving left skips gaps
// first and then the word before them, and moving right does the same the other way. In "hello,
// world" from 7, the blank and the comma are skipped back to 5 and the word back to 0, while
// rightwards the word ends at 12. If only gaps remain, the result is the end of the text on that
// side.
TEST(TextInputBoundaries, Words) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
        std::size_t previous_start;
        std::size_t next_end;
    } cases[] = {
        {"hello world from end", "hello, world", 12, 7, 12},
        {"over the comma and word", "hello, world", 7, 0, 12},
        {"from the start", "hello, world", 0, 0, 5},
        {"underscore joins", "x foo_bar", 9, 2, 9},
        {"digits join", "ab12 cd", 0, 0, 4},
        {"accented letter", "caf\xC3\xA9 ok", 0, 0, 5},
        {"letter number and other number", "\xE2\x85\xA0\xC2\xB2x", 0, 0, 6},
        {"symbols are gaps", "a + b", 3, 0, 5},
        {"only gaps", " ,; ", 2, 0, 4},
        {"emoji is a gap", "a" + GRIN + "b", 5, 0, 6},
        {"letters digits and underscores mix", "a1_b2 c", 0, 0, 5},
        {"hyphen separates", "well-known", 10, 5, 10},
        {"hyphen ends the first word", "well-known", 0, 0, 4},
        {"apostrophe separates", "don't", 5, 4, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_input::previous_word_start_in(c.text, c.offset), c.previous_start) << c.name;
        EXPECT_EQ(text_input::next_word_end_in(c.text, c.offset), c.next_end) << c.name;
    }
    // The member functions differ from the free ones when the text is masked: the whole content
    // counts as one word. Plain text would give 6 and 5 here; masked it gives 0 and 11, so caret
    // motion does not show where the blanks are.
    TextInput masked;
    masked.masked = true;
    masked.content = "hello world";
    EXPECT_EQ(masked.previous_word_start(8), 0u);
    EXPECT_EQ(masked.next_word_end(1), 11u);
}

TEST(TextInputBoundaries, Utf16Offsets) {
    // The byte edges of the characters are 0, 1, 5 and 6, and the matching UTF-16 offsets are 0,
    // 1, 3 and 4.
    const std::string text = "a" + GRIN + "b"; // 6 bytes, 4 UTF-16 units
    // A byte offset inside a character is rounded up past it. Bytes 2 and 3 are both within the
    // emoji, so both become 3: one unit for the letter and two for the emoji. Offsets beyond the
    // text stop at its length.
    struct ToCase {
        const char* name;
        ByteRange bytes;
        Utf16Range units;
    } to[] = {
        {"around the emoji", {1, 5}, {1, 3}},
        {"inside the emoji counts it whole", {2, 3}, {3, 3}},
        {"past the end", {0, 99}, {0, 4}},
        {"start", {0, 0}, {0, 0}},
    };
    for (const auto& c : to) EXPECT_EQ(text_input::offset_to_utf16(text, c.bytes), c.units) << c.name;
    // The way back rounds up as well. Unit 2 falls between the two halves of the surrogate pair
    // and becomes byte 5, after the emoji, so the result never splits a UTF-8 sequence. For {3,
    // 40} the start maps to 5 and the end is clamped to 6.
    struct FromCase {
        const char* name;
        Utf16Range units;
        ByteRange bytes;
    } from[] = {
        {"inside the surrogate pair lands after", {2, 2}, {5, 5}},
        {"whole emoji", {1, 3}, {1, 5}},
        {"past the end", {3, 40}, {5, 6}},
    };
    for (const auto& c : from) EXPECT_EQ(text_input::offset_from_utf16(text, c.units), c.bytes) << c.name;
    EXPECT_EQ(text_input::offset_to_utf16("", {3, 7}), (Utf16Range{0, 0}));
    EXPECT_EQ(text_input::offset_from_utf16("", {3, 7}), (ByteRange{0, 0}));
}

TEST(TextInputActions, Deleting) {
    // With an empty selection, Backspace and DeleteWordLeft first extend the selection leftwards
    // and then delete it. The extension sets the direction and the deletion leaves it, hence
    // reversed_after is true in those rows. Deleting an existing selection keeps the direction it
    // had, and the rightward deletions leave it false. In the composition row the marked bytes
    // 2..4 go as a whole, not just the last character.
    const Case cases[] = {
        {.name = "backspace one", .content = "abc", .selection = {3, 3}, .action = Action::Backspace,
         .content_after = "ab", .selection_after = {2, 2}, .reversed_after = true, .events = {CHANGED}, .undo_depth = 1},
        {.name = "backspace at start does nothing", .content = "abc", .selection = {0, 0},
         .action = Action::Backspace, .content_after = "abc", .selection_after = {0, 0}},
        {.name = "backspace over accent", .content = "x" + ACUTE, .selection = {4, 4}, .action = Action::Backspace,
         .content_after = "x", .selection_after = {1, 1}, .reversed_after = true, .events = {CHANGED}, .undo_depth = 1},
        {.name = "backspace over flag", .content = FLAG, .selection = {8, 8}, .action = Action::Backspace,
         .content_after = "", .selection_after = {0, 0}, .reversed_after = true, .events = {CHANGED}, .undo_depth = 1},
        {.name = "backspace selection", .content = "abcdef", .selection = {1, 4}, .action = Action::Backspace,
         .content_after = "aef", .selection_after = {1, 1}, .events = {CHANGED}, .undo_depth = 1},
        {.name = "backspace reversed cursor", .content = "abcdef", .selection = {2, 2}, .reversed = true,
         .action = Action::Backspace, .content_after = "acdef", .selection_after = {1, 1}, .reversed_after = true,
         .events = {CHANGED}, .undo_depth = 1},
        {.name = "backspace replaces the composition", .content = "abXY", .selection = {4, 4},
         .marked = ByteRange{2, 4}, .action = Action::Backspace, .content_after = "ab", .selection_after = {2, 2},
         .reversed_after = true, .events = {CHANGED}, .undo_depth = 0},
        {.name = "delete one", .content = "abc", .selection = {0, 0}, .action = Action::Delete,
         .content_after = "bc", .selection_after = {0, 0}, .events = {CHANGED}, .undo_depth = 1},
        {.name = "delete at end does nothing", .content = "abc", .selection = {3, 3}, .action = Action::Delete,
         .content_after = "abc", .selection_after = {3, 3}},
        {.name = "delete zwj sequence", .content = FAMILY + "!", .selection = {0, 0}, .action = Action::Delete,
         .content_after = "!", .selection_after = {0, 0}, .events = {CHANGED}, .undo_depth = 1},
        {.name = "delete word left", .content = "hello, world", .selection = {12, 12},
         .action = Action::DeleteWordLeft, .content_after = "hello, ", .selection_after = {7, 7},
         .reversed_after = true, .events = {CHANGED}, .undo_depth = 1},
        {.name = "delete word left over punctuation", .content = "hello, ", .selection = {7, 7},
         .action = Action::DeleteWordLeft, .content_after = "", .selection_after = {0, 0}, .reversed_after = true, .events = {CHANGED},
         .undo_depth = 1},
        {.name = "delete word left at start", .content = "abc", .selection = {0, 0},
         .action = Action::DeleteWordLeft, .content_after = "abc", .selection_after = {0, 0}},
        {.name = "delete word left masked clears before cursor", .content = "se cr3t", .selection = {5, 5},
         .action = Action::DeleteWordLeft, .content_after = "3t", .selection_after = {0, 0}, .reversed_after = true, .events = {CHANGED},
         .undo_depth = 1, .masked = true},
        {.name = "delete word right", .content = "foo_bar baz", .selection = {0, 0},
         .action = Action::DeleteWordRight, .content_after = " baz", .selection_after = {0, 0},
         .events = {CHANGED}, .undo_depth = 1},
        {.name = "delete word right at end", .content = "abc ", .selection = {4, 4},
         .action = Action::DeleteWordRight, .content_after = "abc ", .selection_after = {4, 4}},
    };
    for (const auto& c : cases) run(c);
}

// Collapsing a selection, moving and jumping do not reset the direction; selecting everything
// does, even when the text is empty.
TEST(TextInputActions, MovingAndSelecting) {
    // Left and Right on a non-empty selection only collapse it to that side, without a further
    // step: 2..4 becomes 2 or 4. Extending flips the direction only when the head goes past the
    // anchor. With 4..7 reversed, the head moves from 4 to the word end at 7 and meets the anchor,
    // so the selection is 7..7 and the flag stays set.
    const Case cases[] = {
        {.name = "left collapses to start", .content = "abcdef", .selection = {2, 4}, .action = Action::Left,
         .content_after = "abcdef", .selection_after = {2, 2}},
        {.name = "right collapses to end", .content = "abcdef", .selection = {2, 4}, .reversed = true,
         .action = Action::Right, .content_after = "abcdef", .selection_after = {4, 4}, .reversed_after = true},
        {.name = "left over skin tone", .content = THUMB, .selection = {8, 8}, .action = Action::Left,
         .content_after = THUMB, .selection_after = {0, 0}},
        {.name = "right over flag", .content = FLAG + FLAG, .selection = {0, 0}, .action = Action::Right,
         .content_after = FLAG + FLAG, .selection_after = {8, 8}},
        {.name = "left at start stays", .content = "ab", .selection = {0, 0}, .action = Action::Left,
         .content_after = "ab", .selection_after = {0, 0}},
        {.name = "word left from end", .content = "hello, world", .selection = {12, 12},
         .action = Action::WordLeft, .content_after = "hello, world", .selection_after = {7, 7}},
        {.name = "word left from selection start", .content = "hello, world", .selection = {9, 12},
         .action = Action::WordLeft, .content_after = "hello, world", .selection_after = {7, 7}},
        {.name = "word right from 0", .content = "hello, world", .selection = {0, 0}, .action = Action::WordRight,
         .content_after = "hello, world", .selection_after = {5, 5}},
        {.name = "word right masked goes to end", .content = "a b c", .selection = {0, 0},
         .action = Action::WordRight, .content_after = "a b c", .selection_after = {5, 5}, .masked = true},
        {.name = "home", .content = "abc", .selection = {1, 2}, .action = Action::Home, .content_after = "abc",
         .selection_after = {0, 0}},
        {.name = "end", .content = "abc", .selection = {1, 1}, .action = Action::End, .content_after = "abc",
         .selection_after = {3, 3}},
        {.name = "select right", .content = "abcdef", .selection = {3, 3}, .action = Action::SelectRight,
         .content_after = "abcdef", .selection_after = {3, 4}},
        {.name = "select left crosses the anchor", .content = "abcdef", .selection = {3, 3},
         .action = Action::SelectLeft, .content_after = "abcdef", .selection_after = {2, 3}, .reversed_after = true},
        {.name = "select left shrinks", .content = "abcdef", .selection = {3, 4}, .action = Action::SelectLeft,
         .content_after = "abcdef", .selection_after = {3, 3}},
        {.name = "select word left", .content = "foo bar", .selection = {7, 7}, .action = Action::SelectWordLeft,
         .content_after = "foo bar", .selection_after = {4, 7}, .reversed_after = true},
        {.name = "select word right from head", .content = "foo bar baz", .selection = {4, 7},
         .action = Action::SelectWordRight, .content_after = "foo bar baz", .selection_after = {4, 11}},
        {.name = "select word right from reversed head", .content = "foo bar baz", .selection = {4, 7},
         .reversed = true, .action = Action::SelectWordRight, .content_after = "foo bar baz",
         .selection_after = {7, 7}, .reversed_after = true},
        {.name = "select all", .content = "abc", .selection = {1, 2}, .reversed = true, .action = Action::SelectAll,
         .content_after = "abc", .selection_after = {0, 3}},
        {.name = "select all on an empty text clears the direction", .content = "", .selection = {0, 0},
         .reversed = true, .action = Action::SelectAll, .content_after = "", .selection_after = {0, 0}},
        {.name = "select all empty", .content = "", .selection = {0, 0}, .action = Action::SelectAll,
         .content_after = "", .selection_after = {0, 0}},
        {.name = "submit", .content = "q", .selection = {1, 1}, .action = Action::Submit, .content_after = "q",
         .selection_after = {1, 1}, .events = {TextInputEvent::Submit}},
        {.name = "cancel", .content = "q", .selection = {1, 1}, .action = Action::Cancel, .content_after = "q",
         .selection_after = {1, 1}, .events = {TextInputEvent::Cancel}},
    };
    for (const auto& c : cases) run(c);

    // Shift+Right from 3, then Shift+Left twice: the direction flips as the head passes the anchor.
    TextInput in;
    // The selection goes 3..3, 3..4, 3..3 and then 2..3 with the direction reversed.
    in.content = "abcdef";
    in.selected_range = {3, 3};
    in.select_right();
    in.select_left();
    in.select_left();
    EXPECT_EQ(in.selected_range, (ByteRange{2, 3}));
    // The cursor is the head of the selection, so for a reversed one it is the start.
    EXPECT_EQ(in.cursor_offset(), 2u);
    // Changed stands for a change of the text. Moving the selection raises no event and only asks
    // for a redraw.
    EXPECT_TRUE(in.events.empty());
    EXPECT_TRUE(in.redraw_requested);
}

TEST(TextInputActions, Clipboard) {
    // Copy with nothing to give returns false and leaves the clipboard alone, both for an empty
    // selection and for masked text. Cut on masked text also does nothing but still counts as
    // handled. In a paste only the line feed is replaced: "a\r\nb" goes in as "a\r b", four bytes,
    // so the caret moves from 1 to 5. Paste is allowed in a masked input.
    const Case cases[] = {
        {.name = "copy", .content = "hello", .selection = {1, 3}, .action = Action::Copy, .content_after = "hello",
         .selection_after = {1, 3}, .clipboard_after = "el"},
        {.name = "copy nothing passes on", .content = "hello", .selection = {2, 2}, .action = Action::Copy,
         .content_after = "hello", .selection_after = {2, 2}, .handled = false, .clipboard = "old",
         .clipboard_after = "old"},
        {.name = "copy masked passes on", .content = "secret", .selection = {0, 6}, .action = Action::Copy,
         .content_after = "secret", .selection_after = {0, 6}, .handled = false, .masked = true},
        {.name = "cut", .content = "hello", .selection = {1, 3}, .action = Action::Cut, .content_after = "hlo",
         .selection_after = {1, 1}, .events = {CHANGED}, .undo_depth = 1, .clipboard_after = "el"},
        {.name = "cut masked does nothing", .content = "secret", .selection = {0, 6}, .action = Action::Cut,
         .content_after = "secret", .selection_after = {0, 6}, .masked = true, .clipboard = "old",
         .clipboard_after = "old"},
        {.name = "paste turns line feeds into blanks", .content = "xy", .selection = {1, 1}, .action = Action::Paste,
         .content_after = "xa\r by", .selection_after = {5, 5}, .events = {CHANGED}, .undo_depth = 1,
         .clipboard = "a\r\nb"},
        {.name = "paste over selection", .content = "hello", .selection = {0, 5}, .action = Action::Paste,
         .content_after = "bye", .selection_after = {3, 3}, .events = {CHANGED}, .undo_depth = 1, .clipboard = "bye"},
        {.name = "paste into masked", .content = "", .selection = {0, 0}, .action = Action::Paste,
         .content_after = "tok", .selection_after = {3, 3}, .events = {CHANGED}, .undo_depth = 1, .masked = true,
         .clipboard = "tok"},
        {.name = "paste with empty clipboard", .content = "ab", .selection = {1, 1}, .action = Action::Paste,
         .content_after = "ab", .selection_after = {1, 1}},
        {.name = "paste replaces the composition", .content = "abXY", .selection = {4, 4},
         .marked = ByteRange{2, 4}, .action = Action::Paste, .content_after = "abZ", .selection_after = {3, 3},
         .events = {CHANGED}, .clipboard = "Z"},
    };
    for (const auto& c : cases) run(c);
}

TEST(TextInputHistory, TypingGroupsAndUndoRedo) {
    FakeClipboard clipboard;
    TextInput in;
    // "a" opens a step and "b" joins it. The blank gets a step of its own and ends the run, so "c"
    // opens another and "d" joins that one, which makes three.
    type(in, {"a", "b", " ", "c", "d"});
    EXPECT_EQ(in.content, "ab cd");
    ASSERT_EQ(in.history.undo.size(), 3u);
    // Every undo takes back a whole group. The fourth finds the stack empty, so it returns false
    // and raises no event. The two redos stop at "ab ", leaving one step in redo for the next
    // check to see discarded.
    struct Step {
        Action action;
        std::string content;
        bool handled;
    } steps[] = {
        {Action::Undo, "ab ", true}, {Action::Undo, "ab", true}, {Action::Undo, "", true},
        {Action::Undo, "", false},   {Action::Redo, "ab", true}, {Action::Redo, "ab ", true},
    };
    for (const auto& s : steps) {
        // Events of earlier steps would otherwise still be in the list and the count of one per
        // handled step would fail.
        in.events.clear();
        EXPECT_EQ(in.perform(s.action, clipboard), s.handled) << s.content;
        EXPECT_EQ(in.content, s.content);
        EXPECT_EQ(in.events.size(), s.handled ? 1u : 0u) << s.content;
    }
    EXPECT_FALSE(in.history.typing_end) << "undo and redo end a typing run";
    // An edit after an undo empties redo.
    type(in, {"x"});
    EXPECT_TRUE(in.history.redo.empty());
    EXPECT_FALSE(in.redo());
    EXPECT_EQ(in.content, "ab x");
    // Typing after undo starts a new step instead of joining the one restored.
    EXPECT_EQ(in.history.undo.size(), 3u);

    // Selecting and typing replaces in one step; what follows is a new step.
    TextInput sel;
    sel.content = "hello";
    sel.selected_range = {0, 5};
    // "J" replaces the range 0..5, and replacing a range leaves no typing run to continue. "o"
    // therefore opens a second step although it directly follows "J".
    type(sel, {"J", "o"});
    EXPECT_EQ(sel.content, "Jo");
    EXPECT_EQ(sel.history.undo.size(), 2u);

    // Each backspace is a step of its own.
    TextInput back;
    // Passed as one piece, the three letters are a single step; the two backspaces bring the depth
    // to 3.
    type(back, {"abc"});
    back.backspace();
    back.backspace();
    EXPECT_EQ(back.history.undo.size(), 3u);
    EXPECT_TRUE(back.undo());
    EXPECT_EQ(back.content, "ab");
    // The step remembers the selection that spanned the deleted character.
    EXPECT_EQ(back.selected_range, (ByteRange{1, 2}));

    // Undo restores the selection and clears the direction and the composition.
    TextInput dir;
    dir.content = "abcd";
    dir.selected_range = {1, 3};
    dir.selection_reversed = true;
    dir.replace_text_in_range(std::nullopt, "X");
    // The direction and the composition are set again after the edit so that undo has something to
    // clear. They are not restored from the step, which brings back only the text and the
    // selection.
    dir.selection_reversed = true;
    dir.marked_range = ByteRange{0, 1};
    ASSERT_TRUE(dir.undo());
    EXPECT_EQ(dir.content, "abcd");
    EXPECT_EQ(dir.selected_range, (ByteRange{1, 3}));
    EXPECT_FALSE(dir.selection_reversed);
    EXPECT_FALSE(dir.marked_range);
}

// An edit joins the current step only if it replaces nothing, starts exactly at typing_end and
// inserts text without white space. Anything else opens a step.
TEST(TextInputHistory, RecordRules) {
    using text_input::EditHistory;
    struct Case {
        const char* name;
        // The byte offset where the current typing run ends, or unset when there is no run.
        // Inserting "xy" at 4 moves it from 4 to 6. Typing at 2 instead opens a new step but also
        // a new run, ending at 3. White space anywhere in the insertion, a replacement or a
        // deletion leaves it unset.
        std::optional<std::size_t> typing_end;
        ByteRange range;
        std::string inserted;
        // One step is already in place, so 1 means the edit joined it or was ignored and 2 means a
        // step was added.
        std::size_t undo_after;
        std::optional<std::size_t> typing_end_after;
        bool redo_emptied;
    } cases[] = {
        {"empty edit changes nothing", 4, {4, 4}, "", 1, 4, false},
        {"continues typing", 4, {4, 4}, "xy", 1, 6, true},
        {"typing elsewhere", 4, {2, 2}, "x", 2, 3, true},
        {"white space starts a step", 4, {4, 4}, "a b", 2, std::nullopt, true},
        {"no-break space is white space", 4, {4, 4}, "\xC2\xA0", 2, std::nullopt, true},
        {"replacing a range", 4, {2, 4}, "x", 2, std::nullopt, true},
        {"deleting", 4, {3, 4}, "", 2, std::nullopt, true},
        {"first typing", std::nullopt, {0, 0}, "a", 2, 1, true},
    };
    for (const auto& c : cases) {
        EditHistory h;
        // The seeded entries make both effects visible: joining needs a step to join, and the redo
        // entry shows whether the edit discarded it. An empty edit returns with everything as it
        // was, redo included.
        h.undo.push_back({"seed", {0, 0}});
        h.redo.push_back({"later", {0, 0}});
        h.typing_end = c.typing_end;
        h.record({"before", {1, 1}}, c.range, c.inserted);
        EXPECT_EQ(h.undo.size(), c.undo_after) << c.name;
        EXPECT_EQ(h.typing_end, c.typing_end_after) << c.name;
        EXPECT_EQ(h.redo.empty(), c.redo_emptied) << c.name;
    }

    // The 101st step drops the oldest.
    TextInput in;
    // Blanks are used because each one makes a step. The same number of letters would join into
    // one run and never reach the limit.
    for (int i = 0; i < 101; ++i) in.replace_text_in_range(std::nullopt, " ");
    EXPECT_EQ(in.history.undo.size(), 100u);
    int undone = 0;
    while (in.undo()) ++undone;
    EXPECT_EQ(undone, 100);
    // The dropped step held the empty text, so the furthest undo can go is the state after the
    // first blank.
    EXPECT_EQ(in.content, " ");
    // Redo puts every step back, unbounded.
    while (in.redo()) {
    }
    // One blank was left after undoing and the 100 redone steps add one each. The undo stack is
    // back at its limit of 100 without having lost a step.
    EXPECT_EQ(in.content.size(), 101u);
    EXPECT_EQ(in.history.undo.size(), 100u);
}

TEST(TextInputHistory, SetTextClearsHistoryAndSecrets) {
    TextInput in;
    in.masked = true;
    // "34" joins "12", while the blank and "56" are steps of their own. After one undo there are
    // two steps to undo and one to redo, so the call below has both stacks to clear.
    type(in, {"12", "34", " ", "56"});
    in.undo();
    ASSERT_FALSE(in.history.undo.empty());
    ASSERT_FALSE(in.history.redo.empty());
    in.marked_range = ByteRange{0, 1};
    in.selection_reversed = true;
    // Leaves the event raised by set_text as the only one in the list.
    in.events.clear();
    in.set_text("");
    EXPECT_EQ(in.content, "");
    EXPECT_TRUE(in.history.undo.empty());
    EXPECT_TRUE(in.history.redo.empty());
    EXPECT_FALSE(in.history.typing_end);
    EXPECT_FALSE(in.marked_range);
    EXPECT_TRUE(in.selection_reversed) << "the direction is left alone";
    EXPECT_EQ(in.events, std::vector<TextInputEvent>{CHANGED});
    EXPECT_FALSE(in.undo()) << "nothing of the secret can be brought back";

    TextInput named;
    named.set_text("Work");
    // set_text puts the caret at the end of the new text, here after four bytes.
    EXPECT_EQ(named.selected_range, (ByteRange{4, 4}));
    // take_events hands over the list and leaves it empty, so each event is delivered once.
    EXPECT_EQ(named.take_events(), std::vector<TextInputEvent>{CHANGED});
    EXPECT_TRUE(named.events.empty());
}

TEST(TextInputComposition, UndoneAsOneStep) {
    TextInput in;
    type(in, {"ab", " "});
    // Two steps so far: "ab" and the blank.
    const std::size_t depth = in.history.undo.size();
    in.replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt);
    EXPECT_EQ(in.marked_range, (ByteRange{3, 4}));
    // With no range given, the new text replaces the marked "n" instead of being inserted after
    // it, so the composition always starts at byte 3.
    in.replace_and_mark_text_in_range(std::nullopt, "ni", std::nullopt);
    // The input method asks for the cursor after the first of two characters.
    in.replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\xAB\xE3\x81\xBB", Utf16Range{1, 1});
    EXPECT_EQ(in.content, "ab \xE3\x81\xAB\xE3\x81\xBB");
    EXPECT_EQ(in.marked_range, (ByteRange{3, 9}));
    EXPECT_EQ(in.selected_range, (ByteRange{6, 6}));
    // The same marking in UTF-16 units: three before it and one for each of its two characters.
    EXPECT_EQ(in.marked_text_range(), (Utf16Range{3, 5}));
    in.replace_text_in_range(std::nullopt, "\xE6\x97\xA5\xE6\x9C\xAC"); // commit
    EXPECT_EQ(in.content, "ab \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_FALSE(in.marked_range);
    EXPECT_EQ(in.selected_range, (ByteRange{9, 9}));
    // Only the first marking call records a step; the later ones and the commit belong to it. The
    // intermediate texts are therefore never offered by undo.
    EXPECT_EQ(in.history.undo.size(), depth + 1);
    // Two typed pieces, then three marking calls and the commit: each raises Changed.
    EXPECT_EQ(in.events.size(), 2u + 4u);
    ASSERT_TRUE(in.undo());
    EXPECT_EQ(in.content, "ab ");

    // An empty composition text ends the marking; a range given in UTF-16 wins.
    TextInput ime;
    ime.content = "a" + GRIN + "b";
    // Units 1..3 are the emoji, bytes 1..5, so replacing them with nothing leaves "ab".
    ime.replace_and_mark_text_in_range(Utf16Range{1, 3}, "", std::nullopt);
    EXPECT_EQ(ime.content, "ab");
    EXPECT_FALSE(ime.marked_range);
    ime.replace_text_in_range(Utf16Range{5, 1}, "Z"); // out of order and past the end: ordered, clamped
    EXPECT_EQ(ime.content, "aZ");
    ime.replace_and_mark_text_in_range(std::nullopt, "k", std::nullopt);
    // Ends the marking but keeps its text, unlike a replacement. With no range requested, the
    // caret had been put at the end of the marked "k".
    ime.unmark_text();
    EXPECT_FALSE(ime.marked_range);
    EXPECT_EQ(ime.content, "aZk");
    EXPECT_EQ(ime.selected_text_range(), (Utf16Range{3, 3}));
}

TEST(TextInputMouse, ClicksAndDrags) {
    // A double click selects the run around the offset, which is a word or a stretch of gaps: at 2
    // in "a  b" both blanks, 1..3. At the end of the text the run before it is taken, so 11 gives
    // 8..11. Masked text is selected whole, because the extent of a word would show its structure.
    struct Case {
        const char* name;
        std::string content;
        std::size_t offset;
        int clicks;
        bool masked;
        ByteRange want;
    } cases[] = {
        {"double click inside word", "foo_bar baz", 5, 2, false, {0, 7}},
        {"double click between blanks", "a  b", 2, 2, false, {1, 3}},
        {"double click after last character", "foo_bar baz", 11, 2, false, {8, 11}},
        {"double click on empty", "", 0, 2, false, {0, 0}},
        {"double click masked selects all", "s3cr3t pw", 2, 2, true, {0, 9}},
        {"triple click selects all", "foo bar", 1, 3, false, {0, 7}},
        {"single click moves", "foo bar", 5, 1, false, {5, 5}},
    };
    for (const auto& c : cases) {
        TextInput in;
        in.content = c.content;
        in.masked = c.masked;
        // Starts reversed so that a double or triple click can be seen to reset the direction. For
        // a single click the direction is not checked.
        in.selection_reversed = true;
        in.mouse_down(c.offset, c.clicks, false);
        EXPECT_EQ(in.selected_range, c.want) << c.name;
        if (c.clicks >= 2) {
            EXPECT_FALSE(in.selection_reversed) << c.name;
        }
        // Only a single click starts a drag. Otherwise a small movement after a double click would
        // change the word just selected.
        EXPECT_EQ(in.is_selecting, c.clicks == 1) << c.name;
    }

    TextInput drag;
    drag.content = "abcdef";
    // The press fixes the anchor at 4. Moving to 1 puts the head before it, so the range is stored
    // as 1..4 and marked reversed.
    drag.mouse_down(4, 1, false);
    drag.mouse_move(1);
    EXPECT_EQ(drag.selected_range, (ByteRange{1, 4}));
    EXPECT_TRUE(drag.selection_reversed);
    drag.mouse_up();
    drag.mouse_move(6);
    EXPECT_EQ(drag.selected_range, (ByteRange{1, 4})) << "moves after release do nothing";
    drag.selection_reversed = false;
    drag.selected_range = {2, 2};
    // The last argument is the shift state: the caret at 2 stays as the anchor and the head goes
    // to 5. Without it the selection would collapse to 5.
    drag.mouse_down(5, 1, true);
    EXPECT_EQ(drag.selected_range, (ByteRange{2, 5})) << "shift-click extends";
}

TEST(TextInputActions, NamesAndBindings) {
    EXPECT_EQ(text_input::action_name(Action::Backspace), "text_input::Backspace");
    EXPECT_EQ(text_input::action_name(Action::DeleteWordLeft), "text_input::DeleteWordLeft");
    EXPECT_EQ(text_input::action_name(Action::Redo), "text_input::Redo");
    // The binding table must not contain Undo or Redo. Both still work through perform, as the
    // history test shows.
    for (const auto& b : text_input::KEY_BINDINGS) {
        EXPECT_NE(b.action, Action::Undo);
        EXPECT_NE(b.action, Action::Redo);
    }
}

TEST(TextInputMouse, IndexForPosition) {
    // "abc" painted at (100, 50), 10 px per glyph.
    text_input::LineLayout abc{{{0, 0}, {1, 10}, {2, 20}}, 3, 30};
    // Left, top, width and height, so the line covers y from 50 to 70. Above it the answer is 0
    // and below it the text length, whatever x is.
    text_input::Bounds at{100, 50, 200, 20};
    struct Case {
        const char* name;
        float x, y;
        std::size_t want;
    } cases[] = {
        {"above the line", 125, 49, 0},
        {"below the line", 105, 71, 3},
        {"left edge", 100, 60, 0},
        {"nearer the next glyph", 117, 60, 2},
        {"nearer the previous glyph", 112, 60, 1},
        {"tie goes to the previous glyph", 115, 60, 1},
        {"past the last glyph", 160, 60, 3},
        {"left half of the last glyph", 122, 60, 2},
        {"right half of the last glyph", 126, 60, 3},
        {"left of the line", 80, 60, 0},
    };
    for (const auto& c : cases) {
        TextInput in;
        in.content = "abc";
        in.last_layout = abc;
        in.last_bounds = at;
        EXPECT_EQ(in.index_for_position(c.x, c.y), c.want) << c.name;
    }

    // A letter and its combining mark share one x: the caret goes before the letter or after
    // the cluster, never between them.
    TextInput cluster;
    cluster.content = "a" + ACUTE; // a, e, U+0301: 4 bytes
    // The mark has its own entry, byte 2 at x 10, though 2 is not a cluster edge. At 11 the
    // nearest x is 10 and the result must be 1; at 16 the line end at 20 is nearer and gives 4.
    cluster.last_layout = text_input::LineLayout{{{0, 0}, {1, 10}, {2, 10}}, 4, 20};
    cluster.last_bounds = at;
    EXPECT_EQ(cluster.index_for_position(111, 60), 1u);
    EXPECT_EQ(cluster.index_for_position(116, 60), 4u);

    // A press that comes after an edit but before the next paint measures the old line; the
    // offset still lands on a character boundary of the new text.
    TextInput stale;
    stale.content = "\xC3\xA9z"; // é, z
    stale.last_layout = text_input::LineLayout{{{0, 0}, {1, 10}, {2, 20}}, 3, 30};
    stale.last_bounds = at;
    // The old line yields index 1, which is inside the two-byte é of the new text. It is moved
    // back to 0; returned as it is, the next edit would cut the character in two.
    EXPECT_EQ(stale.index_for_position(111, 60), 0u);

    TextInput unpainted;
    unpainted.content = "abc";
    // Without a painted line there is nothing to measure, so every position maps to the start.
    EXPECT_EQ(unpainted.index_for_position(150, 60), 0u);

    // A one-byte line with its only glyph left of the pointer: halves of the width decide.
    TextInput one;
    one.content = "x";
    one.last_layout = text_input::LineLayout{{{0, 0}}, 1, 8};
    one.last_bounds = at;
    // The line is 8 wide, so 5 is nearer its end and 3 nearer its start.
    EXPECT_EQ(one.index_for_position(105, 60), 1u);
    EXPECT_EQ(one.index_for_position(103, 60), 0u);

    // Masked: three bytes per painted bullet, mapped back onto the content's characters.
    TextInput secret;
    secret.masked = true;
    secret.content = "a\xC3\xA9z"; // a, é, z: 4 bytes, 3 characters
    secret.last_layout = text_input::LineLayout{{{0, 0}, {3, 10}, {6, 20}}, 9, 30};
    secret.last_bounds = at;
    // 19 is nearest to the bullet at 20, whose byte index is 6. Divided by three bytes per bullet
    // that is two characters, and the first two characters of the content take 1 + 2 = 3 bytes.
    EXPECT_EQ(secret.index_for_position(119, 60), 3u) << "after two characters";
    EXPECT_EQ(secret.index_for_position(160, 60), 4u);
}

// Unlike the single-action tables, each sequence keeps one input over all its steps. This checks
// state carried from one action to the next, above all the direction flag and the history.
TEST(TextInputActions, Sequences) {
    struct Step {
        Action action;
        std::string content;
        ByteRange selection;
        bool reversed = false;
        std::size_t events = 0; // Changed events of this step
    };
    struct Sequence {
        const char* name;
        std::string content;
        ByteRange selection;
        bool reversed;
        bool masked;
        std::vector<Step> steps;
    } sequences[] = {
        {"word left twice from the end", "hello world", {11, 11}, false, false,
         {{Action::WordLeft, "hello world", {6, 6}}, {Action::WordLeft, "hello world", {0, 0}}}},
        {"word right stops before a full stop", "end.start", {0, 0}, false, false,
         {{Action::WordRight, "end.start", {3, 3}}, {Action::WordRight, "end.start", {9, 9}}}},
        {"the head crosses the anchor", "abcdefg", {3, 3}, false, false,
         {{Action::SelectRight, "abcdefg", {3, 4}},
          {Action::SelectRight, "abcdefg", {3, 5}},
          {Action::SelectLeft, "abcdefg", {3, 4}},
          {Action::SelectLeft, "abcdefg", {3, 3}},
          {Action::SelectLeft, "abcdefg", {2, 3}, true}}},
        {"select left at the start", "ab", {0, 0}, false, false, {{Action::SelectLeft, "ab", {0, 0}}}},
        {"collapse a selection whatever its direction", "abcdefg", {2, 5}, true, false,
         {{Action::Left, "abcdefg", {2, 2}, true}, {Action::SelectAll, "abcdefg", {0, 7}},
          {Action::Right, "abcdefg", {7, 7}}}},
        {"masked word motion and deletion go to the ends", "pass word", {4, 4}, false, true,
         {{Action::WordLeft, "pass word", {0, 0}}, {Action::End, "pass word", {9, 9}},
          {Action::Home, "pass word", {0, 0}}, {Action::Right, "pass word", {1, 1}},
          {Action::DeleteWordRight, "p", {1, 1}, false, 1}}},
        {"backspace over a cluster, then undo and redo", "ab" + ACUTE, {5, 5}, false, false,
         {{Action::Backspace, "ab", {2, 2}, true, 1},
          {Action::Undo, "ab" + ACUTE, {2, 5}, false, 1},
          {Action::Redo, "ab", {2, 2}, false, 1},
          {Action::Redo, "ab", {2, 2}}}},
        {"a leftward selection comes back with the caret at its end", "abcd", {1, 3}, true, false,
         {{Action::Backspace, "ad", {1, 1}, true, 1},
          {Action::Undo, "abcd", {1, 3}, false, 1},
          {Action::Redo, "ad", {1, 1}, false, 1}}},
        {"submit and cancel change nothing", "abc", {1, 2}, true, false,
         {{Action::Submit, "abc", {1, 2}, true}, {Action::Cancel, "abc", {1, 2}, true}}},
    };
    for (const auto& seq : sequences) {
        TextInput in;
        in.content = seq.content;
        in.selected_range = seq.selection;
        in.selection_reversed = seq.reversed;
        in.masked = seq.masked;
        FakeClipboard clipboard;
        for (std::size_t i = 0; i < seq.steps.size(); ++i) {
            const Step& st = seq.steps[i];
            in.events.clear();
            in.perform(st.action, clipboard);
            EXPECT_EQ(in.content, st.content) << seq.name << ", step " << i;
            EXPECT_EQ(in.selected_range, st.selection)
                << seq.name << ", step " << i << ": " << in.selected_range.start << ".." << in.selected_range.end;
            EXPECT_EQ(in.selection_reversed, st.reversed) << seq.name << ", step " << i;
            // Only Changed is counted, so Submit and Cancel, which raise events of their own,
            // expect 0 here. The cast is there because std::count returns a signed number while
            // the expected one is unsigned.
            EXPECT_EQ(std::count(in.events.begin(), in.events.end(), CHANGED), static_cast<long>(st.events))
                << seq.name << ", step " << i;
        }
    }

    // Cut of 2..5 of seven letters: the third to fifth go to the clipboard.
    TextInput cut;
    cut.content = "abcdefg";
    cut.selected_range = {2, 5};
    FakeClipboard clipboard;
    cut.perform(Action::Cut, clipboard);
    // The end of the range is exclusive, so bytes 2, 3 and 4 are taken and the byte at 5, "f",
    // stays.
    EXPECT_EQ(clipboard.contents, "cde");
    EXPECT_EQ(cut.content, "abfg");
    EXPECT_EQ(cut.selected_range, (ByteRange{2, 2}));
}
