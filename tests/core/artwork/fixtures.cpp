/*
 * Makes test pictures with a predictable pixel pattern and reads encoded pictures back for
 * comparison. Encoding and decoding go through artwork::image, so the tests meet the same codec
 * behaviour as the program. Making a picture throws on failure, while reading one back reports
 * failure through its return value.
 */
#include "fixtures.hpp"

#include "core/artwork/image.hpp"

#include <stdexcept>
#include <vector>
#include <vips/vips.h>

namespace artwork_fixtures {

std::string make_image(artwork::ArtworkFormat format, int w, int h, int bands) {
    if (!artwork::image::ensure_started()) throw std::runtime_error("vips");
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * bands);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * w + x) * bands];
            // The ramp runs from 0 to 255 across the width: with w = 4 the columns hold 0, 85, 170
            // and 255. The max keeps a one-pixel side from dividing by zero.
            p[0] = static_cast<unsigned char>(x * 255 / std::max(1, w - 1));
            if (bands > 1) p[1] = static_cast<unsigned char>(y * 255 / std::max(1, h - 1));
            if (bands > 2) p[2] = static_cast<unsigned char>((x ^ y) & 0xff);
            // Alpha stays within 128 to 255, so no pixel is fully transparent and its colour
            // survives premultiplying.
            if (bands > 3) p[3] = static_cast<unsigned char>(128 + (x % 128));
        }
    }
    // The copying constructor is used so the image does not depend on the local pixel vector.
    VipsImage* img = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), w, h, bands, VIPS_FORMAT_UCHAR);
    if (!img) throw std::runtime_error("vips image");
    artwork::image::ImagePtr owned(img);
    auto encoded = artwork::image::encode(*img, format);
    if (!encoded) throw std::runtime_error(encoded.error().full());
    return *encoded;
}

std::pair<int, int> dimensions(const std::string& bytes) {
    auto format = artwork::sniff_format(artwork::as_bytes(bytes));
    if (!format) return {-1, -1};
    auto decoded = artwork::image::decode(*format, artwork::as_bytes(bytes));
    if (!decoded) return {-1, -1};
    return {artwork::image::width(**decoded), artwork::image::height(**decoded)};
}

std::vector<double> pixel(const std::string& bytes, int x, int y) {
    auto format = artwork::sniff_format(artwork::as_bytes(bytes));
    if (!format) return {};
    auto decoded = artwork::image::decode(*format, artwork::as_bytes(bytes));
    if (!decoded) return {};
    double* values = nullptr;
    int n = 0;
    if (vips_getpoint(decoded->get(), &values, &n, x, y, nullptr) != 0) return {};
    std::vector<double> out(values, values + n);
    // vips_getpoint allocates the array, so it is copied into the vector and then released with
    // GLib's own function.
    g_free(values);
    return out;
}

} // namespace artwork_fixtures
