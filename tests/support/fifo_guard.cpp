#include "support/fifo_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

FifoGuard::FifoGuard(std::filesystem::path fifo, std::chrono::milliseconds patience) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this, patience] {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Keep waking until the waiter has gone. A write end opens without blocking only while a
        // reader waits; a read end always opens, and a writer that waited then leaves its bytes.
        struct stat st {};
        if (::lstat(fifo_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return; // nothing can wait on it
        while (!done_) {
            if (const int w = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) {
                fired_ = true;
                ::close(w);
            }
            if (const int r = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); r >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                char buf[256];
                if (::read(r, buf, sizeof buf) > 0) fired_ = true;
                ::close(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

bool FifoGuard::disarm() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return fired_;
}

FifoGuard::~FifoGuard() { (void)disarm(); }

} // namespace test_support
