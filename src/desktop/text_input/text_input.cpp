/*
 * Edits a one-line UTF-8 text with a caret, a selection and an input-method composition, and keeps
 * undo and redo steps for it. Key actions come in through perform; those that change the text end
 * in replace_text_in_range, which picks the range, records a snapshot, splices the bytes and
 * queues a Changed event, in that order. Undo and redo put back whole snapshots through restore
 * instead. Pointer and input-method geometry queries read the line and bounds stored by an earlier
 * paint. Offsets from input methods are turned from UTF-16 into bytes on entry and back on return.
 */
#include "desktop/text_input/text_input.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/unicode.hpp"

namespace text_input {

namespace {

// Indexed by the value of Action, so the order here must follow the enumeration exactly. A missing
// entry would still compile and leave an empty name at the end.
constexpr std::string_view ACTION_NAMES[ACTION_COUNT] = {
    "text_input::Backspace",       "text_input::Delete",          "text_input::Left",
    "text_input::Right",           "text_input::WordLeft",        "text_input::WordRight",
    "text_input::SelectWordLeft",  "text_input::SelectWordRight", "text_input::DeleteWordLeft",
    "text_input::DeleteWordRight", "text_input::SelectLeft",      "text_input::SelectRight",
    "text_input::SelectAll",       "text_input::Home",            "text_input::End",
    "text_input::Paste",           "text_input::Cut",             "text_input::Copy",
    "text_input::Submit",          "text_input::Cancel",          "text_input::Undo",
    "text_input::Redo",
};

std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// An offset that falls inside a surrogate pair comes out after the whole character: for a text of
// one four-byte emoji, 1 unit gives byte 4. Offsets past the end give the text's length.
std::size_t byte_from_utf16(std::string_view text, std::size_t units) {
    std::size_t pos = 0;
    std::size_t counted = 0;
    while (pos < text.size() && counted < units) counted += utf16_units(base::unicode::decode_at(text, pos));
    return pos;
}

// Walks from the start, so the cost grows with the offset. For "é" followed by "x", byte 2 gives 1
// unit; an offset inside a character counts that character in full.
std::size_t utf16_from_byte(std::string_view text, std::size_t offset) {
    std::size_t pos = 0;
    std::size_t counted = 0;
    while (pos < text.size() && pos < offset) counted += utf16_units(base::unicode::decode_at(text, pos));
    return counted;
}

bool contains_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (base::unicode::is_white_space(base::unicode::decode_at(text, pos))) return true;
    }
    return false;
}

// Overwrites a string's bytes before it is dropped, so that a secret does not stay readable
// in freed memory.
void wipe(std::string& s) {
    if (!s.empty()) {
        // Writing through a volatile pointer keeps the compiler from dropping the stores as
        // useless just before the memory is released.
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
    s.clear();
}

} // namespace

// A value outside the enumeration gives an empty view instead of reading past the table.
std::string_view action_name(Action a) {
    auto i = static_cast<std::size_t>(a);
    return i < ACTION_COUNT ? ACTION_NAMES[i] : std::string_view{};
}

// ---- Boundaries -------------------------------------------------------------------------

// Both look only at the text near the caret: a key in a pasted megabyte costs what one in a
// word does.
std::size_t next_boundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    // Steps back to the start of the cluster first, so an offset inside one still ends up at that
    // cluster's end. With "e", a two-byte combining accent and "x", both offset 0 and offset 1
    // give 3.
    const std::size_t from = base::unicode::grapheme_boundary_at_or_before(text, offset);
    return from + base::unicode::grapheme_prefix_end(text.substr(from), 1);
}

std::size_t previous_boundary(std::string_view text, std::size_t offset) {
    if (offset == 0 || text.empty()) return 0;
    offset = std::min(offset, text.size()); // the end of the text starts no cluster
    // The byte before the offset belongs to the preceding cluster, whose start is the answer. With
    // "e", a two-byte accent and "x", offset 4 gives 3 and offset 3 gives 0.
    return base::unicode::grapheme_boundary_at_or_before(text, offset - 1);
}

bool is_word_char(char32_t c) {
    if (c == U'_') return true;
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    // Decimal digits are not Alphabetic in Unicode, so the number categories need a test of their
    // own.
    switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
    }
}

