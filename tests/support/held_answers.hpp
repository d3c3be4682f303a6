#pragma once

// Answers a test holds back: a ScriptedServer handler that keeps each request waiting, without
// a word on the wire, until the test lets them all go. A client is then kept inside a transfer
// for as long as the test needs, and the test knows when one is waiting.
//
//     test_support::ScriptedServer server;
//     test_support::HeldAnswers held;
//     server.on("/slow.xml", held.handler(jobs_test::rss_reply("Slow")));
//     ... start the client; held.wait_held(1, 10s); act; held.release();
//
// Dropping the object releases what it holds, so that the server can end: declare it after the
// server. The handlers share its state and may outlive it.

#include "support/http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace test_support {

class HeldAnswers {
public:
    HeldAnswers() = default;
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;
    ~HeldAnswers() { release(); }

    // Holds each request until release(), then answers with `reply`.
    HttpHandler handler(HttpReply reply) {
        return [state = state_, reply = std::move(reply)](const HttpRequest&) {
            std::unique_lock lock(state->mutex);
            ++state->held;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
            return reply;
        };
    }

    // Whether `count` requests have been held so far, waiting at most `limit` for them.
    bool wait_held(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->held >= count; });
    }

    std::size_t held() const {
        std::lock_guard lock(state_->mutex);
        return state_->held;
    }

    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t held = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace test_support
