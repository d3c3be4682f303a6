/*
 * Turns element ids and points into input events, feeds them to a window that needs no screen, and
 * reads the result back from the element tree. Lookups go through get, which throws when the last
 * frame has no such id, so a root must be set and drawn first. The helpers that send input end in
 * settle, which runs ready tasks and draws until the window asks for no more frames, so the next
 * lookup sees their effect. Text is measured by fixed character widths unless another shaper is
 * passed in, which keeps layouts predictable.
 */
#include "ui/testing/harness.hpp"

#include "base/unicode.hpp"
#include "ui/assets.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ui::testing {

// At size 16 an "a" is 8 wide and a CJK character 16; the ellipsis (U+2026) lies below the limit,
// so it takes 8.
float FakeShaper::char_width(char32_t c, float size) { return (c >= 0x2E80 ? 1.0f : 0.5f) * size; }

namespace {

// Joiners, variation selectors and the invisible formatting characters (marks, embeddings,
// isolates): a real shaper gives them no width, so here they join the character before them.
bool joins_previous(char32_t c) {
    return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

} // namespace

std::shared_ptr<const ShapedLine> FakeShaper::shape_line(std::string_view text, std::span<const TextRun> runs,
                                                        TextDirection direction) {
    auto line = std::make_shared<ShapedLine>();
    line->text.assign(text);
    line->runs.assign(runs.begin(), runs.end());
    float size = runs.empty() ? 16.f : runs.front().font.size;
    line->font_size = size;
    // Run lengths count bytes, so run_end is a byte position. Text past the last run keeps that
    // run's font.
    std::size_t pos = 0, run = 0, run_end = runs.empty() ? text.size() : runs[0].len;
    float x = 0, max_size = size;
    while (pos < text.size()) {
        while (run + 1 < runs.size() && pos >= run_end) run_end += runs[++run].len;
        float sz = runs.empty() ? size : runs[run].font.size;
        max_size = std::max(max_size, sz);
        std::size_t at = pos;
        char32_t c = base::unicode::decode_at(text, pos);
        // The skipped character gets neither glyph nor offset, so the byte indices of the glyphs
        // may have gaps. At the start of a line there is nothing to join, and it becomes a glyph
        // of zero width.
        if (joins_previous(c) && !line->glyphs.empty()) continue;
        line->glyphs.push_back({x, at});
        line->offsets.push_back(x);
        x += joins_previous(c) ? 0 : char_width(c, sz);
    }
    // The closing offset makes offsets one longer than glyphs, which advance_between needs: "ab"
    // at size 16 gives 0, 8, 16.
    line->offsets.push_back(x);
    line->width = x;
    line->ascent = 0.8f * max_size;
    line->descent = 0.2f * max_size;
    // Comes last because it reads the text, glyphs and offsets to set the visual x positions,
    // cluster starts and end_x.
    place_glyphs(*line, direction);
    return line;
}

Harness::Harness(Size viewport, std::shared_ptr<TextShaper> shaper)
    : platform_(std::make_shared<FakePlatform>()), images_(std::make_shared<FakeImageLoader>()) {
    if (!shaper) shaper = std::make_shared<FakeShaper>();
    app_ = std::make_unique<App>(platform_, std::move(shaper), clock_);
    app_->set_image_loader(images_);
    app_->set_asset_source(std::make_shared<assets::EmbeddedAssets>());
    window_ = std::make_unique<Window>(*app_, viewport);
}

Harness::~Harness() {
    // The window was built on the app, so it goes first.
    window_.reset();
    app_.reset();
}

void Harness::set_root(Window::RenderFn render) {
    window_->set_root(std::move(render));
    settle();
}

bool Harness::settle() {
    bool drew = false;
    // A draw can ready more tasks or ask for another frame, hence the rounds. The limit ends the
    // loop for a view that requests a redraw each time it is drawn.
    for (int round = 0; round < 16; ++round) {
        app_->executor().run_ready();
        if (!window_->needs_frame()) break;
        window_->draw();
        drew = true;
    }
    return drew;
}

void Harness::draw() { window_->draw(); }

void Harness::advance(std::chrono::milliseconds ms) {
    // The clock moves in one jump, so a task run by settle reads the end time and not the moment
    // it fell due.
    clock_.advance_ms(ms.count());
    settle();
}

const Node& Harness::get(std::string_view id) const {
    Node* n = find(id);
    // Test code only: the test framework reports the exception as a failure of the test.
    if (!n) throw std::runtime_error("no element with id \"" + std::string(id) + "\" in the last frame");
    return *n;
}

namespace {
void collect_text(const Node& n, std::string& out) {
    // A hidden element hides its whole subtree.
    if (n.style.hidden) return;
    if (n.kind == NodeKind::Text) {
        if (!out.empty()) out += '\n';
        // A laid-out node gives its lines as displayed, so a wrap shows up as "\n" and a cut line
        // ends in its ellipsis.
        if (n.block) {
            for (std::size_t i = 0; i < n.block->lines.size(); ++i) {
                if (i) out += '\n';
                out += n.block->lines[i].line->text;
            }
        } else {
            out += n.text;
        }
    }
    for (const auto& c : n.children) collect_text(*c, out);
}
// Parents come before their children, and the starting element is left out. Hidden elements are
// listed too, unlike in collect_text.
void collect_ids(const Node& n, std::vector<std::string>& out) {
    for (const auto& c : n.children) {
        if (!c->id.empty()) out.push_back(c->id);
        collect_ids(*c, out);
    }
}
} // namespace

std::string Harness::text(std::string_view id) const {
    std::string out;
    collect_text(get(id), out);
    return out;
}

Rgba Harness::text_color(std::string_view id) const {
    const Node& n = get(id);
    return n.text_style ? n.text_style->color : Rgba{};
}

std::vector<std::string> Harness::child_ids(std::string_view id) const {
    std::vector<std::string> out;
    collect_ids(get(id), out);
    return out;
}

void Harness::press_at(Point p, MouseButton b, Modifiers m, int click_count) {
    // The move puts the pointer at the point before the button goes down, with no settle between
    // the two.
    window_->dispatch_mouse_move({p, std::nullopt, m});
    window_->dispatch_mouse_down({b, p, m, click_count});
    settle();
}

void Harness::release_at(Point p, MouseButton b, Modifiers m) {
    window_->dispatch_mouse_up({b, p, m, 1});
    settle();
}

void Harness::move_to(Point p) {
    window_->dispatch_mouse_move({p, std::nullopt, {}});
    settle();
}

void Harness::press(std::string_view id, MouseButton b, Modifiers m) { press_at(bounds(id).center(), b, m); }
void Harness::release(std::string_view id, MouseButton b, Modifiers m) { release_at(bounds(id).center(), b, m); }

void Harness::click(std::string_view id, Modifiers m) {
    // The centre is taken once: the press may redraw and move or remove the element, and the
    // release must still land on the same point.
    Point p = bounds(id).center();
    press_at(p, MouseButton::Left, m);
    release_at(p, MouseButton::Left, m);
}

void Harness::double_click(std::string_view id) {
    // Each click looks the element up again, so this throws if the first one removes it. Both
    // presses carry a click count of 0.
    click(id);
    click(id);
}

void Harness::right_click(std::string_view id) {
    Point p = bounds(id).center();
    press_at(p, MouseButton::Right);
    release_at(p, MouseButton::Right);
}

void Harness::hover(std::string_view id) { move_to(bounds(id).center()); }

void Harness::wheel(std::string_view id, float dy) {
    window_->dispatch_scroll_wheel({bounds(id).center(), {0, dy}, {}});
    settle();
}

bool Harness::key(std::string_view keystroke) {
    auto k = Keystroke::parse(keystroke);
    std::optional<std::string> typed;
    // With control, alt or platform held, no text is typed. A keystroke that fails to parse also
    // passes through here and is reported by the overload called below.
    if (k && !k->modifiers.control && !k->modifiers.alt && !k->modifiers.platform) {
        if (k->key.size() == 1) {
            char c = k->key[0];
            // Shift as on a US layout.
            static constexpr std::string_view plain = "1234567890-=[]\\;',./`", shifted = "!@#$%^&*()_+{}|:\"<>?~";
            if (k->modifiers.shift && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            else if (k->modifiers.shift && plain.find(c) != std::string_view::npos) c = shifted[plain.find(c)];
            typed = std::string(1, c);
        } else if (k->key == "space") {
            typed = " ";
        }
    }
    return key(keystroke, typed);
}

bool Harness::key(std::string_view keystroke, std::optional<std::string> typed) {
    auto k = Keystroke::parse(keystroke);
    if (!k) {
        std::fprintf(stderr, "harness: bad keystroke \"%.*s\"\n", static_cast<int>(keystroke.size()), keystroke.data());
        std::abort();
    }
    // Replaces whatever the parse set, also with nothing when typed is empty.
    k->key_char = std::move(typed);
    bool consumed = window_->dispatch_key_down({*k, false});
    settle();
    return consumed;
}

void Harness::type(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t at = pos;
        // Called only to move pos past one code point, so a letter followed by a combining mark
        // makes two key presses.
        base::unicode::decode_at(text, pos);
        std::string ch(text.substr(at, pos - at));
        Keystroke k;
        k.key = ch;
        // "A" is sent as key "a" with shift and the text "A". Other shifted characters, such as
        // "!", go out as their own key without shift.
        if (ch.size() == 1 && ch[0] >= 'A' && ch[0] <= 'Z') {
            k.modifiers.shift = true;
            k.key = std::string(1, static_cast<char>(ch[0] - 'A' + 'a'));
        } else if (ch == " ") {
            k.key = "space";
        }
        k.key_char = ch;
        window_->dispatch_key_down({k, false});
        // Settling after each key lets the next one meet the view as the previous one left it.
        settle();
    }
}

} // namespace ui::testing
