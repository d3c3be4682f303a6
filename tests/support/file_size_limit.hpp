#pragma once

#include <cstdint>
#include <signal.h>
#include <sys/resource.h>

namespace test_support {

// While it lives, a write that would take any file of this process past `bytes` fails with
// EFBIG, as writes fail on a full disk. SIGXFSZ is ignored meanwhile, so the write fails instead
// of ending the program. Process-wide: use it only where no other thread writes files.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_limit_{};
    struct sigaction saved_action_ {};
};

} // namespace test_support
