#pragma once

// A store in steps the test holds between two of its steps: once some of the feed's episodes are
// committed and before the show's row is written, with no transaction open, the store waits until
// the test lets it go, and the test knows when it got there, however fast the steps run.
//
//     test_support::HeldFeedSteps held;
//     ... start the store; held.wait_held(1, 60s); write or look; held.release();
//
// Every store in steps of this process is held there while the object lives; dropping it takes
// the hold away and releases what it holds. Header-only: it needs the library layer, which the
// support library does not link.

#include "core/store/feed_store.hpp"
#include "support/held_step.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace test_support {

class HeldFeedSteps {
public:
    HeldFeedSteps() {
        // The store keeps the function while it runs it, and the function keeps the step.
        store::set_between_feed_steps([step = step_] { step->wait_here(); });
    }
    HeldFeedSteps(const HeldFeedSteps&) = delete;
    HeldFeedSteps& operator=(const HeldFeedSteps&) = delete;
    ~HeldFeedSteps() {
        store::set_between_feed_steps({});
        release();
    }

    // Whether `count` pauses between steps have been held so far, waiting at most `limit`.
    bool wait_held(std::size_t count, std::chrono::milliseconds limit) { return step_->wait_held(count, limit); }

    // Lets every held store go on; later pauses between steps pass at once.
    void release() { step_->release(); }

private:
    std::shared_ptr<HeldStep> step_ = std::make_shared<HeldStep>();
};

} // namespace test_support
