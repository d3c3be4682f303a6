#include "ui/input.hpp"

#include "base/unicode.hpp"

#include <vector>

namespace ui {

namespace {

using base::unicode::ascii_lower;

} // namespace

std::optional<Keystroke> Keystroke::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Split on '-', but a trailing "-" after a separator is the minus key itself ("ctrl--").
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dash = text.find('-', start);
        if (dash == start && dash + 1 == text.size()) { // "...--" or "-"
            parts.push_back(text.substr(start));
            break;
        }
        if (dash == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }
    if (parts.empty() || parts.back().empty()) return std::nullopt;
    Keystroke k;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = ascii_lower(parts[i]);
        if (m == "ctrl" || m == "control" || m == "secondary") k.modifiers.control = true;
        else if (m == "alt" || m == "option") k.modifiers.alt = true;
        else if (m == "shift") k.modifiers.shift = true;
        else if (m == "super" || m == "cmd" || m == "platform" || m == "win") k.modifiers.platform = true;
        else if (m == "fn") k.modifiers.function = true;
        else return std::nullopt;
    }
    std::string key(parts.back());
    // Letters are named in lower case; single non-letter characters stay as they are.
    if (key.size() > 1 || (key[0] >= 'A' && key[0] <= 'Z')) key = ascii_lower(key);
    k.key = std::move(key);
    return k;
}

std::string Keystroke::to_string() const {
    std::string out;
    if (modifiers.control) out += "ctrl-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.platform) out += "super-";
    if (modifiers.function) out += "fn-";
    out += key;
    return out;
}

bool Keystroke::matches(const Keystroke& binding) const {
    if (modifiers == binding.modifiers && key == binding.key) return true;
    // A binding written as the typed character ignores the shift that produced it.
    if (key_char && *key_char == binding.key && !binding.modifiers.shift) {
        Modifiers mine = modifiers;
        mine.shift = false;
        return mine == binding.modifiers;
    }
    return false;
}

} // namespace ui
