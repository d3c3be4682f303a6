/*
 * Builds scaled copies of a cached image and later picks one for display. Both halves rely on
 * variant_path() giving the same name for the same size, since no list of variants is stored: a
 * variant exists if its file does. Copies go through StagedFile in the image's own folder, so the
 * publishing rename stays within one directory.
 */
#include "core/artwork/variants.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "core/artwork/format.hpp"
#include "core/artwork/image.hpp"
#include "core/artwork/staged_file.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>

namespace artwork {

namespace fs = std::filesystem;

std::string variant_path(const std::string& path, std::uint32_t size) {
    fs::path p(path);
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    std::string leaf;
    // A leading dot does not start an extension: ".cover" at 128 becomes ".cover.128", not
    // ".128.cover".
    if (dot == std::string::npos || dot == 0) {
        leaf = fmt::format("{}.{}", base::unicode::decode_lossy(name), size);
    } else {
        leaf = fmt::format("{}.{}.{}", base::unicode::decode_lossy(name.substr(0, dot)), size,
                           base::unicode::decode_lossy(name.substr(dot + 1)));
    }
    return p.replace_filename(leaf).string();
}

namespace {

bool usable_display_file(const std::string& path) {
    const auto size = base::file_io::regular_file_size(path);
    return size && *size >= 1 && *size <= MAX_ARTWORK_BYTES;
}

} // namespace

Result<std::uint32_t> make_variants(const std::string& path) {
    const auto size = base::file_io::regular_file_size(path);
    // A missing, empty or oversized file means no variants, not an error.
    if (!size || *size < 1 || *size > MAX_ARTWORK_BYTES) return 0u;
    const std::string bytes = TRY(base::file_io::read_file(path, MAX_ARTWORK_BYTES).context("read cached artwork"));
    const ArtworkFormat format = TRY(sniff_format(as_bytes(bytes)));
    auto decoded = image::decode(format, as_bytes(bytes));
    if (!decoded) return base::fail(std::move(decoded).error().context("invalid artwork or artwork exceeds decode/dimension limits"));
    const int w = image::width(**decoded);
    const int h = image::height(**decoded);
    const int larger = std::max(w, h);
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return base::fail("artwork path has no directory");

    std::uint32_t written = 0;
    for (std::uint32_t n : ARTWORK_VARIANT_SIZES) {
        // A 300x200 image has 300 as its larger side, so it gets 128 and 256 but not 512, which
        // would enlarge it.
        if (static_cast<int>(n) >= larger) continue;
        const std::string target = variant_path(path, n);
        if (base::file_io::regular_file_size(target)) continue; // never rewritten, whatever its size
        // The smaller ratio fits both sides into an n by n box: 1000x500 at 128 takes 0.128 rather
        // than 0.256 and gives 128x64. The minimum of 1 matters for thin images: 2000x3 at 128
        // would otherwise round its height from 0.19 to 0.
        const double factor = std::min(static_cast<double>(n) / w, static_cast<double>(n) / h);
        const int tw = std::max(1, static_cast<int>(std::lround(w * factor)));
        const int th = std::max(1, static_cast<int>(std::lround(h * factor)));
        auto scaled = image::resize(**decoded, tw, th);
        if (!scaled) return base::fail(std::move(scaled).error().context("encode artwork variant"));
        const std::string encoded = TRY(image::encode(**scaled, format).context("encode artwork variant"));
        auto staged = TRY(StagedFile::create(parent).context("create artwork variant temp file"));
        TRY(staged.write_and_flush(encoded));
        TRY(staged.publish(target).context("publish artwork variant"));
        ++written;
    }
    return written;
}

std::optional<std::string> cached_path_for_size(const std::optional<std::string>& path, std::uint32_t size) {
    if (!path) return std::nullopt;
    auto try_variant = [&](std::uint32_t n) -> std::optional<std::string> {
        auto candidate = variant_path(*path, n);
        if (usable_display_file(candidate)) return candidate;
        return std::nullopt;
    };
    // Holds the sizes at least as large as the request, smallest first: 200 tries 256, then 512.
    // Above 512 it stays empty, so the original is tried first.
    std::span<const std::uint32_t> preferred;
    if (size <= 128) {
        preferred = std::span(ARTWORK_VARIANT_SIZES).subspan(0);
    } else if (size <= 256) {
        preferred = std::span(ARTWORK_VARIANT_SIZES).subspan(1);
    } else if (size <= 512) {
        preferred = std::span(ARTWORK_VARIANT_SIZES).subspan(2);
    }
    for (std::uint32_t n : preferred) {
        if (auto v = try_variant(n)) return v;
    }
    if (usable_display_file(*path)) return *path;
    // With the original unusable too, any variant is better than none, and the largest loses the
    // least detail.
    for (auto it = ARTWORK_VARIANT_SIZES.rbegin(); it != ARTWORK_VARIANT_SIZES.rend(); ++it) {
        if (auto v = try_variant(*it)) return v;
    }
    return std::nullopt;
}

} // namespace artwork
