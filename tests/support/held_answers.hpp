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

#include "support/held_step.hpp"
#include "support/http_server.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace test_support {

class HeldAnswers {
public:
    HeldAnswers() = default;
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;
    ~HeldAnswers() { release(); }

    // Holds each request until release(), then answers with `reply`.
    HttpHandler handler(HttpReply reply) {
        return [step = step_, reply = std::move(reply)](const HttpRequest&) {
            step->wait_here();
            return reply;
        };
    }

    // Whether `count` requests have been held so far, waiting at most `limit` for them.
    bool wait_held(std::size_t count, std::chrono::milliseconds limit) { return step_->wait_held(count, limit); }

    std::size_t held() const { return step_->held(); }

    void release() { step_->release(); }

private:
    std::shared_ptr<HeldStep> step_ = std::make_shared<HeldStep>();
};

} // namespace test_support
