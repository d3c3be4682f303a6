// Drives a text input with a random mix of actions, typing, compositions and mouse presses and
// checks after every step that the selection and the composition stay ordered, inside the text
// and on character boundaries, and that the undo history stays bounded.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "desktop/text_input/text_input.hpp"

namespace {

class Clip final : public text_input::Clipboard {
public:
    std::optional<std::string> text;
    std::optional<std::string> read_text() override { return text; }
    void write_text(std::string t) override { text = std::move(t); }
};

bool on_boundary(std::string_view s, std::size_t offset) {
    if (offset > s.size()) return false;
    if (offset == s.size()) return true;
    return (static_cast<unsigned char>(s[offset]) & 0xC0) != 0x80;
}

void check(const text_input::TextInput& in) {
    const auto& r = in.selected_range;
    if (r.start > r.end || !on_boundary(in.content, r.start) || !on_boundary(in.content, r.end)) std::abort();
    if (in.marked_range) {
        const auto& m = *in.marked_range;
        if (m.start > m.end || !on_boundary(in.content, m.start) || !on_boundary(in.content, m.end)) std::abort();
    }
    if (in.history.undo.size() > text_input::MAX_UNDO_STEPS + 1) std::abort();
}

// Pieces of text the fuzzer picks from: combining marks, joiners, flags, wide characters.
constexpr std::string_view PIECES[] = {
    "a", "Z", " ", "_", "1", "\n", "\xCC\x81", "\xE2\x80\x8D", "\xF0\x9F\x87\xAB", "\xF0\x9F\x98\x80",
    "\xE6\x97\xA5", "\xC3\xA9", "\xF0\x9F\x8F\xBD", ",", "", "\xE0\xA4\x95", "\xE0\xA5\x8D",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    text_input::TextInput in;
    Clip clip;
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        std::uint8_t op = next();
        std::uint8_t arg = next();
        std::uint8_t arg2 = next();
        std::string_view piece = PIECES[arg % std::size(PIECES)];
        switch (op % 10) {
        case 0: in.perform(static_cast<text_input::Action>(arg % text_input::ACTION_COUNT), clip); break;
        case 1: in.replace_text_in_range(std::nullopt, piece); break;
        case 2: in.replace_text_in_range(text_input::Utf16Range{arg % 16u, arg2 % 16u}, piece); break;
        case 3:
            in.replace_and_mark_text_in_range(std::nullopt, piece,
                                              arg2 & 1 ? std::optional(text_input::Utf16Range{arg2 % 4u, arg % 4u})
                                                       : std::nullopt);
            break;
        case 4: in.unmark_text(); break;
        case 5: {
            // Mouse offsets come from the layout and are always boundaries.
            auto boundary_near = [&](std::size_t n) {
                std::size_t offset = std::min(n, in.content.size());
                while (!on_boundary(in.content, offset)) --offset;
                return offset;
            };
            in.mouse_down(boundary_near(arg), arg2 % 4, arg2 & 4);
            in.mouse_move(boundary_near(arg2));
            in.mouse_up();
            break;
        }
        case 6: in.set_text(std::string(piece)); break;
        case 7: clip.text = std::string(piece) + "\n" + std::string(PIECES[arg2 % std::size(PIECES)]); break;
        case 8: in.masked = !in.masked; break;
        case 9: {
            // A paint of the line as the element stores it: one glyph per character of what is
            // shown (bullets when masked), 7 px each; then the geometry queries at a point. With
            // the top bit of arg2 the last paint is kept, as when an edit comes before the next
            // frame.
            const bool keep = (arg2 & 0x80) && in.last_layout;
            std::string shown = in.masked ? text_input::masked_text(in.content) : in.content;
            text_input::LineLayout line;
            std::size_t pos = 0;
            float x = 0;
            while (pos < shown.size()) {
                line.glyphs.push_back({pos, x});
                base::unicode::decode_at(shown, pos);
                x += 7;
            }
            line.length = shown.size();
            line.width = x;
            if (!keep) {
                in.last_layout = line;
                in.last_bounds = text_input::Bounds{10, 10, 120, 20};
            }
            const float px = static_cast<float>(arg) - 20, py = static_cast<float>(arg2 % 48);
            if (!on_boundary(in.content, in.index_for_position(px, py))) std::abort();
            const std::size_t units = base::unicode::utf16_length(in.content);
            if (auto k = in.character_index_for_point(px, py); k && *k > units) std::abort();
            std::optional<text_input::Utf16Range> adjusted;
            std::string text = in.text_for_range({arg % 8u, arg2 % 8u}, adjusted);
            if (!adjusted || adjusted->start > adjusted->end || adjusted->end > units) std::abort();
            if (in.masked ? !text.empty() : !base::unicode::is_valid_utf8(text)) std::abort();
            if (auto b = in.bounds_for_range({arg2 % 8u, arg % 8u}, {10, 10, 120, 20}); !b || b->width < 0) std::abort();
            break;
        }
        }
        check(in);
        in.events.clear();
    }
    return 0;
}
