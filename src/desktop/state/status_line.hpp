#pragma once

// The status line under the window: one informational notice and the failure texts of user
// actions, one per line. push_error (status_line.hpp beside the operations) appends a failure;
// a new notice replaces the old one; "Dismiss" clears the error.

#include <optional>
#include <string>

namespace desktop {

struct StatusLine {
    std::optional<std::string> notice; // successes and guards ("Library renamed."), progress ("…")
    std::optional<std::string> error;  // "Label: whole error chain", several joined by "\n"
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

} // namespace desktop
