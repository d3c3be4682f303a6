#pragma once

// Fetching one podcast feed: the address rule on the caller's address and on every redirect
// target, redirects followed by hand, a 10 MiB limit, a UTF-8 check, and up to three attempts
// when the body breaks off while it is being received.

#include <atomic>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "feed/feed.hpp"

namespace feed {

// Marks a transfer that broke off while the body was arriving (reset, abort, premature end,
// undecodable compression) and may succeed when repeated. It sits in the error chain under the
// text "feed transfer failed after {attempts} attempt(s)", over `source`.
struct TransientTransferError {
    Error source;
    unsigned attempts = 1;
};

// Fetches and parses the feed at `address`. Every call is a full fetch; blocking. Setting
// `cancel` from another thread ends the transfer at once (http::ClientError::cancelled), and no
// further attempt or redirect is made.
[[nodiscard]] Result<ParsedFeed> fetch_feed(std::string_view address, const std::atomic<bool>* cancel = nullptr);

// fetch_feed's body: empty only for a 304 answer to the first attempt.
[[nodiscard]] Result<std::optional<ParsedFeed>> fetch_and_parse(std::string_view address,
                                                                const std::atomic<bool>* cancel = nullptr);

// A failure while reading the body becomes a TransientTransferError (for `attempt`) when
// repeating may help; any other failure comes back unchanged.
Error classify_transfer_error(Error failure, unsigned attempt = 1);

} // namespace feed
