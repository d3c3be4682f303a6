#pragma once

// A shortcut for the common case of an address that a feed already writes in its canonical
// form ("https://cdn.example.com/show/ep1.mp3?x=1"): such an address is recognised by its
// characters alone and needs no parse. Feeds carry several addresses per item and notes carry
// many links, so this keeps the full URL parser for the addresses that need it.

#include <optional>
#include <string>
#include <string_view>

namespace feed {

// What validate_url would return for `text` when `text` is an absolute http or https address
// already in serialised form (lower-case host of ASCII letters, digits, "." and "-", no
// credentials, no default port, no characters the serialiser would encode, no dot segments);
// nullopt whenever that cannot be told from the characters, and the full rule must decide.
// Resolving such an address against any base gives the address itself.
std::optional<std::string> plain_http_address(std::string_view text);

} // namespace feed
