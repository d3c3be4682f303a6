// Fuzzes artwork validation: any bytes, with any declared type, must end in a verdict and
// never in a crash, a hang or an allocation past the decoding limits.
//
// The first byte picks the declared Content-Type; the rest is the image.

#include "core/artwork/format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::array<std::optional<std::string>, 5> types = {
        std::nullopt, "image/png", "image/jpeg", "image/webp", "application/octet-stream"};
    const auto& type = types[data[0] % types.size()];
    auto verdict = artwork::validate_artwork(artwork::Bytes(data + 1, size - 1), type);
    if (verdict) {
        auto sniffed = artwork::sniff_format(artwork::Bytes(data + 1, size - 1));
        if (!sniffed || *sniffed != *verdict) __builtin_trap();
    }
    return 0;
}
