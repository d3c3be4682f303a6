#include "core/artwork/image.hpp"

#include <vips/vips.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>
#include <cstring>
#include <mutex>

namespace artwork::image {

void ImageDeleter::operator()(VipsImage* image) const {
    if (image) g_object_unref(image);
}

namespace {

// libvips keeps one error buffer per process; take its text and clear it.
Error vips_failure(std::string_view fallback) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = fallback;
    return Error(text);
}

ImagePtr adopt(VipsImage* image) { return ImagePtr(image); }

struct RegionDeleter {
    void operator()(VipsRegion* region) const { g_object_unref(region); }
};

// Pulls every pixel through a region on the calling thread, a band of rows at a time. The
// library's own worker pool can lose a decoder's error when a truncated file fails in one of
// its threads, and a damaged image must never pass as decoded.
Result<ImagePtr> decode_on_this_thread(VipsImage& header) {
    ImagePtr out = adopt(vips_image_new_memory());
    if (!out || vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_ANY, &header, nullptr) != 0 ||
        vips_image_write_prepare(out.get()) != 0)
        return base::fail(vips_failure("image buffer could not be prepared"));
    std::unique_ptr<VipsRegion, RegionDeleter> region(vips_region_new(&header));
    if (!region) return base::fail(vips_failure("image region could not be created"));
    const int w = header.Xsize;
    const int h = header.Ysize;
    const std::size_t line = VIPS_IMAGE_SIZEOF_LINE(out.get());
    constexpr int rows_per_band = 64;
    for (int top = 0; top < h; top += rows_per_band) {
        VipsRect rect{0, top, w, std::min(rows_per_band, h - top)};
        if (vips_region_prepare(region.get(), &rect) != 0)
            return base::fail(vips_failure("image data could not be decoded"));
        for (int y = rect.top; y < rect.top + rect.height; ++y)
            std::memcpy(VIPS_IMAGE_ADDR(out.get(), 0, y), VIPS_REGION_ADDR(region.get(), 0, y), line);
    }
    return out;
}


// Lanczos3 weights of one axis: for each output position, the first input index and the
// normalised weights of the inputs it covers.
struct AxisWeights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // `taps` per output position
    int taps = 0;
};

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

AxisWeights axis_weights(int in_size, int out_size) {
    AxisWeights a;
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    a.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    a.first.resize(out_size);
    a.count.resize(out_size);
    a.weights.assign(static_cast<std::size_t>(out_size) * a.taps, 0.0f);
    std::vector<double> w(a.taps);
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
        int hi = std::min(in_size, static_cast<int>(std::floor(center + support + 0.5)));
        hi = std::min(hi, lo + a.taps);
        double sum = 0.0;
        for (int x = lo; x < hi; ++x) {
            w[x - lo] = lanczos3((x + 0.5 - center) / filter_scale);
            sum += w[x - lo];
        }
        a.first[i] = lo;
        a.count[i] = hi - lo;
        for (int x = lo; x < hi; ++x)
            a.weights[static_cast<std::size_t>(i) * a.taps + (x - lo)] = static_cast<float>(sum != 0.0 ? w[x - lo] / sum : 0.0);
    }
    return a;
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void accumulate_row(float* acc, const unsigned char* src, float f,
                                                                       std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) acc[x] += f * static_cast<float>(src[x]);
}

// Four source rows per sweep: a quarter of the loads and stores of the accumulator row.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void accumulate_rows4(float* acc, const unsigned char* s0,
                                                                        const unsigned char* s1, const unsigned char* s2,
                                                                        const unsigned char* s3, const float* f,
                                                                        std::size_t n) {
    const float f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3];
    for (std::size_t x = 0; x < n; ++x)
        acc[x] += f0 * static_cast<float>(s0[x]) + f1 * static_cast<float>(s1[x]) + f2 * static_cast<float>(s2[x]) +
                  f3 * static_cast<float>(s3[x]);
}

