// The shortcut for canonical addresses must agree with the full address rule whenever it
// answers.
#include "feed/plain_link.hpp"
#include "net/address.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto plain = feed::plain_http_address(text);
    if (!plain) return 0;
    auto full = feed::validate_url(text);
    if (!full || *full != *plain) std::abort();
    return 0;
}
