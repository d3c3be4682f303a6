/*
 * Turns a Qt key press into the layer's event: a lower-case key name, the modifiers and, where the
 * press types something, its text. Modifier keys pressed alone, and keys with neither a name nor
 * text, give no event.
 */
#include "ui/qt/keys.hpp"

#include <QKeySequence>

namespace ui::qt {

Modifiers modifiers_from(Qt::KeyboardModifiers m) {
    Modifiers out;
    out.control = m & Qt::ControlModifier;
    out.alt = m & Qt::AltModifier;
    out.shift = m & Qt::ShiftModifier;
    out.platform = m & Qt::MetaModifier;
    return out;
}

namespace {
// Returns an empty string for keys outside the table and the ranges; the caller then falls back on
// the event's text.
std::string key_name(int key) {
    switch (key) {
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "enter";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return "tab";
    case Qt::Key_Space: return "space";
    case Qt::Key_Menu: return "menu";
    case Qt::Key_Insert: return "insert";
    default: break;
    }
    // Qt numbers the function keys consecutively, so Key_F1 + 4 gives "f5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    // Qt's codes for non-character keys start at 0x01000000; below that the code is the Unicode
    // character, so 0x31 gives "1".
    if (key >= 0x20 && key < 0x01000000) {
        // Printable keys are named by their character.
        char32_t c = static_cast<char32_t>(key);
        return QString::fromUcs4(&c, 1).toLower().toStdString();
    }
    return {};
}
} // namespace

std::optional<KeyDownEvent> key_down_from(const QKeyEvent& e) {
    switch (e.key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock: return std::nullopt;
    default: break;
    }
    KeyDownEvent out;
    out.is_held = e.isAutoRepeat();
    out.keystroke.modifiers = modifiers_from(e.modifiers());
    // Qt reports Shift+Tab as Backtab, which is also named "tab" here, so shift must be set to
    // keep the two apart.
    if (e.key() == Qt::Key_Backtab) out.keystroke.modifiers.shift = true;
    out.keystroke.key = key_name(e.key());
    if (out.keystroke.key.empty()) {
        if (e.text().isEmpty()) return std::nullopt;
        out.keystroke.key = e.text().toLower().toStdString();
    }
    // Control characters do not count as typed text: Ctrl+A can carry 0x01 and Tab carries 0x09,
    // so they get a name but no key_char.
    QString text = e.text();
    bool printable = !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f;
    if (printable && !out.keystroke.modifiers.control && !out.keystroke.modifiers.platform)
        out.keystroke.key_char = text.toStdString();
    return out;
}

} // namespace ui::qt
