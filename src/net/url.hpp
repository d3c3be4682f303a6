#pragma once

// A URL parser and serialiser that follows the WHATWG URL Standard byte for byte: the same
// addresses a browser accepts, resolved and written out the same way. Feed addresses, redirect
// targets, links inside feeds and server answers all go through it, so every part of the
// program agrees on what an address means and on its canonical text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace url {

struct Url {
    std::string scheme;   // lower case, without the ":"
    std::string username; // percent-encoded
    std::string password; // percent-encoded
    // The serialised host: a domain in ASCII, a dotted IPv4 address, "[v6]", an opaque host of
    // a non-special scheme, or empty (file URLs). Absent for URLs without an authority.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port; // absent when missing or the scheme's default
    // Path segments of a hierarchical path ("/a/b" is {"a", "b"}), percent-encoded.
    std::vector<std::string> path;
    // Set instead of `path` for URLs such as "mailto:x" whose path is one opaque text.
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;    // without the "?"
    std::optional<std::string> fragment; // without the "#"

    // The URL serialiser.
    std::string href() const;

    bool is_special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }

    // The getters of the URL API: "http:", "host:8080", "8080" or "", "/a/b", "?q" or "",
    // "#f" or "".
    std::string protocol() const { return scheme + ":"; }
    std::string host_and_port() const;
    std::string hostname() const { return host.value_or(""); }
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    // Replaces the path as the URL API's pathname setter does (percent-encoding and
    // dot-segment rules apply); a URL with an opaque path is left unchanged.
    void set_path(std::string_view path_text);
    // Replaces the query as the search setter does: an empty text removes it, "?" leaves it empty.
    void set_query(std::string_view query_text);
    void clear_query() { query.reset(); }
    void clear_fragment() { fragment.reset(); }
};

// Parses `input` as an absolute URL, or as a reference relative to `base` when one is given.
// Failures carry a short lower-case reason ("invalid port", "relative URL without a base").
[[nodiscard]] Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Parses `input` against the text of a base URL; fails when the base itself does not parse.
[[nodiscard]] Result<Url> resolve(std::string_view input, std::string_view base);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decoding of a byte string; malformed escapes stay as they are.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded serialisation of one name or value (space becomes "+"),
// and of a whole list of pairs joined with "&".
std::string form_encode(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace url
