#pragma once

// The address rules every part of the program shares: which texts are usable web addresses,
// the canonical form under which a show's feed is stored and matched across devices, the
// User-Agent text that goes with every request, and the media type of a Content-Type header or
// a feed's type attribute.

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

// The part of a media type before the first ";", trimmed, ASCII lower case.
std::string normalize_media_type(std::string_view type);
inline std::string media_type(std::string_view header) { return normalize_media_type(header); }

} // namespace feed
