// Converts arbitrary bytes as show notes. The lines must keep their invariants: no empty line
// or run, no white space at a line's ends, line feeds only when breaks are kept, and a
// summary of at most 240 characters.
#include "feed/notes.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode.hpp"

namespace {

void check(const std::vector<notes::NotesLine>& lines, bool keep_breaks) {
    namespace uc = base::unicode;
    for (const auto& line : lines) {
        if (line.runs.empty()) std::abort();
        for (const auto& run : line.runs) {
            if (run.text().empty()) std::abort();
            if (!keep_breaks && run.text().find('\n') != std::string::npos) std::abort();
            if (run.text().find("\n\n\n") != std::string::npos) std::abort();
            if (run.text().find(" \n") != std::string::npos || run.text().find("\n ") != std::string::npos) std::abort();
        }
        const auto& first = line.runs.front();
        const auto& last = line.runs.back();
        if (!first.is_link() && uc::trim_start(first.text()).size() != first.text().size()) std::abort();
        if (!last.is_link() && uc::trim_end(last.text()).size() != last.text().size()) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view html(reinterpret_cast<const char*>(data), size);
    if (!base::unicode::is_valid_utf8(html)) return 0; // notes come from checked UTF-8 text
    check(notes::parse_notes(html, false), false);
    check(notes::parse_notes(html, true), true);
    auto lines = notes::notes_lines(html);
    std::string joined;
    for (const auto& l : lines) {
        if (l.empty()) std::abort();
        if (!joined.empty()) joined += '\n';
        joined += l;
    }
    if (joined != notes::html_to_text(html)) std::abort();
    if (base::unicode::count_scalars(notes::html_to_summary(html)) > 240) std::abort();
    return 0;
}
