/*
 * Turns one group of the command table into overlay lines, merging the entries that share a
 * description. Each entry passes the group and handoff filters, may have its text replaced through
 * override_for, and then either starts a line or adds its label to one already there. Lines
 * therefore stand in the order of their first table entry.
 */
#include "desktop/shell/shortcut_rows.hpp"

#include "desktop/shell/commands.hpp"

#include <algorithm>
#include <optional>

namespace shortcuts {

namespace {

constexpr commands::CommandId CONTINUE_HERE = commands::CommandId::ContinueHere;
constexpr std::string_view FOCUS_PREVIOUS = "Focus previous pane (← when nothing loaded)";
constexpr std::string_view FOCUS_NEXT = "Focus next pane (→ when nothing loaded)";

// The pane-focus rows read as two lines: "h", "←" and Shift+Tab go back, "l", "→" and Tab forward.
struct Override {
    std::string_view description;
    std::string_view extra_label;
};
std::optional<Override> override_for(commands::CommandId id) {
    switch (id) {
    case commands::CommandId::FocusPreviousPane: return Override{FOCUS_PREVIOUS, "←"};
    case commands::CommandId::FocusNextPane: return Override{FOCUS_NEXT, "→"};
    case commands::CommandId::CyclePaneBackward: return Override{FOCUS_PREVIOUS, {}};
    case commands::CommandId::CyclePaneForward: return Override{FOCUS_NEXT, {}};
    default: return std::nullopt;
    }
}

} // namespace

std::vector<ShortcutRow> group_rows(std::string_view group, bool handoff_offer) {
    std::vector<ShortcutRow> rows;
    for (const auto& entry : commands::SHORTCUT_TABLE) {
        if (entry.group != group) continue;
        if (entry.id == CONTINUE_HERE && !handoff_offer) continue;
        std::string_view description = entry.description;
        std::string_view extra;
        if (auto o = override_for(entry.id)) {
            description = o->description;
            extra = o->extra_label;
        }
        // Compares the description after the override: FocusPreviousPane and CyclePaneBackward
        // both carry FOCUS_PREVIOUS, so within one group their labels share a line.
        auto line = std::find_if(rows.begin(), rows.end(), [&](const ShortcutRow& r) { return r.description == description; });
        if (line == rows.end()) {
            rows.push_back({description, {entry.label}});
            // Goes through rows.back() because push_back may reallocate the rows, which leaves
            // `line` invalid.
            if (!extra.empty()) rows.back().labels.push_back(extra);
            continue;
        }
        line->labels.push_back(entry.label);
        // The arrow is added once per line, even if another entry already put it there;
        // entry.label above is added without such a check.
        if (!extra.empty() && std::find(line->labels.begin(), line->labels.end(), extra) == line->labels.end()) {
            line->labels.push_back(extra);
        }
    }
    return rows;
}

} // namespace shortcuts
