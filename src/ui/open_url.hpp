#pragma once

// Opening an address in the user's browser or mail program. Only http, https and mailto
// addresses reach the system, through xdg-open started without a shell. When the environment
// variable ORBELWICK_OPEN_URL_LOG names a file, every address is appended to it instead (one per
// line) and nothing is started.

#include "base/error.hpp"

#include <string_view>

namespace ui {

[[nodiscard]] base::Result<void> open_url(std::string_view url);
// The scheme test on its own: http, https or mailto, case-insensitive.
bool url_may_be_opened(std::string_view url);

} // namespace ui