// The decoder moves the offset it is given, so each step works on a copy and pos takes it over
// only once the character is accepted. In "foo  bar" offset 5 goes back over the two spaces to 3,
// then over the word to 0. With no word before the offset the result is 0.
std::size_t previous_word_start_in(std::string_view text, std::size_t offset) {
    std::size_t pos = std::min(offset, text.size());
    while (pos > 0) {
        std::size_t before = pos;
        if (is_word_char(base::unicode::decode_before(text, before))) break;
        pos = before;
    }
    while (pos > 0) {
        std::size_t before = pos;
        if (!is_word_char(base::unicode::decode_before(text, before))) break;
        pos = before;
    }
    return pos;
}

// The mirror of previous_word_start_in: in "foo  bar" offset 3 passes the spaces to 5 and then the
// word to 8. Trailing gaps with no word after them lead to the end of the text.
std::size_t next_word_end_in(std::string_view text, std::size_t offset) {
    std::size_t pos = std::min(offset, text.size());
    while (pos < text.size()) {
        std::size_t after = pos;
        if (is_word_char(base::unicode::decode_at(text, after))) break;
        pos = after;
    }
    while (pos < text.size()) {
        std::size_t after = pos;
        if (!is_word_char(base::unicode::decode_at(text, after))) break;
        pos = after;
    }
    return pos;
}

Utf16Range offset_to_utf16(std::string_view text, ByteRange range) {
    return {utf16_from_byte(text, range.start), utf16_from_byte(text, range.end)};
}

ByteRange offset_from_utf16(std::string_view text, Utf16Range range) {
    return {byte_from_utf16(text, range.start), byte_from_utf16(text, range.end)};
}

// ---- History ----------------------------------------------------------------------------

void EditHistory::record(EditSnapshot before, ByteRange range, std::string_view inserted) {
    if (range.empty() && inserted.empty()) return;
    // Only an insertion that replaces nothing and holds no white space counts as typing. Typing
    // "a" at 0 stores a snapshot and sets typing_end to 1; "b" at 1 then starts exactly there,
    // stores nothing and moves typing_end to 2, so one undo removes both. A space, a deletion or a
    // caret moved elsewhere begins a new step.
    const bool typing = range.empty() && !contains_white_space(inserted);
    if (!(typing && typing_end == range.start)) {
        undo.push_back(std::move(before));
        // At the limit the oldest step goes, its text overwritten first because it may be a
        // secret.
        if (undo.size() > MAX_UNDO_STEPS) {
            wipe(undo.front().text);
            undo.pop_front();
        }
    }
    typing_end = typing ? std::optional<std::size_t>(range.start + inserted.size()) : std::nullopt;
    // A new edit makes the undone states unreachable, also when it joins an existing step and adds
    // no snapshot.
    for (auto& s : redo) wipe(s.text);
    redo.clear();
}

void EditHistory::clear() {
    for (auto& s : undo) wipe(s.text);
    for (auto& s : redo) wipe(s.text);
    undo.clear();
    redo.clear();
    typing_end.reset();
}

// ---- The input --------------------------------------------------------------------------

std::vector<TextInputEvent> TextInput::take_events() { return std::exchange(events, {}); }

// Leaves selection_reversed alone: with an empty range both ends are the cursor, and select_to
// works from either value of the flag.
void TextInput::move_to(std::size_t offset) {
    selected_range = {offset, offset};
    redraw_requested = true;
}

// Moves the cursor end and keeps the other end fixed. When the cursor crosses the fixed end, the
// ends are swapped and the direction flips, so start never exceeds end. From {2, 5} with the
// cursor at 5, going to 1 gives {1, 2} with the cursor at 1.
void TextInput::select_to(std::size_t offset) {
    if (selection_reversed) {
        selected_range.start = offset;
    } else {
        selected_range.end = offset;
    }
    if (selected_range.end < selected_range.start) {
        std::swap(selected_range.start, selected_range.end);
        selection_reversed = !selection_reversed;
    }
    redraw_requested = true;
}

void TextInput::select_all() {
    selection_reversed = false; // also for an empty text, where the two moves flip nothing
    move_to(0);
    select_to(content.size());
}

