/*
 * Returns a local file for an artwork URL, downloading it only when no copy exists. The URL's hash
 * names the file, so the folder itself serves as the index. New bytes pass validate_artwork before
 * anything is written, and the folder is emptied, if full, before the new file goes in.
 */
#include "core/artwork/preview.hpp"

#include "base/file_io.hpp"
#include "base/uuid.hpp"
#include "core/artwork/download.hpp"
#include "core/artwork/format.hpp"
#include "core/artwork/siphash.hpp"
#include "core/store/paths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace artwork {

namespace fs = std::filesystem;

std::string preview_hash(std::string_view url) {
    std::string input(url);
    input += '\xff';
    return fmt::format("{:016x}", siphash13(input));
}

Result<fs::path> fetch_preview(const fs::path& media_dir, const std::string& url) {
    // A trailing slash leaves no file name, so "/data/media/" is first cut to "/data/media",
    // giving "/data/artwork-previews". A bare root has no name to replace and is refused.
    fs::path media = media_dir;
    while (!media.has_filename() && media.has_relative_path()) media = media.parent_path();
    if (!media.has_filename()) return base::fail("media and preview directories must differ");
    const fs::path previews = paths::normalize(fs::path(media).replace_filename("artwork-previews"));
    // Without this check, a media folder itself named "artwork-previews" would be emptied along
    // with the previews.
    if (previews == paths::normalize(media)) return base::fail("media and preview directories must differ");

    const std::string hash = preview_hash(url);
    // The kind is unknown before the download, so each extension is tried.
    for (auto format : {ArtworkFormat::Jpeg, ArtworkFormat::Png, ArtworkFormat::WebP}) {
        const fs::path candidate = previews / fmt::format("{}.{}", hash, extension(format));
        if (base::file_io::regular_file_size(candidate)) return candidate;
    }

    auto fetched = TRY(download_artwork(url));
    const ArtworkFormat format = TRY(validate_artwork(as_bytes(fetched.bytes), fetched.content_type));

    std::error_code ec;
    fs::create_directories(previews, ec);
    if (ec) return base::fail(base::file_io::code_error(ec));
    std::size_t entries = 0;
    for (fs::directory_iterator it(previews, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++entries;
    if (ec) return base::fail(base::file_io::code_error(ec));
    // With 399 entries the new file becomes the 400th; the next download then empties the folder.
    // Paths returned earlier may stop existing at that point.
    if (entries >= MAX_PREVIEW_ENTRIES) {
        // Bounded without bookkeeping: the whole folder goes, subfolders excepted.
        for (fs::directory_iterator it(previews, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            (void)::unlink(it->path().c_str());
        if (ec) return base::fail(base::file_io::code_error(ec));
    }

    const fs::path final_path = previews / fmt::format("{}.{}", hash, extension(format));
    // The random part keeps two calls for one URL from sharing a partial file.
    const fs::path partial = previews / fmt::format(".{}.{}.part", hash, base::uuid::v4());
    // A preview is a cache: not worth a flush to the disk. One that cannot be written leaves no
    // partial file behind.
    TRY(base::file_io::replace_file(final_path, partial, fetched.bytes, {.flush = false}));
    return final_path;
}

} // namespace artwork