// One output row of the horizontal pass. Four partial sums per band run side by side: a single
// running sum per band would wait on each multiply-add in turn.
template <int B>
void horizontal_row_bands(const float* src, unsigned char* dst, const AxisWeights& hx, int tw) {
    for (int ox = 0; ox < tw; ++ox) {
        const float* wt = &hx.weights[static_cast<std::size_t>(ox) * hx.taps];
        const float* first = src + static_cast<std::size_t>(hx.first[ox]) * B;
        const int count = hx.count[ox];
        float part[4][B] = {};
        int k = 0;
        for (; k + 4 <= count; k += 4) {
            for (int j = 0; j < 4; ++j) {
                const float w = wt[k + j];
                const float* p = first + static_cast<std::size_t>(k + j) * B;
                for (int b = 0; b < B; ++b) part[j][b] += w * p[b];
            }
        }
        for (; k < count; ++k) {
            const float* p = first + static_cast<std::size_t>(k) * B;
            for (int b = 0; b < B; ++b) part[0][b] += wt[k] * p[b];
        }
        for (int b = 0; b < B; ++b) {
            const float sum = (part[0][b] + part[1][b]) + (part[2][b] + part[3][b]);
            dst[static_cast<std::size_t>(ox) * B + b] = static_cast<unsigned char>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
}

void horizontal_row(const float* src, unsigned char* dst, const AxisWeights& hx, int tw, int bands) {
    switch (bands) {
    case 1: return horizontal_row_bands<1>(src, dst, hx, tw);
    case 2: return horizontal_row_bands<2>(src, dst, hx, tw);
    case 3: return horizontal_row_bands<3>(src, dst, hx, tw);
    default: return horizontal_row_bands<4>(src, dst, hx, tw);
    }
}

// Separable Lanczos3 for 8-bit images without alpha, rows first: the vertical pass runs along
// whole rows with one weight at a time, which the compiler turns into wide vector code, and the
// horizontal pass then only touches the few output rows.
Result<ImagePtr> resize_uchar(VipsImage& image, int tw, int th) {
    const int w = image.Xsize;
    const int h = image.Ysize;
    const int bands = image.Bands;
    const std::size_t row = static_cast<std::size_t>(w) * bands;
    const auto* in = static_cast<const unsigned char*>(vips_image_get_data(&image));
    if (!in) return base::fail(vips_failure("image pixels are not in memory"));
    const AxisWeights vy = axis_weights(h, th);
    const AxisWeights hx = axis_weights(w, tw);

    std::vector<float> mid(static_cast<std::size_t>(th) * row);
    std::vector<unsigned char> out(static_cast<std::size_t>(tw) * th * bands);
    // Column strips keep the input rows that neighbouring output rows share in the core's own
    // cache; sweeping whole rows instead makes the pass wait on memory.
    constexpr std::size_t strip = 2048;
    auto rows = [&](int from, int to) {
        for (std::size_t x0 = 0; x0 < row; x0 += strip) {
            const std::size_t len = std::min(strip, row - x0);
            for (int oy = from; oy < to; ++oy) {
                float* acc = &mid[static_cast<std::size_t>(oy) * row + x0];
                const float* wt = &vy.weights[static_cast<std::size_t>(oy) * vy.taps];
                const unsigned char* first = in + static_cast<std::size_t>(vy.first[oy]) * row + x0;
                int k = 0;
                for (; k + 4 <= vy.count[oy]; k += 4) {
                    const unsigned char* r0 = first + static_cast<std::size_t>(k) * row;
                    accumulate_rows4(acc, r0, r0 + row, r0 + 2 * row, r0 + 3 * row, wt + k, len);
                }
                for (; k < vy.count[oy]; ++k) accumulate_row(acc, first + static_cast<std::size_t>(k) * row, wt[k], len);
            }
        }
        for (int oy = from; oy < to; ++oy)
            horizontal_row(&mid[static_cast<std::size_t>(oy) * row], &out[static_cast<std::size_t>(oy) * tw * bands], hx, tw,
                           bands);
    };
    // A few plain threads over bands of output rows; each writes only its own rows.
    const int workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    const int per = (th + workers - 1) / workers;
    if (workers == 1 || th < 16) {
        rows(0, th);
    } else {
        std::vector<std::thread> threads;
        for (int from = per; from < th; from += per) threads.emplace_back(rows, from, std::min(th, from + per));
        rows(0, std::min(th, per));
        for (auto& t : threads) t.join();
    }

    VipsImage* made = vips_image_new_from_memory_copy(out.data(), out.size(), tw, th, bands, VIPS_FORMAT_UCHAR);
    if (!made) return base::fail(vips_failure("resize failed"));
    ImagePtr result = adopt(made);
    made->Type = image.Type; // keep sRGB, B_W or CMYK for the encoder
    // The colour profile goes with the pixels, or wide-gamut artwork shifts in colour.
    if (vips_image_get_typeof(&image, VIPS_META_ICC_NAME)) {
        const void* data = nullptr;
        size_t length = 0;
        if (vips_image_get_blob(&image, VIPS_META_ICC_NAME, &data, &length) == 0 && data && length > 0)
            vips_image_set_blob_copy(made, VIPS_META_ICC_NAME, data, length);
    }
    return result;
}

} // namespace

Result<void> ensure_started() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        if (vips_init("orbelwick") != 0) return;
        // Decoder warnings about damaged input come back to us as errors; do not also print them.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        // Every image here is decoded once and then dropped; a cache would only hold memory.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        ok = true;
    });
    if (!ok) return base::fail("image library failed to start");
    return {};
}