void TextInput::select_word_at(std::size_t offset) {
    // The extent of a run would show where the words of a secret lie, so the whole text is taken.
    if (masked) {
        select_all();
        return;
    }
    if (content.empty()) {
        selection_reversed = false;
        move_to(0);
        return;
    }
    offset = std::min(offset, content.size());
    std::size_t probe = offset;
    // At the end of the text there is no character to the right, so the one on the left decides
    // the kind of run. In "foo bar" offset 7 selects {4, 7}, while offset 3 lands on the space and
    // selects {3, 4}.
    char32_t at = offset == content.size() ? base::unicode::decode_before(content, probe) : base::unicode::decode_at(content, probe);
    const bool word = is_word_char(at);

    std::size_t start = offset;
    while (start > 0) {
        std::size_t before = start;
        if (is_word_char(base::unicode::decode_before(content, before)) != word) break;
        start = before;
    }
    std::size_t end = offset;
    while (end < content.size()) {
        std::size_t after = end;
        if (is_word_char(base::unicode::decode_at(content, after)) != word) break;
        end = after;
    }
    selection_reversed = false;
    move_to(start);
    select_to(end);
}

// For a masked input the answer is the start of the text, which also makes word deletion remove
// everything before the cursor.
std::size_t TextInput::previous_word_start(std::size_t offset) const {
    return masked ? 0 : previous_word_start_in(content, offset);
}

std::size_t TextInput::next_word_end(std::size_t offset) const {
    return masked ? content.size() : next_word_end_in(content, offset);
}

// Queues Changed even when the new text equals the old one, so an owner that calls this while
// handling Changed must guard against a loop.
void TextInput::set_text(std::string text) {
    if (masked) wipe(content);
    content = std::move(text);
    selected_range = {content.size(), content.size()};
    marked_range.reset();
    history.clear();
    events.push_back(TextInputEvent::Changed);
    redraw_requested = true;
}

TextInput::~TextInput() {
    if (masked) {
        wipe(content);
        history.clear();
    }
}

// Expects a range that is ordered and inside the content, as edit_range returns it. Selection,
// composition and history are left to the caller.
void TextInput::splice(ByteRange r, std::string_view text) {
    if (!masked) {
        content.replace(r.start, r.end - r.start, text);
        return;
    }
    // A secret is built in a buffer of its own and the old one overwritten, so that growing
    // the text leaves no readable copy behind in freed memory.
    std::string next;
    // Reserving the exact final size up front keeps the appends from reallocating, which would
    // free a partial copy of the secret without overwriting it.
    next.reserve(content.size() - (r.end - r.start) + text.size());
    next.append(content, 0, r.start).append(text).append(content, r.end, std::string::npos);
    wipe(content);
    content.swap(next);
}

// An explicit range wins over the composition, and the composition over the selection. This lets
// callers pass no range both to replace a selection and to commit or update a composition.
ByteRange TextInput::edit_range(std::optional<Utf16Range> range) const {
    ByteRange r = selected_range;
    if (range) {
        r = offset_from_utf16(content, *range);
    } else if (marked_range) {
        r = *marked_range;
    }
    // Whatever the platform hands over, the range must be ordered and inside the text.
    if (r.end < r.start) std::swap(r.start, r.end);
    // The end is clamped first, since the start is then clamped against it.
    r.end = std::min(r.end, content.size());
    r.start = std::min(r.start, r.end);
    return r;
}

void TextInput::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) {
    const ByteRange r = edit_range(range);
    // Must run before the splice, because the snapshot copies the text as it still stands. While a
    // composition is marked nothing is recorded: its first update already stored the state before
    // it, so one undo step covers the updates and the commit.
    if (!marked_range) history.record({content, selected_range}, r, text);
    splice(r, text);
    const std::size_t caret = r.start + text.size();
    selected_range = {caret, caret};
    marked_range.reset();
    events.push_back(TextInputEvent::Changed);
    redraw_requested = true;
}

void TextInput::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                               std::optional<Utf16Range> selection) {
    const ByteRange r = edit_range(range);
    if (!marked_range) history.record({content, selected_range}, r, text);
    splice(r, text);
    // An empty update ends the composition, so the next edit is recorded again.
    if (text.empty()) {
        marked_range.reset();
    } else {
        marked_range = ByteRange{r.start, r.start + text.size()};
    }
    if (selection) {
        // The selection counts from the start of the new text, so it is converted against that
        // text and then shifted by r.start. With "né" placed at byte 4, units {1, 2} become bytes
        // {1, 3} and the selection {5, 7}, inside the marked {4, 7}.
        ByteRange inside = offset_from_utf16(text, *selection);
        selected_range = {r.start + std::min(inside.start, inside.end), r.start + std::max(inside.start, inside.end)};
    } else {
        selected_range = {r.start + text.size(), r.start + text.size()};
    }
    events.push_back(TextInputEvent::Changed);
    redraw_requested = true;
}

