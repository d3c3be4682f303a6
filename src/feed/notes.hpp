#pragma once

// Show notes (HTML or plain text) as structured lines with links, plain text and a one-line
// summary. A small tolerant tokenizer of our own: nothing in the input makes these fail.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace notes {

struct NotesRun {
    struct Text {
        std::string text; // never empty
        bool operator==(const Text&) const = default;
    };
    struct Link {
        std::string text; // visible text, or the address when the link had none
        std::string href; // normalised absolute address
        bool operator==(const Link&) const = default;
    };
    std::variant<Text, Link> value;

    bool is_link() const { return std::holds_alternative<Link>(value); }
    // The visible text of either kind.
    const std::string& text() const {
        return is_link() ? std::get<Link>(value).text : std::get<Text>(value).text;
    }
    bool operator==(const NotesRun&) const = default;
};

struct NotesLine {
    bool list_item = false; // begun by an li start tag
    std::vector<NotesRun> runs; // never empty
    bool operator==(const NotesLine&) const = default;
};

// Structured lines; `keep_breaks` keeps br tags as line feeds inside a line.
std::vector<NotesLine> parse_notes(std::string_view html, bool keep_breaks);
// One text per line (links give their text).
std::vector<std::string> notes_lines(std::string_view html);
// The lines joined with "\n".
std::string html_to_text(std::string_view html);
// The lines joined with spaces, cut at a word to at most 240 characters with "…".
std::string html_to_summary(std::string_view html);
// Tags whose start or end ends the current line (lower-case names).
bool is_block_tag(std::string_view name);

} // namespace notes
