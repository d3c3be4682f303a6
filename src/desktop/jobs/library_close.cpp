#include "desktop/jobs/library_close.hpp"

#include <memory>

namespace worker {

void start_library_close(const Spawner& spawn, libraries::HeldStore left) {
    // A job is copyable; the connection is not. Whichever of the job's copies goes last closes
    // it, on the worker once it has run.
    auto closing = std::make_shared<libraries::HeldStore>(std::move(left));
    Job job;
    job.name = library_close_job;
    job.run = [closing] { libraries::HeldStore last = std::move(*closing); };
    job.fail = [](Error) {};
    (void)launch(spawn, std::move(job));
}

} // namespace worker
