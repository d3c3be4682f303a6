#pragma once

// Reporting to the status line. A failed action shows its label, ": " and the whole error chain
// (outermost context first, joined by ": "); a second failure while one is shown goes on a new
// line. Successes and guards are whole sentences on the notice.

#include "base/error.hpp"
#include "desktop/desktop.hpp"

#include <string>
#include <string_view>

namespace desktop {

// Sets the error, or appends the text after a line feed when one is shown; an empty text is
// never stored. The notice stays.
void push_error(Desktop& d, std::string text);
// push_error with "{label}: {whole chain}".
void push_error(Desktop& d, std::string_view label, const Error& error);
// Takes every line that reads `text` off the error; the error goes when no line is left.
void remove_error(Desktop& d, std::string_view text);
// Takes every line that push_error(d, label, …) put there off the error: an operation that
// succeeds ends what its earlier failures said. The error goes when no line is left.
void remove_labelled_errors(Desktop& d, std::string_view label);
// Replaces the error with "{label}: {whole chain}" (the few actions that replace, not append).
void replace_error(Desktop& d, std::string_view label, const Error& error);
// "{label}: {whole chain}".
std::string labelled(std::string_view label, const Error& error);
// Replaces the notice.
void set_notice(Desktop& d, std::string text);

} // namespace desktop
