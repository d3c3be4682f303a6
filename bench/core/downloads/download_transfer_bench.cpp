// A 500 MB episode from a server on 127.0.0.1: our transfer (partial file, metadata, flush,
// rename) against the curl command line writing the same body with -o.

#include "core/downloads/transfer.hpp"
#include "support/http_server.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Serves one large body from a server inside this process and times two ways of saving it to disk.
// Both benchmarks share one fixture, built on first use, and delete the saved file with the clock
// stopped, so each pass starts without the previous result. This size also drives the throughput
// figures, so it must match the body served.
constexpr std::size_t body_size = 500'000'000;

struct Fixture {
    test_support::ScriptedServer server;
    fs::path dir = fs::temp_directory_path() / fmt::format("orbelwick-download-bench-{}", ::getpid());
    Fixture() {
        test_support::HttpReply reply;
        reply.body.resize(body_size);
        // One byte in every 4096 is set to its block number cut to a char: block 257 stores 1. The
        // rest stays zero from resize.
        for (std::size_t i = 0; i < body_size; i += 4096) reply.body[i] = static_cast<char>(i >> 12);
        reply.headers = {{"ETag", "\"bench\""}};
        server.on("/episode.mp3", std::move(reply));
        fs::create_directories(dir);
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DownloadEpisode500MB(benchmark::State& state) {
    auto& f = fixture();
    const std::string url = f.server.url("/episode.mp3");
    for (auto _ : state) {
        auto path = downloads::download_episode(f.dir / "media", "bench", url, std::nullopt);
        if (!path) {
            state.SkipWithError(path.error().full().c_str());
            break;
        }
        state.PauseTiming();
        fs::remove(*path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}
// Wall time is the measure because much of the work is waiting, and the CPU time of a curl child
// process would not show up in this process's own.
BENCHMARK(BM_DownloadEpisode500MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlCommandLine500MB(benchmark::State& state) {
    auto& f = fixture();
    const std::string out = (f.dir / "curl.mp3").string();
    const std::string command = fmt::format("curl -s -o '{}' '{}'", out, f.server.url("/episode.mp3"));
    for (auto _ : state) {
        // The time includes starting a shell and curl on every pass.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}
BENCHMARK(BM_CurlCommandLine500MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
