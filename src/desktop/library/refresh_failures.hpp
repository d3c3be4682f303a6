#pragma once

// How a feed that could not be refreshed is worded: one fixed sentence per kind of failure, and
// the per-show notices rebuilt at every reload from the errors stored with each show.

#include "core/store/episodes.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refresh {

enum class RefreshFailureClass : std::uint8_t {
    Transient = 0,   // a later refresh may succeed: the notice, not the error line
    NotFound = 1,    // HTTP 404
    Gone = 2,        // HTTP 410
    InvalidFeed = 3, // the answer is no podcast feed
    Other = 4,
};

// The status of "feed request failed with HTTP status {n}", when the text is exactly that.
std::optional<std::uint16_t> http_status_of(std::string_view text);
// 404 and 410 have their own class; 408, 429 and 5xx are transient; anything else is Other.
RefreshFailureClass class_of_status(std::uint16_t status);

// "Couldn't refresh {title}. …" with the title's white space collapsed.
std::string failure_text(RefreshFailureClass failure, std::string_view title);

// A failure after the feed was fetched (it could not be stored, or the lists could not be read
// again) is none of the address's doing: "Couldn't refresh {title}: {error chain}", the status
// line's "Label: chain" form, with the title collapsed as above.
std::string after_fetch_failure_text(std::string_view title, const Error& error);

// The notice of each show whose stored refresh state carries an error, by subscription id.
std::map<std::string, std::string> failure_notices(Store& store, const std::vector<store::SubscriptionSummary>& subscriptions);

} // namespace refresh
