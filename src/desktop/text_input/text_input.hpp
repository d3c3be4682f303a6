#pragma once

// The editing model of the single-line text input: its text, selection and composition, the
// 22 editing actions, mouse selection, undo and redo, grapheme and word boundaries, and the
// UTF-16 offsets that input methods speak. Offsets are byte offsets into the UTF-8 content
// and always lie on character boundaries; UTF-16 appears only at the input-method side.
//
// The model draws nothing: the view (text_input_view.hpp) renders it, delivers the events it
// queues and redraws when asked; the line element stores each paint's line and bounds back here
// for hit testing and the input-method geometry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/theme/theme.hpp"
#include "ui/handles.hpp"

namespace text_input {

struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    bool empty() const { return start == end; }
    bool operator==(const ByteRange&) const = default;
};

// Counted in UTF-16 code units from the start of the text; a character above U+FFFF is two.
struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const Utf16Range&) const = default;
};

// What an input sends its owner.
enum class TextInputEvent : std::uint8_t { Changed = 0, Submit = 1, Cancel = 2 };

struct EditSnapshot {
    std::string text;
    ByteRange selected_range; // the direction of the selection is not kept
};

inline constexpr std::size_t MAX_UNDO_STEPS = 100;

struct EditHistory {
    // Where the last white-space-free insertion at a plain cursor ended; an insertion of the
    // same kind starting exactly here joins its undo step.
    std::optional<std::size_t> typing_end;
    std::deque<EditSnapshot> undo; // oldest first, at most MAX_UNDO_STEPS
    std::deque<EditSnapshot> redo; // oldest first

    // Records one edit before it is made: `before` is the state, `range` the bytes about to
    // be replaced and `inserted` the new text.
    void record(EditSnapshot before, ByteRange range, std::string_view inserted);
    // Empties both lists and forgets the typing, overwriting the dropped texts first.
    void clear();
};

// The actions, in the order the view registers their handlers.
enum class Action : std::uint8_t {
    Backspace,
    Delete,
    Left,
    Right,
    WordLeft,
    WordRight,
    SelectWordLeft,
    SelectWordRight,
    DeleteWordLeft,
    DeleteWordRight,
    SelectLeft,
    SelectRight,
    SelectAll,
    Home,
    End,
    Paste,
    Cut,
    Copy,
    Submit,
    Cancel,
    Undo,
    Redo,
};
inline constexpr std::size_t ACTION_COUNT = 22;

// "text_input::Backspace" and so on.
std::string_view action_name(Action a);

inline constexpr std::string_view KEY_CONTEXT = "TextInput";

struct KeyBinding {
    std::string_view keystroke;
    Action action;
};

// Bound in KEY_CONTEXT at start-up; Undo and Redo have no key.
inline constexpr std::array<KeyBinding, 20> KEY_BINDINGS = {{
    {"backspace", Action::Backspace},
    {"delete", Action::Delete},
    {"left", Action::Left},
    {"right", Action::Right},
    {"shift-left", Action::SelectLeft},
    {"shift-right", Action::SelectRight},
    {"ctrl-left", Action::WordLeft},
    {"ctrl-right", Action::WordRight},
    {"ctrl-shift-left", Action::SelectWordLeft},
    {"ctrl-shift-right", Action::SelectWordRight},
    {"ctrl-backspace", Action::DeleteWordLeft},
    {"ctrl-delete", Action::DeleteWordRight},
    {"secondary-a", Action::SelectAll},
    {"secondary-c", Action::Copy},
    {"secondary-x", Action::Cut},
    {"secondary-v", Action::Paste},
    {"home", Action::Home},
    {"end", Action::End},
    {"enter", Action::Submit},
    {"escape", Action::Cancel},
}};

// The system clipboard as the actions use it; an unreadable clipboard reads as none.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> read_text() = 0;
    virtual void write_text(std::string text) = 0;
};

// Grapheme boundaries (extended grapheme clusters): the first cluster start after `offset`
// (the length when none), the last one before it (0 when none).
std::size_t next_boundary(std::string_view text, std::size_t offset);
std::size_t previous_boundary(std::string_view text, std::size_t offset);

// Word characters: Alphabetic, a number (Nd, Nl, No) or "_".
bool is_word_char(char32_t c);

// Word motion over scalar values, ignoring masking: back over gaps then over a word, and
// forward over gaps then over a word.
std::size_t previous_word_start_in(std::string_view text, std::size_t offset);
std::size_t next_word_end_in(std::string_view text, std::size_t offset);

Utf16Range offset_to_utf16(std::string_view text, ByteRange range);
ByteRange offset_from_utf16(std::string_view text, Utf16Range range);

// What the line element keeps of its last paint: the shaped line's glyphs (byte index into
// the painted text, the caret's x before it from the line's left edge, its advance in text
// order, whether it runs right to left and whether it begins a cluster), the painted text's
// length, the line's width and where a caret after the last glyph stands (the width when not
// given); and where the line was painted, in window pixels. The caret places come from the
// shaper's advances in text order, laid out by direction: in right-to-left text the first
// character stands at the right and the end of the text at the left.
struct GlyphPosition {
    std::size_t index = 0;
    float x = 0;
    float advance = 0;
    bool right_to_left = false;
    bool cluster_start = true;
};
struct LineLayout {
    std::vector<GlyphPosition> glyphs;
    std::size_t length = 0;
    float width = 0;
    std::optional<float> end_x;

