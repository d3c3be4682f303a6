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

void replace_error(Desktop& d, std::string_view label, const Error& error) { d.status.error = labelled(label, error); }

void set_notice(Desktop& d, std::string text) {
    // A notice is one line: past what a line shows (a feed's title of megabytes) is never drawn,
    // and the bar takes its text at every frame.
    if (text.size() > 4 * ui::display_line_limit) text.resize(base::unicode::utf8_prefix(text, 4 * ui::display_line_limit).size());
    d.status.notice = std::move(text);
}

} // namespace desktop
