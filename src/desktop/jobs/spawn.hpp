#pragma once

// Starting a background job. A job is its body and the way it reports a failure as its own error
// result: the body when a thread runs it, the failure when no thread can be created or the body
// ends by an exception. Either way the desktop gets the job's answer over the job's channel, so
// nothing it waits for is lost and nothing crashes.

#include "base/channel.hpp"
#include "base/error.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace worker {

struct Job {
    std::function<void()> run;
    // Sends the job's error result; called at most once, instead of or after part of `run`.
    std::function<void(Error)> fail;
    // What the job is, where its starter names it ("library search"); a spawner may look at it.
    std::string_view name;
};

// Starts a job's body somewhere else. The real one starts a thread; tests record the job or run
// it in place. A spawner never calls `fail`: launch() does that when the spawner refuses.
using Spawner = std::function<Result<void>(Job)>;

// Runs the body, turning anything it throws into `fail`.
void run_guarded(Job& job) noexcept;

// Worker threads get a 2 MiB stack and no name; nobody waits for them.
inline constexpr std::size_t worker_stack_bytes = 2 * 1024 * 1024;

// A detached thread for the job; fails when the thread cannot be created.
[[nodiscard]] Result<void> spawn_thread(Job job);

// Starts the job through the spawner. When it cannot start, the job's `fail` runs here, on the
// caller's thread, so the job's error result is on its channel; the error comes back as well.
Result<void> launch(const Spawner& spawn, Job job);

// The error of a thread that could not be created.
Error thread_start_error(int code);

// A job with exactly one message: `make` builds it on the worker thread; when the job cannot
// run or ends by an exception before its message is sent, `make_error` builds the message instead.
template <class T, class Make, class MakeError>
[[nodiscard]] Result<void> spawn_one_message(const Spawner& spawn, base::Sender<T> sender, Make make,
                                             MakeError make_error, std::string_view name = {}) {
    auto sent = std::make_shared<bool>(false);
    Job job;
    job.name = name;
    job.run = [sender, sent, make = std::move(make)]() mutable {
        T message = make();
        *sent = true;
        (void)sender.send(std::move(message));
    };
    job.fail = [sender, sent, make_error = std::move(make_error)](Error error) mutable {
        if (*sent) return;
        *sent = true;
        (void)sender.send(make_error(std::move(error)));
    };
    return launch(spawn, std::move(job));
}

} // namespace worker
