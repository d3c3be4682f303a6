/*
 * Decides whether a cached artwork file can still be used and removes what is no longer wanted.
 * Validity needs both a usable path and a recognised signature in the leading bytes. Removal has
 * two stages: pruning only moves the paths of unreferenced rows into pending_file_deletions, while
 * unlinking a file and its variants is a separate call that touches no table.
 */
#include "core/artwork/cache.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "core/artwork/format.hpp"
#include "core/artwork/variants.hpp"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace artwork {


bool cached_file_is_valid(const std::string& path) {
    const auto usable = pick_cached_artwork(path, std::nullopt);
    if (!usable) return false;
    base::file_io::Fd fd(::open(usable->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    unsigned char head[64];
    const auto got = base::file_io::read_up_to(fd.get(), head, sizeof head);
    if (!got) return false;
    // A file shorter than 64 bytes is judged on the bytes actually read.
    return sniff_format(Bytes(head, *got)).has_value();
}

std::optional<std::string> pick_cached_artwork(const std::optional<std::string>& first,
                                               const std::optional<std::string>& second) {
    if (first) {
        if (auto p = is_usable_cache_file(*first)) return p;
    }
    if (second) {
        if (auto p = is_usable_cache_file(*second)) return p;
    }
    return std::nullopt;
}

Result<void> prune_unreferenced(Store& store) {
    auto& db = store.db();
    // Must run before the DELETE and with the same conditions, because the paths can no longer be
    // found once the rows are gone. OR IGNORE tolerates a path that is already queued.
    TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT path FROM artwork_cache WHERE "
                   "NOT EXISTS(SELECT 1 FROM subscriptions s WHERE s.artwork_url = artwork_cache.url) AND "
                   "NOT EXISTS(SELECT 1 FROM episodes e WHERE e.artwork_url = artwork_cache.url)"));
    TRY(db.execute(" DELETE FROM artwork_cache WHERE "
                   "NOT EXISTS(SELECT 1 FROM subscriptions s WHERE s.artwork_url = artwork_cache.url) AND "
                   "NOT EXISTS(SELECT 1 FROM episodes e WHERE e.artwork_url = artwork_cache.url)"));
    return {};
}

namespace {
bool has_image_extension(const std::string& path) {
    const std::string ext = base::unicode::ascii_lower(std::filesystem::path(path).extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}
} // namespace

Result<void> remove_cached_file(const std::string& path) {
    if (has_image_extension(path))
        for (std::uint32_t n : ARTWORK_VARIANT_SIZES) (void)::unlink(variant_path(path, n).c_str());
    // A file that is already gone (ENOENT) is reported as a failure too.
    if (::unlink(path.c_str()) != 0) return base::fail(base::file_io::errno_error(errno));
    return {};
}

} // namespace artwork
