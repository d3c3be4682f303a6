// Fuzzes the URL parser: no input may crash it, and whatever it accepts must serialise to a
// text that parses back to itself. The address rules built on it must be idempotent.
//
// The input is an address, optionally followed by a NUL byte and a base address.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/address.hpp"
#include "net/url.hpp"

namespace {

void check_round_trip(const url::Url& u) {
    const std::string href = u.href();
    auto again = url::parse(href);
    if (!again || again->href() != href) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string_view input = all;
    std::string_view base_text = "http://user:pw@h.test:8080/a/b/c?q=1#f";
    if (auto nul = all.find('\0'); nul != std::string_view::npos) {
        input = all.substr(0, nul);
        base_text = all.substr(nul + 1);
    }

    if (auto u = url::parse(input)) check_round_trip(*u);
    if (auto base = url::parse(base_text)) {
        if (auto u = url::parse(input, &*base)) check_round_trip(*u);
    }

    if (auto valid = feed::validate_url(input)) {
        auto twice = feed::validate_url(*valid);
        if (!twice || *twice != *valid) __builtin_trap();
    }
    if (auto normal = feed::normalize_url(input)) {
        auto twice = feed::normalize_url(*normal);
        if (!twice || *twice != *normal) __builtin_trap();
    }
    return 0;
}