std::optional<Utf16Range> TextInput::marked_text_range() const {
    if (!marked_range) return std::nullopt;
    return offset_to_utf16(content, *marked_range);
}

// ---- Actions ----------------------------------------------------------------------------

void TextInput::delete_toward(std::size_t target) {
    if (!selected_range.empty()) {
        replace_text_in_range(std::nullopt, "");
        return;
    }
    // At either end of the text there is nothing to remove; returning here avoids a Changed event
    // without a change.
    if (target == cursor_offset()) return;
    select_to(target);
    replace_text_in_range(std::nullopt, "");
}

void TextInput::backspace() {
    // With a selection the target does not matter, so the cursor is passed and no boundary is
    // looked up.
    delete_toward(selected_range.empty() ? previous_boundary(content, cursor_offset()) : cursor_offset());
}

void TextInput::delete_forward() {
    delete_toward(selected_range.empty() ? next_boundary(content, cursor_offset()) : cursor_offset());
}

void TextInput::delete_word_left() {
    delete_toward(selected_range.empty() ? previous_word_start(cursor_offset()) : cursor_offset());
}

void TextInput::delete_word_right() {
    delete_toward(selected_range.empty() ? next_word_end(cursor_offset()) : cursor_offset());
}

void TextInput::left() {
    // A selection collapses to its left edge without moving a further character; right does the
    // same with the right edge.
    move_to(selected_range.empty() ? previous_boundary(content, cursor_offset()) : selected_range.start);
}

void TextInput::right() {
    move_to(selected_range.empty() ? next_boundary(content, cursor_offset()) : selected_range.end);
}

// Plain word motion starts from the selection's outer edge in the direction of travel, whereas the
// selecting variants below start from the cursor, which may be either end.
void TextInput::word_left() { move_to(previous_word_start(selected_range.start)); }
void TextInput::word_right() { move_to(next_word_end(selected_range.end)); }
void TextInput::select_word_left() { select_to(previous_word_start(cursor_offset())); }
void TextInput::select_word_right() { select_to(next_word_end(cursor_offset())); }
void TextInput::select_left() { select_to(previous_boundary(content, cursor_offset())); }
void TextInput::select_right() { select_to(next_boundary(content, cursor_offset())); }
void TextInput::home() { move_to(0); }
void TextInput::end() { move_to(content.size()); }

void TextInput::paste(Clipboard& clipboard) {
    std::optional<std::string> text = clipboard.read_text();
    if (!text) return;
    // Line feeds become spaces one for one, since the input holds a single line.
    std::replace(text->begin(), text->end(), '\n', ' ');
    replace_text_in_range(std::nullopt, *text);
}

void TextInput::cut(Clipboard& clipboard) {
    // A masked input gives nothing to the clipboard and also keeps its text. The clipboard is
    // written before the deletion, while the selected bytes still exist.
    if (masked || selected_range.empty()) return;
    clipboard.write_text(content.substr(selected_range.start, selected_range.end - selected_range.start));
    replace_text_in_range(std::nullopt, "");
}

bool TextInput::copy(Clipboard& clipboard) {
    if (masked || selected_range.empty()) return false;
    clipboard.write_text(content.substr(selected_range.start, selected_range.end - selected_range.start));
    return true;
}

// Submit and cancel only queue an event; the text stays, and clearing it is up to the owner.
void TextInput::submit() { events.push_back(TextInputEvent::Submit); }
void TextInput::cancel() { events.push_back(TextInputEvent::Cancel); }

void TextInput::restore(EditSnapshot snapshot) {
    if (masked) wipe(content);
    content = std::move(snapshot.text);
    selected_range = snapshot.selected_range;
    // Snapshots do not hold a direction, so the cursor goes to the end of the restored selection.
    selection_reversed = false;
    marked_range.reset();
    // Without this, typing after an undo could start where the earlier typing ended and join a
    // step it does not belong to.
    history.typing_end.reset();
    events.push_back(TextInputEvent::Changed);
    redraw_requested = true;
}

