#pragma once

// Small documents that a feed links to (chapter files, transcripts), fetched one at a time on a
// worker thread: redirects are followed here, hop by hop, so that every address passes the
// program's URL rule before it is requested, and the body is bounded by the caller's cap.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace net {

struct FetchedDocument {
    std::string body;                      // the last hop's body, at most the cap long
    std::string final_url;                 // the validated address that answered
    std::optional<std::string> media_type; // of the last hop's Content-Type, when usable
};

inline constexpr unsigned max_document_redirects = 10;

// GET with at most ten followed redirects (301, 302, 303, 307, 308). `label` names the kind
// of document in error messages ("chapters", "transcript").
[[nodiscard]] Result<FetchedDocument> get_following_redirects(std::string_view url, std::uint64_t cap,
                                                              std::string_view label);

} // namespace net

namespace text {

// Lossy UTF-8 decoding (each ill-formed subpart becomes U+FFFD) without one leading byte
// order mark.
std::string utf8_without_bom(std::string_view bytes);

} // namespace text
