/*
 * Reads, writes and removes the token file that sits beside a library's database, sealing its
 * content with AES-256-GCM when the key source gives a key. Installing builds the content, sealed
 * or plain, and replaces the file with it; loading tells the two forms apart by their first bytes,
 * opens a sealed one, then checks and trims the text the same way for both. The path is worked out
 * from the database path on each call, so a store holds no state but its key source. The free
 * functions at the end pass their calls on to one shared store.
 */
#include "core/sync_client/device_token.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "platform/token_key.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sync_client {

namespace fs = std::filesystem;

namespace {

// Encrypted files start with a NUL, which no plain token can hold: magic, 12-byte nonce,
// ciphertext, 16-byte tag. AES-256-GCM under the per-user key.
constexpr std::string_view magic{"\0OWKT1", 6};
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

using Key = std::array<std::uint8_t, 32>;

// Lets a unique_ptr own the OpenSSL context, so that the early returns below free it too.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Builds the whole file content in one string, with OpenSSL writing the ciphertext and tag
// straight into it. The nonce is drawn anew on each call, because GCM loses its protection when
// one key meets the same nonce twice. A failure at any step gives none, and the half-filled string
// is dropped.
std::optional<std::string> seal(const Key& key, std::string_view plain) {
    std::array<unsigned char, nonce_size> nonce{};
    if (RAND_bytes(nonce.data(), nonce_size) != 1) return std::nullopt;
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    std::string out(magic);
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce_size);
    const std::size_t start = out.size();
    // GCM ciphertext is exactly as long as its plaintext, so the final size is known beforehand: a
    // 40-byte token starts at 6 + 12 = 18, and the string grows to 18 + 40 + 16 = 74 bytes.
    out.resize(start + plain.size() + tag_size);
    int len = 0;
    // Taken after the resize, which may move the string's buffer.
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
    if (EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1) return std::nullopt;
    // The tag can be fetched only once the final step has run. It goes right behind the
    // ciphertext, where open_sealed looks for it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, dst + plain.size()) != 1) return std::nullopt;
    return out;
}

// Takes apart the layout seal writes. It does not look at the magic, only skips its length, so the
// caller must have matched it first.
std::optional<std::string> open_sealed(const Key& key, std::string_view data) {
    // The shortest sealed content is 6 + 12 + 16 = 34 bytes, for an empty text. Anything shorter
    // has to stop here, or the unsigned subtraction for text_size could wrap round.
    if (data.size() < magic.size() + nonce_size + tag_size) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.data() + magic.size());
    std::string_view body = data.substr(magic.size() + nonce_size);
    const std::size_t text_size = body.size() - tag_size;
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return std::nullopt;
    std::string plain(text_size, '\0');
    int len = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(text_size)) != 1) {
        return std::nullopt;
    }
    std::array<unsigned char, tag_size> tag{};
    std::copy_n(reinterpret_cast<const unsigned char*>(body.data() + text_size), tag_size, tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) != 1) return std::nullopt;
    int tail = 0;
    // The tag is compared in this step. Until it succeeds the bytes in plain are unverified, so a
    // wrong key or altered content must end in none and never hand them out.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1) {
        return std::nullopt;
    }
    return plain;
}

// A token is at most a few KiB; the cap only keeps a stray file out of memory.
constexpr std::uint64_t max_token_file_bytes = 1 << 20;

// True only when the path leads to nothing. Other stat failures, such as a folder that may not be
// searched, give false, so that loading goes on to the read and reports the error.
bool missing_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

} // namespace

// Folds an error into "no token". A caller that must tell a signed-out library from a token that
// cannot be read now has to call load_device_token itself.
bool DeviceTokenStore::has_device_token(const fs::path& db_path) {
    auto token = load_device_token(db_path);
    return token && token->has_value();
}

FileTokenStore::FileTokenStore() : keys_([](bool create) { return platform::token_key(create); }) {}

