#pragma once

// Publication dates of feeds, written back as RFC 3339 text in UTC ("+00:00", a fraction only
// when it is not zero), so that the byte order of two such texts is their time order.

#include <optional>
#include <string>
#include <string_view>

namespace feed {

// RFC 2822 date and time ("Tue, 05 Mar 2024 14:30:00 +0100"), leniently: the weekday is
// optional and unchecked, seconds are optional, two-digit years and the obsolete zone names
// (UT, GMT, EST ... PDT, military letters) are accepted, as is an offset written "+01:00".
std::optional<std::string> parse_rfc2822_date(std::string_view text);

// RFC 3339 date and time ("2024-03-05T14:30:00.25Z"); "t", "z" and a blank separator are
// accepted.
std::optional<std::string> parse_rfc3339_date(std::string_view text);

} // namespace feed
