#pragma once

// The address rules every part of the program shares: which texts are usable web addresses,
// the canonical form under which a show's feed is stored and matched across devices, and the
// User-Agent text that goes with every request.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace feed {

// Trims Unicode white space, parses the rest as an absolute URL and accepts only http and
// https with a host and without credentials. Returns the serialisation without the fragment.
[[nodiscard]] Result<std::string> validate_url(std::string_view text);

// validate_url, then the path without its trailing slashes ("/" when nothing is left).
[[nodiscard]] Result<std::string> normalize_url(std::string_view text);

// "Orbelwick/<version> (<platform>)".
std::string user_agent();

} // namespace feed