// Appends to the full file name instead of replacing its extension, so /data/a.db gives
// /data/a.db.sync-token and a.db and a.sqlite keep separate tokens. A path without a usable file
// name, such as one ending in a slash, gets a fixed name inside that folder.
fs::path token_file_path(const fs::path& db_path) {
    const fs::path name = db_path.filename();
    if (name.empty() || name == "." || name == "..") return db_path / "orbelwick.sync-token";
    fs::path result = db_path;
    result.replace_filename(name.string() + ".sync-token");
    return result;
}

Result<std::optional<std::string>> FileTokenStore::load_device_token(const fs::path& db_path) {
    const fs::path path = token_file_path(db_path);
    if (missing_file(path)) return std::optional<std::string>();
    // Past this point the file exists. Whatever keeps it from giving a token is reported, not
    // taken for a signed-out library: a key store that is away for a moment must not cost the
    // device its sign-in.
    std::string data =
        TRY(base::file_io::read_regular_file(path, max_token_file_bytes).context("read device token file"));
    std::string text;
    if (data.starts_with(magic)) {
        // Asks without creating: a key made now could not open a file sealed under an earlier one.
        // An empty key source counts as holding no key, since calling an empty std::function
        // throws.
        auto key = keys_ ? keys_(false) : Result<std::optional<Key>>(std::optional<Key>());
        if (!key) {
            return base::fail(
                std::move(key).error().context("the key store is not available, so the device token cannot be read"));
        }
        if (!*key) return base::fail("the key store holds no key for the device token; sign in again");
        auto plain = open_sealed(**key, data);
        if (!plain) return base::fail("the device token cannot be decrypted with this user's key; sign in again");
        text = std::move(*plain);
    } else {
        text = std::move(data);
    }
    if (!base::unicode::is_valid_utf8(text)) {
        return base::fail("the device token file does not hold text; sign in again");
    }
    auto trimmed = base::unicode::trim(text);
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional(std::string(trimmed));
}

Result<void> FileTokenStore::install_device_token(const fs::path& db_path, std::string_view token) {
    const fs::path path = token_file_path(db_path);
    // A bare file name has no parent path, and there is then no folder to make.
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return base::fail(ec.message());
    }
    std::string content;
    // Without a key store that answers, the owner-only file keeps the plain token.
    auto key = keys_ ? keys_(true) : Result<std::optional<Key>>(std::optional<Key>());
    if (key && *key) {
        auto sealed = seal(**key, token);
        // Once there is a key, a failure to seal is an error and the plain token is not written in
        // its place.
        if (!sealed) return base::fail("cannot encrypt the device token");
        content = std::move(*sealed);
    } else {
        content = std::string(token);
    }
    fs::path temporary = path;
    temporary += ".tmp";
    // Created owner-only from the first byte: a later chmod would leave a window in which the
    // token is readable by others. An earlier temporary file may have other modes; fix it too.
    return base::file_io::replace_file(path, temporary, content,
                                       {.mode = 0600, .owner_only = true, .no_follow = true})
        .context("install device token file");
}

Result<void> FileTokenStore::delete_device_token(const fs::path& db_path) {
    std::error_code ec;
    fs::remove(token_file_path(db_path), ec);
    // A file already gone passes as success, so deleting twice is harmless.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return base::fail(Error(ec.message()).context("delete device token file"));
    }
    return {};
}

// Built on the first call, which C++ makes thread-safe for a local static, and the same object is
// returned from then on.
DeviceTokenStore& file_token_store() {
    static FileTokenStore store;
    return store;
}

Result<std::optional<std::string>> load_device_token(const fs::path& db_path) {
    return file_token_store().load_device_token(db_path);
}
Result<void> install_device_token(const fs::path& db_path, std::string_view token) {
    return file_token_store().install_device_token(db_path, token);
}
Result<void> delete_device_token(const fs::path& db_path) { return file_token_store().delete_device_token(db_path); }
bool has_device_token(const fs::path& db_path) { return file_token_store().has_device_token(db_path); }

} // namespace sync_client
