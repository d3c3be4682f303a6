#pragma once

// Input events: keystrokes in the notation key bindings use, key presses, pointer and wheel
// events.

#include "ui/geometry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false; // the Super / Windows / Command key
    bool function = false;

    bool any() const { return control || alt || shift || platform || function; }
    // The platform's primary shortcut modifier ("secondary" in binding notation): Control here.
    bool secondary() const { return control; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// One key with its modifiers. `key` is the key's name in lower case ("a", "left", "backspace",
// "f10", "menu", "enter", "escape", "space", "tab", "/", "?"); `key_char` is the text the key
// types with these modifiers, when it types any.
struct Keystroke {
    Modifiers modifiers;
    std::string key;
    std::optional<std::string> key_char;

    // Parses "secondary-shift-l", "ctrl-backspace", "shift-f10", "menu", "ctrl--". Modifier names:
    // ctrl/control, alt, shift, super/cmd/platform/win, fn, and secondary (= ctrl here). Nullopt
    // for an empty text, an unknown modifier or a missing key.
    static std::optional<Keystroke> parse(std::string_view text);
    // "ctrl-shift-l": modifiers in a fixed order, then the key.
    std::string to_string() const;
    // A key press matches a binding when the modifiers and key are equal, or when the binding
    // names the typed character ("?" matches shift-/ on a US layout).
    bool matches(const Keystroke& binding) const;
    friend bool operator==(const Keystroke& a, const Keystroke& b) {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};

struct KeyDownEvent {
    Keystroke keystroke;
    bool is_held = false; // auto-repeat
};

struct KeyUpEvent {
    Keystroke keystroke;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
};

// Positive delta.y scrolls the content up (shows what is further down), in pixels.
struct ScrollWheelEvent {
    Point position;
    Point delta;
    Modifiers modifiers;
};

// A press and release of the primary button on one element.
struct ClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
    Modifiers modifiers() const { return up.modifiers; }
    int click_count() const { return up.click_count; }
};

} // namespace ui
