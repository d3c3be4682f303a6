/*
 * Drives keystrokes, actions, focus and mouse releases through the test harness and checks who
 * hears them and in what order. A key is first offered to the bindings whose context holds the
 * focus; if no action takes it, key listeners hear it, and only then may its character reach the
 * focused input. Fixture builds a root with one text field inside it, and its handlers append to a
 * shared log that the tests compare. The later tests build their own small trees to check focus
 * during rendering, next-frame callbacks, list rows and shifted characters.
 */
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

using namespace ui;
using ui::testing::Harness;

// Undo has handlers in the fixture but no key bound to it, so its test has to dispatch the action
// directly.
UI_ACTION(demo, Backspace)
UI_ACTION(demo, Copy)
UI_ACTION(demo, Undo)

namespace {

TEST(Keystroke, ParsesTheBindingNotation) {
    struct Case {
        const char* text;
        bool ok;
        Modifiers mods;
        const char* key;
    };
    // The last part is the key and those before it are modifiers. "ctrl--" is therefore control
    // plus the minus key, while "ctrl-" has no key left and fails, as does an unknown modifier
    // such as "hyper". Key names come out in lower case, and "secondary" is read as control.
    std::vector<Case> cases = {
        {"secondary-shift-l", true, {.control = true, .shift = true}, "l"},
        {"ctrl-backspace", true, {.control = true}, "backspace"},
        {"shift-f10", true, {.shift = true}, "f10"},
        {"menu", true, {}, "menu"},
        {"ctrl--", true, {.control = true}, "-"},
        {"?", true, {}, "?"},
        {"alt-super-Enter", true, {.alt = true, .platform = true}, "enter"},
        {"", false, {}, ""},
        {"ctrl-", false, {}, ""},
        {"hyper-a", false, {}, ""},
    };
    for (const auto& c : cases) {
        auto k = Keystroke::parse(c.text);
        // A fatal check, followed by a skip for the rows that are meant to fail, so that k is
        // dereferenced only when it holds a value.
        ASSERT_EQ(k.has_value(), c.ok) << c.text;
        if (!k) continue;
        EXPECT_EQ(k->modifiers, c.mods) << c.text;
        EXPECT_EQ(k->key, c.key) << c.text;
    }
    EXPECT_EQ(Keystroke::parse("secondary-shift-l")->to_string(), "ctrl-shift-l");
}

TEST(Keystroke, TypedCharacterMatchesItsBinding) {
    // Shift and the slash key, having produced "?". A binding can match by the character typed,
    // where shift is not asked for, or by key and modifiers together. Plain "/" fails both ways:
    // the character differs, and shift is held but not named.
    Keystroke typed{{.shift = true}, "/", "?"};
    EXPECT_TRUE(typed.matches(*Keystroke::parse("?")));
    EXPECT_TRUE(typed.matches(*Keystroke::parse("shift-/")));
    EXPECT_FALSE(typed.matches(*Keystroke::parse("/")));
    Keystroke ctrl_k{{.control = true}, "k", std::nullopt};
    EXPECT_TRUE(ctrl_k.matches(*Keystroke::parse("secondary-k")));
    EXPECT_FALSE(ctrl_k.matches(*Keystroke::parse("k")));
}

// An input that records what reaches it.
class RecordingInput : public InputHandler {
public:
    std::string text;
    std::optional<Utf16Selection> selected_text_range() override { return Utf16Selection{}; }
    std::optional<Utf16Range> marked_text_range() override { return std::nullopt; }
    // Ignores the range asked for and hands back the whole text; adjusted is cleared because no
    // other range is reported.
    std::optional<std::string> text_for_range(Utf16Range, std::optional<Utf16Range>& adjusted) override {
        adjusted.reset();
        return text;
    }
    // Appends whatever range is given, so text holds what was typed in the order it arrived.
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view t) override { text += t; }
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view, std::optional<Utf16Range>) override {}
    void unmark_text() override {}
    std::optional<Rect> bounds_for_range(Utf16Range) override { return std::nullopt; }
    std::optional<std::size_t> character_index_for_point(Point) override { return std::nullopt; }
};

