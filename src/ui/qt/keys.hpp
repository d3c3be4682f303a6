#pragma once

// Qt key events in the layer's terms: the key's name, the typed text and the modifiers together.

#include "ui/input.hpp"

#include <QKeyEvent>

namespace ui::qt {

Modifiers modifiers_from(Qt::KeyboardModifiers m);
// Nullopt for keys that are modifiers alone.
std::optional<KeyDownEvent> key_down_from(const QKeyEvent& e);

} // namespace ui::qt
