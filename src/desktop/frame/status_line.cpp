#include "desktop/frame/status_line.hpp"

#include "base/unicode.hpp"
#include "ui/display_text.hpp"

namespace desktop {

std::string labelled(std::string_view label, const Error& error) {
    std::string out(label);
    out += ": ";
    out += error.full();
    return out;
}

void push_error(Desktop& d, std::string text) {
    // An empty error could neither be shown nor dismissed, and it would hide the player's.
    if (text.empty()) return;
    if (d.status.error && !d.status.error->empty()) {
        *d.status.error += '\n';
        *d.status.error += text;
    } else {
        d.status.error = std::move(text);
    }
}

void push_error(Desktop& d, std::string_view label, const Error& error) { push_error(d, labelled(label, error)); }

void remove_error(Desktop& d, std::string_view text) {
    if (!d.status.error || text.empty()) return;
    std::string& error = *d.status.error;
    std::size_t at = error.find(text);
    while (at != std::string::npos) {
        const std::size_t end = at + text.size();
        if ((at > 0 && error[at - 1] != '\n') || (end < error.size() && error[end] != '\n')) {
            at = error.find(text, at + 1);
            continue;
        }
        // The line goes with the line feed after it, or the one before it for the last line.
        if (end < error.size()) error.erase(at, text.size() + 1);
        else if (at > 0) error.erase(--at, text.size() + 1);
        else error.clear();
        at = error.find(text, at);
    }
    if (error.empty()) d.status.error.reset();
}

void remove_labelled_errors(Desktop& d, std::string_view label) {
    if (!d.status.error || label.empty()) return;
    std::string_view rest = *d.status.error;
    std::string kept;
    bool any_kept = false;
    for (;;) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const bool labelled_so = line.size() > label.size() + 1 && line.starts_with(label) &&
                                 line.substr(label.size(), 2) == ": ";
        if (!labelled_so) {
            if (any_kept) kept += '\n';
            kept += line;
            any_kept = true;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (any_kept) d.status.error = std::move(kept);
    else d.status.error.reset();
}

void replace_error(Desktop& d, std::string_view label, const Error& error) { d.status.error = labelled(label, error); }

void set_notice(Desktop& d, std::string text) {
    // A notice is one line: past what a line shows (a feed's title of megabytes) is never drawn,
    // and the bar takes its text at every frame.
    if (text.size() > 4 * ui::display_line_limit) text.resize(base::unicode::utf8_prefix(text, 4 * ui::display_line_limit).size());
    d.status.notice = std::move(text);
}

} // namespace desktop
