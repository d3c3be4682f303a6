/*
 * Accepts or refuses web addresses and writes the accepted ones in one form: validate_url and
 * normalize_url both go through parse_usable, so they take the same texts and differ only in the
 * path they write.
 */
#include "net/address.hpp"

#include <fmt/format.h>

#include "base/build_info.hpp"
#include "base/unicode.hpp"
#include "net/url.hpp"

namespace feed {
namespace {

Result<url::Url> parse_usable(std::string_view text) {
    auto parsed = url::parse(base::unicode::trim(text));
    if (!parsed) return base::fail(std::move(parsed).error().context("enter a complete HTTP or HTTPS URL"));
    url::Url u = std::move(*parsed);
    if ((u.scheme != "http" && u.scheme != "https") || !u.host || u.host->empty())
        return base::fail("only HTTP and HTTPS feed/media URLs are supported");
    if (u.has_credentials()) return base::fail("URLs with embedded credentials are not supported");
    u.clear_fragment();
    return u;
}

} // namespace

Result<std::string> validate_url(std::string_view text) {
    url::Url u = TRY(parse_usable(text));
    return u.href();
}

Result<std::string> normalize_url(std::string_view text) {
    url::Url u = TRY(parse_usable(text));
    std::string path = u.pathname();
    while (path.ends_with('/')) path.pop_back();
    // A path of "/x//" has become "/x" by now, and "/" has become empty and is written as "/"
    // again. The query is left alone.
    u.set_path(path.empty() ? "/" : path);
    return u.href();
}

std::string user_agent() { return fmt::format("{}/{} ({})", base::product_name, base::product_version, base::platform_name); }

std::string normalize_media_type(std::string_view type) {
    // Without a ";" find returns npos, and substr then takes the whole text.
    std::string_view head = type.substr(0, type.find(';'));
    return base::unicode::ascii_lower(base::unicode::trim(head));
}

} // namespace feed
