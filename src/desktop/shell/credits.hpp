#pragma once

// The about box's credits: the built-in text that names the outside projects whose colour
// palettes the built-in themes use, with their licence, and its reader. The text is written in
// a small Markdown subset (headings, paragraphs, one pipe table, a block quote); the reader
// never fails, a line of any other form is paragraph text.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace credits {

struct CreditBlock {
    struct Heading {
        std::string text;
        bool operator==(const Heading&) const = default;
    };
    struct Paragraph {
        std::string text; // the source lines joined by one blank
        bool operator==(const Paragraph&) const = default;
    };
    struct TableRow {
        std::string first;
        std::vector<std::string> cells; // the further cells that are not empty
        bool operator==(const TableRow&) const = default;
    };
    struct Quote {
        std::vector<std::string> paragraphs;
        bool operator==(const Quote&) const = default;
    };

    std::variant<Heading, Paragraph, TableRow, Quote> kind;
    bool operator==(const CreditBlock&) const = default;
};

// The built-in credits text (CR LF line ends).
extern const std::string_view CREDITS_TEXT;

// The blocks of a credits text, in source order. The first table row that is not a separator
// is the header and is dropped; every later one is a row.
std::vector<CreditBlock> parse_credits(std::string_view text);

} // namespace credits
