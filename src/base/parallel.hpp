#pragma once

// Independent work spread over a few threads: the body runs once for every index in
// [0, count), each thread taking every n-th index. A share that a thread could not finish (the
// thread did not start, or the body threw on it) is done afterwards on the calling thread, so
// the outcome never depends on threads being available.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace base {

// At most `max_threads` threads, the calling one included, and no more than the hardware runs at
// once. The body must allow an index to be done again: the share of a thread whose body threw
// part-way is run again from its start. An exception on the calling thread propagates once every
// thread has been joined.
template <class Body>
void parallel_for(std::size_t count, std::size_t max_threads, Body&& body) {
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min({max_threads, hardware, count});
    auto share = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < count; i += step) body(i);
    };
    if (threads < 2) {
        share(0, 1);
        return;
    }
    std::vector<char> finished(threads, 0);
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    struct JoinAll {
        std::vector<std::thread>& workers;
        ~JoinAll() {
            for (auto& w : workers)
                if (w.joinable()) w.join();
        }
    } join_all{workers};
    try {
        for (std::size_t t = 1; t < threads; ++t) {
            workers.emplace_back([&, t] {
                try {
                    share(t, threads);
                    finished[t] = 1;
                } catch (...) {
                    // Left unfinished: the calling thread does this share again below.
                }
            });
        }
    } catch (...) {
        // No more threads to be had: the shares of those not started are done below.
    }
    finished[0] = 1;
    share(0, threads);
    for (auto& w : workers) w.join();
    for (std::size_t t = 1; t < threads; ++t) {
        if (!finished[t]) share(t, threads);
    }
}

} // namespace base
