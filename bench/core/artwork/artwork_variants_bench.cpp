// Size variants of a large cached JPEG: decode once, three Lanczos3 reductions, three encodes
// and three published files.

#include "core/artwork/image.hpp"
#include "core/artwork/variants.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <vips/vips.h>

namespace {

namespace fs = std::filesystem;

// Draws a synthetic square picture, encodes it as JPEG and times the making of its size variants
// from the file on disk. The fixed random seed gives the same pixels on every run. Writing the
// source file and deleting old variants stay outside the timing.
std::string make_jpeg(int side) {
    if (!artwork::image::ensure_started()) std::abort();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 3);
    std::mt19937 rng(7);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * side + x) * 3];
            const int noise = static_cast<int>(rng() % 32);
            // The mask wraps instead of clamping: at x = 2999 of 3000 the gradient is 254, and
            // noise of 31 makes 285, stored as 29.
            p[0] = static_cast<unsigned char>((x * 255 / side + noise) & 0xff);
            p[1] = static_cast<unsigned char>((y * 255 / side + noise) & 0xff);
            // Squares of 40 pixels alternate between 0 and 200; with noise up to 15 the sum stays
            // at 215 or less, so no mask is needed.
            p[2] = static_cast<unsigned char>(((x / 40 + y / 40) % 2) * 200 + noise / 2);
        }
    }
    artwork::image::ImagePtr img(
        vips_image_new_from_memory_copy(pixels.data(), pixels.size(), side, side, 3, VIPS_FORMAT_UCHAR));
    auto encoded = artwork::image::encode(*img, artwork::ArtworkFormat::Jpeg);
    if (!encoded) std::abort();
    return *encoded;
}

void BM_VariantsOf3000Jpeg(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("orbelwick-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "cover.jpg").string();
    {
        // The inner scope closes the stream, so the whole file is written before it is read.
        std::ofstream out(path, std::ios::binary);
        out << make_jpeg(3000);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (auto n : artwork::ARTWORK_VARIANT_SIZES) fs::remove(artwork::variant_path(path, n));
        state.ResumeTiming();
        auto written = artwork::make_variants(path);
        if (!written || *written != 3) state.SkipWithError("variants failed");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_VariantsOf3000Jpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