    // The caret's x before byte index i: that of the first glyph whose index is at least i;
    // end_x when there is none (i at or past the end).
    float x_for_index(std::size_t i) const;
    // The index of the glyph whose box holds x; none outside the line's boxes.
    std::optional<std::size_t> index_at(float x) const;
    float caret_at_end() const { return end_x.value_or(width); }
};
struct Bounds {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

class TextInput {
public:
    TextInput() = default;
    TextInput(const TextInput&) = default;
    TextInput(TextInput&&) = default;
    TextInput& operator=(const TextInput&) = default;
    TextInput& operator=(TextInput&&) = default;
    // A masked input overwrites its text and history when it goes.
    ~TextInput();

    std::string content;
    std::string placeholder;
    ByteRange selected_range;
    bool selection_reversed = false; // the cursor is at `start` when set
    std::optional<ByteRange> marked_range; // an input-method composition in progress
    bool masked = false;    // secret entry: no copy, word motion to the ends
    bool frameless = false; // drawn without a frame of its own
    bool is_selecting = false; // a mouse drag selection is in progress
    EditHistory history;
    std::optional<LineLayout> last_layout; // of the bullets when masked
    std::optional<Bounds> last_bounds;
    ui::FocusHandle focus_handle; // the input has the keyboard focus when this handle has it

    // For the owner and the view: events not yet delivered, and whether a redraw is wanted.
    std::vector<TextInputEvent> events;
    bool redraw_requested = false;

    std::vector<TextInputEvent> take_events();

    std::size_t cursor_offset() const { return selection_reversed ? selected_range.start : selected_range.end; }

    // The two primitive moves.
    void move_to(std::size_t offset);
    void select_to(std::size_t offset);
    void select_all();
    // A double click: the run of word or gap characters at the offset.
    void select_word_at(std::size_t offset);

    std::size_t previous_word_start(std::size_t offset) const;
    std::size_t next_word_end(std::size_t offset) const;

    // Replaces the whole text, cursor at the end, history emptied. The owner empties an input
    // this way too, so a secret typed into a masked input leaves no undo step behind.
    void set_text(std::string text);

    // The edit primitive: replaces the given range (UTF-16), else the composition, else the
    // selection, recording the edit unless a composition is in progress.
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text);
    // An input-method composition update; `selection` counts UTF-16 units inside `text`.
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                        std::optional<Utf16Range> selection);
    void unmark_text() { marked_range.reset(); }
    Utf16Range selected_text_range() const { return offset_to_utf16(content, selected_range); }
    std::optional<Utf16Range> marked_text_range() const;
    // The text of a UTF-16 range (empty for a masked input); `adjusted` is set to the range
    // actually answered, moved out of surrogate pairs and clamped to the text.
    std::string text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted) const;
    // Where a UTF-16 range was painted, within the element bounds `element`; none before the
    // first paint.
    std::optional<Bounds> bounds_for_range(Utf16Range range, Bounds element) const;
    // The UTF-16 offset of the character under a window point; none outside the last painted
    // bounds, at or past the painted line's end, or before the first paint.
    std::optional<std::size_t> character_index_for_point(float x, float y) const;

    // Runs an action; false when it had nothing to do and is passed on to the enclosing key
    // contexts (Copy with nothing to copy, Undo and Redo with an empty list).
    bool perform(Action a, Clipboard& clipboard);

    void backspace();
    void delete_forward();
    void left();
    void right();
    void word_left();
    void word_right();
    void select_word_left();
    void select_word_right();
    void delete_word_left();
    void delete_word_right();
    void select_left();
    void select_right();
    void home();
    void end();
    void paste(Clipboard& clipboard);
    void cut(Clipboard& clipboard);
    bool copy(Clipboard& clipboard);
    void submit();
    void cancel();
    bool undo();
    bool redo();

    // The byte offset of `content` under a window point, from the last paint.
    std::size_t index_for_position(float x, float y) const;

    // Mouse selection, given the offset under the pointer.
    void mouse_down(std::size_t offset, int click_count, bool shift);
    void mouse_move(std::size_t offset);
    void mouse_up() { is_selecting = false; }

private:
    std::size_t offset_from_display(std::size_t display) const;
    void splice(ByteRange range, std::string_view text);
    void delete_toward(std::size_t target);
    void restore(EditSnapshot snapshot);
    ByteRange edit_range(std::optional<Utf16Range> range) const;
};

// The byte offset in the painted text that matches a byte offset of `content`: the same for an
// ordinary input; three bytes per character before it for a masked one, whose line holds one
// U+2022 per character.
std::size_t display_offset(const TextInput& input, std::size_t offset);

// What a masked input paints: one bullet per character.
std::string masked_text(std::string_view content);

} // namespace text_input
