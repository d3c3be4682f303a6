/*
 * Hashes whole in-memory buffers with OpenSSL's one-shot digest call; the text forms take the raw
 * digest and spell it through to_hex.
 */
#include "base/hash.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace base::hash {

namespace {
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::string_view data) {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    // A failed call or a digest length other than N ends the process, so callers get no error to
    // handle.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) std::abort();
    return out;
}
} // namespace

std::array<std::uint8_t, 20> sha1_bytes(std::string_view data) { return digest<20>(EVP_sha1(), data); }
std::array<std::uint8_t, 32> sha256_bytes(std::string_view data) { return digest<32>(EVP_sha256(), data); }

std::string to_hex(const std::uint8_t* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // High nibble first: byte 0xA5 gives "a5", and n bytes give 2n characters.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string sha1_hex(std::string_view data) {
    auto d = sha1_bytes(data);
    return to_hex(d.data(), d.size());
}
std::string sha256_hex(std::string_view data) {
    auto d = sha256_bytes(data);
    return to_hex(d.data(), d.size());
}

} // namespace base::hash