bool TextInput::undo() {
    if (history.undo.empty()) return false;
    // The current state is saved before restore overwrites it. Each undo or redo moves one step
    // between the lists, and record empties redo, so the two together stay within MAX_UNDO_STEPS.
    // With "ab" typed in one go, undo puts "ab" on the redo list and restores the empty text; redo
    // does the reverse.
    history.redo.push_back({content, selected_range});
    EditSnapshot snapshot = std::move(history.undo.back());
    history.undo.pop_back();
    restore(std::move(snapshot));
    return true;
}

bool TextInput::redo() {
    if (history.redo.empty()) return false;
    history.undo.push_back({content, selected_range});
    EditSnapshot snapshot = std::move(history.redo.back());
    history.redo.pop_back();
    restore(std::move(snapshot));
    return true;
}

// Most actions count as handled even when they change nothing, such as Cut without a selection or
// Backspace at the start, so their keys do not reach the enclosing contexts.
bool TextInput::perform(Action a, Clipboard& clipboard) {
    switch (a) {
    case Action::Backspace: backspace(); return true;
    case Action::Delete: delete_forward(); return true;
    case Action::Left: left(); return true;
    case Action::Right: right(); return true;
    case Action::WordLeft: word_left(); return true;
    case Action::WordRight: word_right(); return true;
    case Action::SelectWordLeft: select_word_left(); return true;
    case Action::SelectWordRight: select_word_right(); return true;
    case Action::DeleteWordLeft: delete_word_left(); return true;
    case Action::DeleteWordRight: delete_word_right(); return true;
    case Action::SelectLeft: select_left(); return true;
    case Action::SelectRight: select_right(); return true;
    case Action::SelectAll: select_all(); return true;
    case Action::Home: home(); return true;
    case Action::End: end(); return true;
    case Action::Paste: paste(clipboard); return true;
    case Action::Cut: cut(clipboard); return true;
    case Action::Copy: return copy(clipboard);
    case Action::Submit: submit(); return true;
    case Action::Cancel: cancel(); return true;
    case Action::Undo: return undo();
    case Action::Redo: return redo();
    }
    return false;
}

// ---- Geometry of the last paint --------------------------------------------------------

float LineLayout::x_for_index(std::size_t i) const {
    for (const auto& g : glyphs) {
        if (g.index >= i) return g.x;
    }
    return caret_at_end();
}

std::optional<std::size_t> LineLayout::index_at(float x) const {
    if (x < 0 || x >= width) return std::nullopt;
    for (const auto& g : glyphs) {
        // A right-to-left glyph's x is its right edge, where the caret before it stands: with x 30
        // and advance 10 its box runs from 20 to 30.
        const float left = g.right_to_left ? g.x - g.advance : g.x;
        if (g.advance > 0 && x >= left && x < left + g.advance) return g.index;
    }
    // Glyphs without advances (a line recorded by hand): the last one starting at or before x.
    for (auto it = glyphs.rbegin(); it != glyphs.rend(); ++it) {
        if (it->x <= x) return it->index;
    }
    return std::size_t{0};
}

std::size_t display_offset(const TextInput& input, std::size_t offset) {
    if (!input.masked) return offset;
    offset = std::min(offset, input.content.size());
    // Each character is painted as a bullet of three UTF-8 bytes. In "éa", offset 2 has one
    // character before it and gives 3; offset_from_display turns 3 back into 2.
    return 3 * base::unicode::count_scalars(std::string_view(input.content).substr(0, offset));
}

std::string masked_text(std::string_view content) {
    std::string out;
    const std::size_t n = base::unicode::count_scalars(content);
    out.reserve(3 * n);
    for (std::size_t i = 0; i < n; ++i) out += "\xE2\x80\xA2";
    return out;
}

// Back from a byte offset of the painted line to one of `content`: for a masked input the
// end of the first index / 3 characters.
std::size_t TextInput::offset_from_display(std::size_t display) const {
    if (!masked) {
        // The line may be older than the text (an edit between a paint and a press): stay on
        // a character boundary of the text as it is now.
        std::size_t offset = std::min(display, content.size());
        while (offset > 0 && offset < content.size() && (static_cast<unsigned char>(content[offset]) & 0xC0) == 0x80)
            --offset;
        return offset;
    }
    std::size_t characters = display / 3;
    std::size_t pos = 0;
    // Stops at the end of the content, because the painted bullets may outnumber the characters of
    // a text shortened since.
    while (characters > 0 && pos < content.size()) {
        base::unicode::decode_at(content, pos);
        --characters;
    }
    return pos;
}