// The handlers built here capture this, so a Fixture must stay where it was constructed; copying
// or moving it would leave them pointing at the old object.
struct Fixture {
    Harness h{{400, 300}};
    FocusHandle root_focus, field_focus;
    std::shared_ptr<RecordingInput> input = std::make_shared<RecordingInput>();
    std::vector<std::string> log;
    // Both flags are read when an event arrives, not when the tree is built, so a test can flip
    // them between two keys.
    bool copy_propagates = false;
    bool root_stops = false;

    Fixture() {
        // Both bindings are limited to the "TextInput" context, which the field sets and the root
        // does not. That is why the focus decides whether backspace is an action or a plain key.
        h.app().bind_keys({*KeyBinding::make<demo::Backspace>("backspace", "TextInput"),
                           *KeyBinding::make<demo::Copy>("secondary-c", "TextInput")});
        h.set_root([this](Window&) {
            // The canvas offers the input handler at paint time, tied to field_focus. A frame must
            // have been painted with the field focused before typed text has anywhere to go.
            return div().id("root").size_full().track_focus(root_focus)
                .on_key_down([this](const KeyDownEvent& e, EventContext& cx) {
                    log.push_back("root:" + e.keystroke.to_string());
                    if (root_stops) cx.stop_propagation();
                })
                .on_action<demo::Copy>([this](const Action&, EventContext&) { log.push_back("root-copy"); })
                .child(div().id("field").key_context("TextInput").track_focus(field_focus).w(100).h(20)
                           .on_action<demo::Backspace>([this](const Action&, EventContext&) { log.push_back("backspace"); })
                           .on_action<demo::Copy>([this](const Action&, EventContext& cx) {
                               log.push_back("field-copy");
                               // An action stops at the first handler that takes it unless that
                               // handler calls propagate, the reverse of key events, which go on
                               // until stop_propagation.
                               if (copy_propagates) cx.propagate();
                           })
                           .on_action<demo::Undo>([this](const Action&, EventContext& cx) {
                               log.push_back("undo");
                               cx.propagate();
                           })
                           .child(canvas([this](Rect, PaintContext& cx) { cx.handle_input(field_focus, input); })));
        });
    }
};

TEST(Keys, BindingsApplyOnlyInsideTheirContext) {
    Fixture f;
    f.h.window().focus(f.root_focus);
    f.h.settle();
    f.h.key("backspace");
    EXPECT_EQ(f.log, (std::vector<std::string>{"root:backspace"}));
    f.log.clear();
    // Clicking moves the focus to the field through its track_focus handle, which brings the
    // binding's context into play.
    f.h.click("field");
    f.h.key("backspace");
    EXPECT_EQ(f.log, (std::vector<std::string>{"backspace"})); // consumed: the root never sees it
}

