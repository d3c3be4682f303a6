/*
 * Looks up a 32-byte key in the Secret Service and, on request, makes and stores one when no
 * usable key is found. The key is kept there as 64 hex digits, so the lookup decodes text and the
 * store encodes it, and both must use the same schema and attribute to reach the same item. The
 * calls are synchronous and block until the service answers.
 */
#include "platform/token_key.hpp"

#include <cstdlib>
#include <libsecret/secret.h>
#include <openssl/rand.h>
#include <string>

namespace platform {

namespace {

const SecretSchema* schema() {
    // Static, so the returned pointer stays valid. Lookups match the schema name too, so changing
    // it or the attribute would leave stored keys unfound.
    static const SecretSchema s = {
        "org.orbelwick.DeviceTokenKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

constexpr const char hex_digits[] = "0123456789abcdef";

// Accepts exactly 64 lower-case digits, the form token_key writes; null, another length or any
// other character gives nullopt.
std::optional<TokenKey> from_hex(const char* text) {
    if (!text) return std::nullopt;
    std::string s(text);
    if (s.size() != 64) return std::nullopt;
    TokenKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = nibble(s[2 * i]);
        const int lo = nibble(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "a7" gives 10 * 16 + 7 = 167.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

} // namespace

Result<std::optional<TokenKey>> token_key(bool create_when_missing) {
    // No session bus: nothing to ask, and libsecret would only fail after trying to start one.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return base::fail("no session bus");
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "purpose", "device-token-key", nullptr);
    if (error) {
        std::string message = error->message ? error->message : "the Secret Service failed";
        g_error_free(error);
        return base::fail(std::move(message));
    }
    // Null without an error means no item matched. Text that from_hex rejects is treated likewise
    // and falls through.
    if (found) {
        auto key = from_hex(found);
        secret_password_free(found);
        if (key) return std::optional(*key);
    }
    if (!create_when_missing) return std::optional<TokenKey>();
    TokenKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return base::fail("cannot make a key");
    std::string hex;
    for (auto b : key) {
        hex.push_back(hex_digits[b >> 4]);
        hex.push_back(hex_digits[b & 15]);
    }
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Orbelwick device token key",
                                                       hex.c_str(), nullptr, &error, "purpose", "device-token-key",
                                                       nullptr);
    // Copied before g_error_free releases the text; unused when the store succeeds.
    std::string message = error && error->message ? error->message : "the Secret Service refused the key";
    if (error) g_error_free(error);
    if (!stored) return base::fail(std::move(message));
    return std::optional(key);
}

} // namespace platform
