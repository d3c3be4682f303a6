/*
 * Runs jobs on detached threads and turns their failures into calls of the job's own fail handler.
 * launch passes a job to the spawner, spawn_thread is a pthread way to start one, and run_guarded
 * keeps exceptions from leaving the thread.
 */
#include "desktop/jobs/spawn.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace worker {

// An exception escaping a noexcept function ends the process, so a throwing fail handler is caught
// as well and only noted on stderr.
void run_guarded(Job& job) noexcept {
    auto report = [&](std::string text) {
        try {
            if (job.fail) job.fail(Error(std::move(text)));
        } catch (...) {
            std::fputs("worker failed while reporting its failure\n", stderr);
        }
    };
    try {
        if (job.run) job.run();
    } catch (const std::exception& e) {
        report(fmt::format("worker failed: {}", e.what()));
    } catch (...) {
        report("worker failed");
    }
}

Error thread_start_error(int code) {
    return Error(std::strerror(code)).context("start worker thread");
}

namespace {
void* thread_main(void* arg) {
    std::unique_ptr<Job> job(static_cast<Job*>(arg));
    run_guarded(*job);
    return nullptr;
}
} // namespace

Result<void> spawn_thread(Job job) {
    auto owned = std::make_unique<Job>(std::move(job));
    pthread_attr_t attr;
    int code = pthread_attr_init(&attr);
    if (code == 0) {
        (void)pthread_attr_setstacksize(&attr, worker_stack_bytes);
        (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        code = pthread_create(&thread, &attr, thread_main, owned.get());
        pthread_attr_destroy(&attr);
        // Ownership passes only on success; otherwise the unique_ptr still frees the job. The new
        // thread may already have deleted it here, so it must not be touched.
        if (code == 0) {
            (void)owned.release(); // the thread owns it now
            return {};
        }
    }
    return base::fail(thread_start_error(code));
}

Result<void> launch(const Spawner& spawn, Job job) {
    // Copied before the job is moved away; a failed start calls it on the caller's thread.
    auto fail = job.fail;
    auto started = spawn ? spawn(std::move(job)) : Result<void>(base::fail("no way to start worker threads"));
    if (!started && fail) {
        try {
            fail(started.error());
        } catch (...) {
            std::fputs("worker failed while reporting its failure\n", stderr);
        }
    }
    return started;
}

} // namespace worker
