/*
 * Hands out kernel randomness, returning only when the whole buffer is filled.
 */
#include "base/random.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace base {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // A call may give fewer bytes than asked, so the next continues after them.
        ssize_t r = getrandom(out.data() + got, out.size() - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::fputs("the system random source failed\n", stderr);
            std::abort();
        }
        got += static_cast<std::size_t>(r);
    }
}

} // namespace base
