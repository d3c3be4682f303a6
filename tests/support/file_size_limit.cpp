/*
 * Lowers the process's file size limit for a scope, then restores the saved limit and signal
 * action.
 */
#include "support/file_size_limit.hpp"

#include <stdexcept>

namespace test_support {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_limit_) != 0) throw std::runtime_error("getrlimit failed");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &saved_action_) != 0) throw std::runtime_error("sigaction failed");
    rlimit limit = saved_limit_;
    // Only the soft limit drops; lowering the hard one could not be undone without privilege.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    (void)::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    (void)::sigaction(SIGXFSZ, &saved_action_, nullptr);
}

} // namespace test_support
