#pragma once

// Actions: named commands without data that key bindings send along the focus path.
//
//     UI_ACTION(text_input, Backspace)   // declares text_input::Backspace, named
//                                        // "text_input::Backspace"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/input.hpp"

namespace ui {

class Action {
public:
    virtual ~Action() = default;
    virtual std::string_view name() const = 0;
    virtual std::unique_ptr<Action> clone() const = 0;
    // Two actions are equal exactly when they are of the same type.
    bool operator==(const Action& other) const { return name() == other.name(); }
};

template <class Derived>
class ActionBase : public Action {
public:
    std::string_view name() const override { return Derived::action_name; }
    std::unique_ptr<Action> clone() const override { return std::make_unique<Derived>(); }
};

// A keystroke bound to an action, in a key context ("" = everywhere). Building the action
// never fails.
struct KeyBinding {
    Keystroke keystroke;
    std::string context;
    std::unique_ptr<Action> action;

    KeyBinding(Keystroke k, std::string ctx, std::unique_ptr<Action> a)
        : keystroke(std::move(k)), context(std::move(ctx)), action(std::move(a)) {}
    KeyBinding(const KeyBinding& o) : keystroke(o.keystroke), context(o.context), action(o.action->clone()) {}
    KeyBinding(KeyBinding&&) = default;
    KeyBinding& operator=(KeyBinding&&) = default;

    // Parses the keystroke text; nullopt when it does not parse.
    template <class A>
    static std::optional<KeyBinding> make(std::string_view keystroke, std::string context = {}) {
        auto k = Keystroke::parse(keystroke);
        if (!k) return std::nullopt;
        return KeyBinding(std::move(*k), std::move(context), std::make_unique<A>());
    }
};

} // namespace ui

#define UI_ACTION(ns, Type)                                                       \
    namespace ns {                                                                \
    struct Type : ::ui::ActionBase<Type> {                                        \
        static constexpr std::string_view action_name = #ns "::" #Type;           \
    };                                                                            \
    }