std::size_t TextInput::index_for_position(float x, float y) const {
    // Before the first paint, or with no text, the start is the only answer. A point above the
    // line gives the start and one below it the end.
    if (content.empty() || !last_layout || !last_bounds) return 0;
    if (y < last_bounds->y) return 0;
    if (y >= last_bounds->y + last_bounds->height) return content.size();
    const float local = x - last_bounds->x;
    const LineLayout& line = *last_layout;

    // The nearest caret place: before each cluster, and the line's end. In right-to-left text
    // these run from the right edge leftwards, so every place is weighed, not only the ones to
    // the left of the pointer. The characters of a cluster after its first are no place for a
    // caret, nor is a glyph that shares the x of the one before it (a mark drawn on its
    // letter). A tie goes to the earlier place.
    std::size_t best = line.length;
    float best_distance = std::abs(line.caret_at_end() - local);
    std::optional<float> previous_x;
    for (const auto& g : line.glyphs) {
        const bool shares_place = previous_x && g.x == *previous_x;
        previous_x = g.x;
        if (!g.cluster_start || shares_place) continue;
        const float d = std::abs(g.x - local);
        // The search begins with the line's end as best. With two glyphs at x 0 and 10 and the end
        // at 20, a pointer at 14 is 4 from the second glyph and 6 from the end, so the second
        // wins; at 15 both are 5 away and the smaller index wins.
        if (d < best_distance || (d == best_distance && g.index < best)) {
            best = g.index;
            best_distance = d;
        }
    }
    return offset_from_display(std::min(best, line.length));
}

std::string TextInput::text_for_range(Utf16Range range, std::optional<Utf16Range>& adjusted) const {
    ByteRange r = offset_from_utf16(content, range);
    if (r.end < r.start) std::swap(r.start, r.end); // the platform passes ordered ranges; be safe
    // Converted back from the byte range, so it shows any rounding and clamping. It is set for a
    // masked input too, though its text is withheld.
    adjusted = offset_to_utf16(content, r);
    if (masked) return {};
    return content.substr(r.start, r.end - r.start);
}

std::optional<Bounds> TextInput::bounds_for_range(Utf16Range range, Bounds element) const {
    if (!last_layout) return std::nullopt;
    const ByteRange r = offset_from_utf16(content, range);
    // The layout describes the painted text, which is bullets for a masked input, so content
    // offsets go through display_offset first. An empty range gives a box of zero width at the
    // caret's place.
    float x0 = last_layout->x_for_index(display_offset(*this, r.start));
    float x1 = last_layout->x_for_index(display_offset(*this, r.end));
    // In right-to-left text the range's start stands right of its end.
    if (x1 < x0) std::swap(x0, x1);
    return Bounds{element.x + x0, element.y, x1 - x0, element.height};
}

std::optional<std::size_t> TextInput::character_index_for_point(float x, float y) const {
    if (!last_bounds) return std::nullopt;
    const Bounds& b = *last_bounds;
    // The right and bottom edges are outside. Unlike index_for_position, which picks the nearest
    // caret place, this gives no answer for a point beside the text.
    if (x < b.x || x >= b.x + b.width || y < b.y || y >= b.y + b.height) return std::nullopt;
    if (!last_layout) return std::nullopt;
    const std::optional<std::size_t> index = last_layout->index_at(x - b.x);
    if (!index) return std::nullopt;
    return utf16_from_byte(content, offset_from_display(*index));
}

void TextInput::mouse_down(std::size_t offset, int click_count, bool shift) {
    if (click_count <= 1) {
        // Only a single press starts a drag; a double or triple click selects its run or the whole
        // text without one. With shift the fixed end of the selection stays where it was.
        is_selecting = true;
        if (shift) {
            select_to(offset);
        } else {
            move_to(offset);
        }
    } else if (click_count == 2) {
        select_word_at(offset);
    } else {
        select_all();
    }
}

void TextInput::mouse_move(std::size_t offset) {
    if (is_selecting) select_to(offset);
}

} // namespace text_input
