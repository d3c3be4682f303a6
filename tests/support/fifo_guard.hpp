#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace test_support {

// Keeps a test that reads a FIFO from hanging: unless disarmed within `patience`, it opens the
// FIFO's write end and closes it again, which wakes a reader blocked on it. fired() tells
// whether it had to, that is whether something waited on the FIFO. A path that is no FIFO
// is left alone.
class FifoGuard {
public:
    explicit FifoGuard(std::filesystem::path fifo, std::chrono::milliseconds patience = std::chrono::seconds(3));
    ~FifoGuard();
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    // Stops the guard; true when it had to wake a reader.
    bool disarm();

private:
    std::filesystem::path fifo_;
    std::atomic<bool> done_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

} // namespace test_support