TEST(Keys, HandlerMayLetTheActionGoOn) {
    struct Case {
        const char* name;
        bool propagates;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {
        {"consumed", false, {"field-copy"}},
        {"passed on", true, {"field-copy", "root-copy"}},
    };
    for (auto& c : cases) {
        Fixture f;
        f.copy_propagates = c.propagates;
        f.h.click("field");
        // Handled in both rows: when the field passes the action on, the root's own Copy handler
        // still takes it.
        EXPECT_TRUE(f.h.key("secondary-c")) << c.name;
        EXPECT_EQ(f.log, c.expected) << c.name;
    }
}

TEST(Keys, UnhandledActionFallsThroughToKeyListeners) {
    Fixture f;
    f.h.click("field");
    EXPECT_FALSE(f.h.window().dispatch_action(demo::Undo{})); // propagated with no one else to take it
    EXPECT_EQ(f.log, (std::vector<std::string>{"undo"}));
}

TEST(Keys, TypedTextReachesTheFocusedFieldUnlessConsumed) {
    Fixture f;
    f.h.click("field");
    f.h.type("hé 字");
    EXPECT_EQ(f.input->text, "hé 字");
    // Four characters give four key events, although the text is seven bytes in UTF-8.
    EXPECT_EQ(f.log.size(), 4u); // the root saw every key
    f.root_stops = true;
    f.h.key("x");
    EXPECT_EQ(f.input->text, "hé 字"); // a consumed key types nothing
    f.root_stops = false;
    f.h.key("secondary-x");
    EXPECT_EQ(f.input->text, "hé 字"); // shortcuts type nothing either
}

TEST(Keys, NoFieldNoText) {
    Fixture f;
    f.h.window().focus(f.root_focus);
    f.h.settle();
    EXPECT_EQ(f.h.window().input_handler(), nullptr); // the field paints, but has no focus
    // The root's listener hears the key but does not stop it, and no input takes the character, so
    // the key counts as unhandled.
    EXPECT_FALSE(f.h.key("a"));
    EXPECT_TRUE(f.input->text.empty());
}

TEST(Focus, FocusPathAndDeferredFocusInRender) {
    Harness h({400, 300});
    FocusHandle outer, inner, later;
    bool refocus = false;
    h.set_root([&](Window& w) {
        if (refocus) {
            // Cleared before focusing, so that the request is made in one render and later renders
            // do not repeat it.
            refocus = false;
            w.focus(later); // focus asked for during a render applies to this frame's dispatch
        }
        return div().size_full().track_focus(outer)
            .child(div().id("inner").track_focus(inner).w(10).h(10))
            .child(div().id("later").track_focus(later).w(10).h(10));
    });
    h.window().focus(inner);
    h.settle();
    // contains_focused holds for an ancestor of the focused element and for the element itself,
    // but not for a sibling.
    EXPECT_TRUE(outer.contains_focused(h.window()));
    EXPECT_TRUE(inner.contains_focused(h.window()));
    EXPECT_FALSE(later.contains_focused(h.window()));
    refocus = true;
    // Changing the captured bool tells the window nothing; refresh is what brings about the render
    // that reads it.
    h.window().refresh();
    h.settle();
    EXPECT_TRUE(later.is_focused(h.window()));
    EXPECT_FALSE(inner.is_focused(h.window()));
}

} // namespace

namespace {

TEST(Focus, NextFrameRunsBeforeTheRender) {
    Harness h({100, 100});
    std::vector<std::string> log;
    FocusHandle target;
    h.set_root([&](Window& w) {
        log.push_back(target.is_focused(w) ? "render-focused" : "render");
        return div().size_full().track_focus(target);
    });
    h.window().on_next_frame([&](Window& w) {
        log.push_back("next-frame");
        w.focus(target);
    });
    h.settle();
    // The second render already sees the focus set by the callback. Had the callback run after
    // that render, the log would not end in "next-frame", "render-focused".
    EXPECT_EQ(log, (std::vector<std::string>{"render", "next-frame", "render-focused"}));
}

TEST(Dispatch, ReleaseOutsideListenerInsideAListRow) {
    // The list's measuring row is built and dropped during layout; only real rows may hear
    // releases outside them.
    Harness h({200, 100});
    int outside = 0;
    h.set_root([&](Window&) {
        return div().size_full().child(uniform_list("l", 3, [&](std::size_t a, std::size_t b, Window&) {
            std::vector<Element> v;
            for (std::size_t i = a; i < b; ++i)
                v.push_back(div().id("r" + std::to_string(i)).h(20).on_mouse_up_out(
                    MouseButton::Left, [&](const MouseUpEvent&, EventContext&) { ++outside; }));
            return v;
        }).size_full());
    });
    h.press_at({150, 90});
    h.release_at({150, 90});
    // Three rows of 20 fill the list down to y = 60, so a release at y = 90 is outside them all
    // and counts once per row. A listener left over from the measuring row would make it 4.
    EXPECT_EQ(outside, 3);
}

} // namespace

namespace {

TEST(Keys, HarnessTypesShiftedCharacters) {
    Harness h({100, 100});
    std::vector<std::string> typed;
    h.set_root([&](Window&) {
        return div().size_full().on_key_down([&](const KeyDownEvent& e, EventContext&) {
            // A dash stands for a key with no character, which is how ctrl-a shows up in the
            // expected list.
            typed.push_back(e.keystroke.key_char.value_or("-"));
        });
    });
    h.key("shift-/");
    h.key("shift-a");
    h.key("ctrl-a");
    h.key("?");
    EXPECT_EQ(typed, (std::vector<std::string>{"?", "A", "-", "?"}));
}

} // namespace