Result<ImagePtr> decode(ArtworkFormat format, Bytes bytes) {
    TRY(ensure_started());
    VipsImage* raw = nullptr;
    // The loaders read lazily: this opens the header only.
    void* data = const_cast<std::uint8_t*>(bytes.data());
    int rc = -1;
    switch (format) {
    case ArtworkFormat::Png:
        rc = vips_pngload_buffer(data, bytes.size(), &raw, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                 VIPS_FAIL_ON_TRUNCATED, nullptr);
        break;
    case ArtworkFormat::Jpeg:
        rc = vips_jpegload_buffer(data, bytes.size(), &raw, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_TRUNCATED, nullptr);
        break;
    case ArtworkFormat::WebP:
        rc = vips_webpload_buffer(data, bytes.size(), &raw, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                  VIPS_FAIL_ON_TRUNCATED, nullptr);
        break;
    }
    if (rc != 0 || !raw) return base::fail(vips_failure("image header could not be read"));
    ImagePtr header = adopt(raw);

    const int w = vips_image_get_width(header.get());
    const int h = vips_image_get_height(header.get());
    const int bands = vips_image_get_bands(header.get());
    if (w <= 0 || h <= 0 || bands <= 0) return base::fail("image has no pixels");
    if (w > MAX_DECODE_WIDTH || h > MAX_DECODE_HEIGHT)
        return base::fail(fmt::format("image of {} x {} pixels exceeds {} x {}", w, h, MAX_DECODE_WIDTH,
                                      MAX_DECODE_HEIGHT));
    const std::uint64_t need = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
                               static_cast<std::uint64_t>(bands) *
                               static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(header.get())));
    if (need > MAX_DECODE_BYTES)
        return base::fail(fmt::format("decoding needs {} bytes, more than {}", need, MAX_DECODE_BYTES));

    return decode_on_this_thread(*header);
}

int width(const VipsImage& image) { return vips_image_get_width(&image); }
int height(const VipsImage& image) { return vips_image_get_height(&image); }

Result<ImagePtr> resize(VipsImage& image, int target_width, int target_height) {
    if (vips_image_get_format(&image) == VIPS_FORMAT_UCHAR && image.Bands <= 4 && !vips_image_hasalpha(&image) &&
        vips_image_get_data(&image) && target_width <= image.Xsize && target_height <= image.Ysize)
        return resize_uchar(image, target_width, target_height);
    const double hscale = static_cast<double>(target_width) / vips_image_get_width(&image);
    const double vscale = static_cast<double>(target_height) / vips_image_get_height(&image);
    const bool alpha = vips_image_hasalpha(&image);
    const VipsBandFormat original_format = vips_image_get_format(&image);

    ImagePtr source;
    VipsImage* in = &image;
    if (alpha) {
        // Scale colour weighted by coverage, or transparent pixels bleed into the edges.
        VipsImage* pre = nullptr;
        if (vips_premultiply(in, &pre, nullptr) != 0) return base::fail(vips_failure("premultiply failed"));
        source = adopt(pre);
        in = pre;
    }
    VipsImage* out = nullptr;
    // gap 0: one Lanczos3 reduction over the full image, no box pre-shrink.
    if (vips_resize(in, &out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr) != 0)
        return base::fail(vips_failure("resize failed"));
    ImagePtr resized = adopt(out);
    if (alpha) {
        VipsImage* un = nullptr;
        if (vips_unpremultiply(resized.get(), &un, nullptr) != 0)
            return base::fail(vips_failure("unpremultiply failed"));
        ImagePtr unpre = adopt(un);
        VipsImage* cast = nullptr;
        if (vips_cast(unpre.get(), &cast, original_format, nullptr) != 0)
            return base::fail(vips_failure("cast failed"));
        resized = adopt(cast);
    }
    // Rounding inside the resampler may land one pixel off; trim or pad to the exact size.
    if (vips_image_get_width(resized.get()) != target_width || vips_image_get_height(resized.get()) != target_height) {
        VipsImage* fixed = nullptr;
        if (vips_embed(resized.get(), &fixed, 0, 0, target_width, target_height, "extend", VIPS_EXTEND_COPY,
                       nullptr) != 0)
            return base::fail(vips_failure("resize failed"));
        resized = adopt(fixed);
    }
    return resized;
}

Result<std::string> encode(VipsImage& image, ArtworkFormat format) {
    void* buf = nullptr;
    size_t len = 0;
    int rc = -1;
    switch (format) {
    case ArtworkFormat::Png:
        rc = vips_pngsave_buffer(&image, &buf, &len, nullptr);
        break;
    case ArtworkFormat::Jpeg:
        rc = vips_jpegsave_buffer(&image, &buf, &len, "Q", 75, nullptr);
        break;
    case ArtworkFormat::WebP:
        rc = vips_webpsave_buffer(&image, &buf, &len, "lossless", TRUE, nullptr);
        break;
    }
    if (rc != 0 || !buf) {
        g_free(buf);
        return base::fail(vips_failure("encoder failed"));
    }
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

std::string unknown_format_error(Bytes bytes) {
    if (!ensure_started()) return "image library failed to start";
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (loader) return fmt::format("image kind {} is not supported", loader);
    return vips_failure("image format could not be determined").message();
}

} // namespace artwork::image
