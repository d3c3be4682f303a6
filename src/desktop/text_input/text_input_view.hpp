#pragma once

// The text input as the window draws and wires it: the view around the editing model of
// text_input.hpp, its 22 action types and their key bindings, the box that render builds
// (key context, focus, action and mouse handlers, frame) and the updates that deliver the
// model's events to the owner.
//
//     auto search = text_input::new_input(app, "Search podcasts…", {.frameless = true});
//     cx.subscribe<text_input::TextInput, text_input::TextInputEvent>(search, on_search_event);
//     ... .child(text_input::render_view(search, window, desktop.theme))
//
// An input keeps no theme of its own: every render draws it with the one live theme.

#include "desktop/text_input/text_input.hpp"
#include "desktop/theme/theme.hpp"
#include "ui/action.hpp"
#include "ui/element.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

#include <memory>
#include <string>
#include <vector>

UI_ACTION(text_input, Backspace)
UI_ACTION(text_input, Delete)
UI_ACTION(text_input, Left)
UI_ACTION(text_input, Right)
UI_ACTION(text_input, SelectLeft)
UI_ACTION(text_input, SelectRight)
UI_ACTION(text_input, WordLeft)
UI_ACTION(text_input, WordRight)
UI_ACTION(text_input, SelectWordLeft)
UI_ACTION(text_input, SelectWordRight)
UI_ACTION(text_input, DeleteWordLeft)
UI_ACTION(text_input, DeleteWordRight)
UI_ACTION(text_input, SelectAll)
UI_ACTION(text_input, Copy)
UI_ACTION(text_input, Cut)
UI_ACTION(text_input, Paste)
UI_ACTION(text_input, Home)
UI_ACTION(text_input, End)
UI_ACTION(text_input, Submit)
UI_ACTION(text_input, Cancel)
UI_ACTION(text_input, Undo)
UI_ACTION(text_input, Redo)

namespace text_input {

// A new value of the action type of `a`.
std::unique_ptr<ui::Action> make_action(Action a);
// The 20 bindings of KEY_BINDINGS in the key context "TextInput", for App::bind_keys at start-up.
std::vector<ui::KeyBinding> key_bindings();

struct InputOptions {
    bool masked = false;
    bool frameless = false;
};

// A new input: empty, the cursor at 0, no history.
ui::View<TextInput> new_input(ui::App& app, std::string placeholder, InputOptions options);

// Delivers what an update of the model left behind: its events to the owner, and a redraw
// when one was asked for.
void flush(TextInput& input, ui::ViewContext<TextInput>& cx);

// Runs f(TextInput&) in an update of the input, then flushes.
template <class F>
void update(const ui::View<TextInput>& input, F&& f) {
    input.update([&](TextInput& in, ui::ViewContext<TextInput>& cx) {
        f(in);
        flush(in, cx);
    });
}

// The owner's way to set or empty the text; the undo history goes with the old text.
void set_text(const ui::View<TextInput>& input, std::string text);

// The input's element: reads the input and the window's focus, changes nothing.
ui::Element render(const TextInput& input, ui::WeakView<TextInput> self, const ui::Window& window,
                   const theme::Theme& theme);
// The view's render entry.
ui::Element render_view(const ui::View<TextInput>& input, const ui::Window& window, const theme::Theme& theme);

} // namespace text_input
