#pragma once

// The image codec behind artwork, over libvips. Every decode is of one known kind, checks the
// header against the limits before any pixel is decoded, and fails on truncated data.

#include "base/error.hpp"
#include "core/artwork/format.hpp"

#include <memory>
#include <string>

typedef struct _VipsImage VipsImage;

namespace artwork::image {

struct ImageDeleter {
    void operator()(VipsImage* image) const;
};
using ImagePtr = std::unique_ptr<VipsImage, ImageDeleter>;

// Starts libvips once per process (thread-safe) with its operation cache off, so that decoded
// artwork is not kept alive behind our back.
[[nodiscard]] Result<void> ensure_started();

// Decodes the whole image into memory. Errors are the decoder's own texts.
[[nodiscard]] Result<ImagePtr> decode(ArtworkFormat format, Bytes bytes);

int width(const VipsImage& image);
int height(const VipsImage& image);

// Lanczos3 to exactly target_width x target_height.
[[nodiscard]] Result<ImagePtr> resize(VipsImage& image, int target_width, int target_height);

// PNG with default settings, JPEG at quality 75, lossless WebP.
[[nodiscard]] Result<std::string> encode(VipsImage& image, ArtworkFormat format);

// The decoder's text for data that matches no image kind it knows.
std::string unknown_format_error(Bytes bytes);

} // namespace artwork::image
