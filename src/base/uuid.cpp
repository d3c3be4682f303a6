/*
 * Converts UUIDs between 16 raw bytes and hyphenated text, and makes random and name-based ones.
 * Both generators fill a byte array, stamp the version and variant bits into it and finish through
 * format; parse reads text back and doubles as the shape test.
 */
#include "base/uuid.hpp"

#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "base/random.hpp"

namespace base::uuid {

std::string format(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, so 32 digits and 4 hyphens fill the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

std::optional<Bytes> parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    std::size_t k = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each digit group has an even length, so i + 1 never lands on a hyphen position or passes
        // index 35.
        int hi = hex_digit_value(text[i]), lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return b;
}

bool is_uuid_shaped(std::string_view text) { return parse(text).has_value(); }

std::string v4() {
    Bytes b;
    base::fill_random(b);
    // A random 0xFF becomes 0x4F here and 0xBF in byte 8.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return format(b);
}

std::string v5(std::string_view namespace_uuid, std::string_view name) {
    auto ns = parse(namespace_uuid);
    std::string input;
    if (ns) input.assign(reinterpret_cast<const char*>(ns->data()), ns->size());
    input.append(name);
    auto digest = hash::sha1_bytes(input);
    Bytes b;
    for (std::size_t i = 0; i < 16; ++i) b[i] = digest[i];
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x50);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return format(b);
}

} // namespace base::uuid
