/*
 * Holds the built-in credits text and cuts such a text into typed blocks. parse_credits splits the
 * input into lines and hands each to a Parser, which collects paragraph and quote lines and emits
 * a block once a line of another form, a blank line or the end of the text closes them. The
 * collected lines are views into the caller's text, so it has to stay alive until parsing ends;
 * the finished blocks own their strings.
 */
#include "desktop/shell/credits.hpp"

#include "base/unicode.hpp"

namespace credits {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this source file. Parsed, the text gives eight blocks: a heading,
// a paragraph, four table rows, a second paragraph and one quote of three paragraphs.
const std::string_view CREDITS_TEXT =
    "# Colour palettes\r\n"
    "\r\n"
    "The built-in themes embed the colour palettes of the outside projects listed below, each used under its licence.\r\n"
    "Only the published colour values are used; Orbelwick takes no code, artwork or other material from these projects.\r\n"
    "Surfaces, borders and text roles are derived from the palettes by Orbelwick itself, and derived colours are\r\n"
    "adjusted where needed so that text keeps the contrast its checks ask for.\r\n"
    "\r\n"
    "| Themes | Project | Licence | Rights holder |\r\n"
    "| --- | --- | --- | --- |\r\n"
    "| Catppuccin Mocha, Catppuccin Latte | https://github.com/catppuccin/catppuccin | MIT License | Catppuccin |\r\n"
    "| Tokyo Night | https://github.com/enkia/tokyo-night-vscode-theme | MIT License | enkia |\r\n"
    "| Gruvbox | https://github.com/morhetz/gruvbox | MIT License | Pavel Pertsev |\r\n"
    "| Nord | https://github.com/nordtheme/nord | MIT License | Sven Greb |\r\n"
    "\r\n"
    "The licence text below applies to each row, with the rights holder named in that row.\r\n"
    "\r\n"
    "> Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated\r\n"
    "> documentation files (the \"Software\"), to deal in the Software without restriction, including without limitation\r\n"
    "> the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and\r\n"
    "> to permit persons to whom the Software is furnished to do so, subject to the following conditions:\r\n"
    ">\r\n"
    "> The above copyright notice and this permission notice shall be included in all copies or substantial portions\r\n"
    "> of the Software.\r\n"
    ">\r\n"
    "> THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED\r\n"
    "> TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\r\n"
    "> AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF\r\n"
    "> CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER\r\n"
    "> DEALINGS IN THE SOFTWARE.\r\n";

namespace {

using base::unicode::trim;

std::string join(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ' ';
        out.append(lines[i]);
    }
    return out;
}

// Also true for an empty cell, so a table row with nothing in it is dropped like a separator row.
bool only_rule_characters(std::string_view cell) {
    return cell.find_first_not_of("-:") == std::string_view::npos;
}

// At most one of the open paragraph and the open quote holds lines at a time: line() closes the
// one before it adds to the other. This keeps the blocks in source order.
struct Parser {
    std::vector<CreditBlock> blocks;
    std::vector<std::string_view> paragraph;
    std::vector<std::string_view> quoted;
    std::vector<std::string> quote;
    // Set once and not reset, so a second table in the same text would have its header reported as
    // a row.
    bool header_seen = false;

    void close_paragraph() {
        if (paragraph.empty()) return;
        blocks.push_back({CreditBlock::Paragraph{join(paragraph)}});
        paragraph.clear();
    }
    void close_quoted_paragraph() {
        if (quoted.empty()) return;
        quote.push_back(join(quoted));
        quoted.clear();
    }
    void close_quote() {
        // The quote's last paragraph is still in the line buffer here and would be missing from
        // the block without this.
        close_quoted_paragraph();
        if (quote.empty()) return;
        blocks.push_back({CreditBlock::Quote{std::move(quote)}});
        quote.clear();
    }

    // "| A | b | | c |" loses its outer bars and splits into "A", "b", "" and "c", which gives
    // first "A" and the cells "b" and "c".
    void table_row(std::string_view line) {
        close_paragraph();
        while (!line.empty() && line.front() == '|') line.remove_prefix(1);
        while (!line.empty() && line.back() == '|') line.remove_suffix(1);
        std::vector<std::string_view> cells;
        for (std::size_t start = 0;;) {
            std::size_t bar = line.find('|', start);
            // Runs at least once, even for a line of bars alone, so cells.front() below always
            // exists.
            cells.push_back(trim(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        bool separator = true;
        for (auto c : cells) separator = separator && only_rule_characters(c);
        // Tested before the header, so that a separator row is not mistaken for it.
        if (separator) return;
        if (!header_seen) {
            header_seen = true;
            return;
        }
        CreditBlock::TableRow row{std::string(cells.front()), {}};
        for (std::size_t i = 1; i < cells.size(); ++i) {
            // Later cells move up when an empty one is left out, so a position in row.cells does
            // not tell the source column.
            if (!cells[i].empty()) row.cells.emplace_back(cells[i]);
        }
        blocks.push_back({std::move(row)});
    }

    void line(std::string_view raw) {
        std::string_view line = trim(raw);
        if (!line.empty() && line.front() == '>') {
            close_paragraph();
            std::string_view rest = trim(line.substr(1));
            if (rest.empty()) {
                close_quoted_paragraph();
            } else {
                quoted.push_back(rest);
            }
            return;
        }
        // A blank line ends the whole quote, while a bare ">" ends only a paragraph within it.
        close_quote();
        if (line.empty()) {
            close_paragraph();
        } else if (line.front() == '|') {
            table_row(line);
        } else if (line.front() == '#') {
            close_paragraph();
            // For a line of "#" alone the search returns npos; the minimum cuts that to the line's
            // length and leaves an empty heading. The number of "#" signs is not kept.
            line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
            blocks.push_back({CreditBlock::Heading{std::string(trim(line))}});
        } else {
            while (!line.empty() && line.front() == '`') line.remove_prefix(1);
            while (!line.empty() && line.back() == '`') line.remove_suffix(1);
            paragraph.push_back(line);
        }
    }
};

} // namespace

std::vector<CreditBlock> parse_credits(std::string_view text) {
    Parser p;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A text that ends in a line feed leaves an empty last piece, which is not passed on as a
        // blank line.
        if (end == std::string_view::npos && line.empty()) break;
        p.line(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The text may end without a blank line, so whatever is still open is emitted here.
    p.close_paragraph();
    p.close_quote();
    // A member of a local is not moved on return by itself; without std::move the vector would be
    // copied.
    return std::move(p.blocks);
}

} // namespace credits
