#include "desktop/jobs/library_close.hpp"

#include <memory>
#include <sqlite3.h>

namespace worker {

void start_library_close(const Spawner& spawn, libraries::HeldStore left) {
    // A job is copyable; the connection is not. Whichever of the job's copies goes last closes
    // it, on the worker once it has run.
    auto closing = std::make_shared<libraries::HeldStore>(std::move(left));
    Job job;
    job.name = library_close_job;
    job.run = [closing] {
        // What is left of the log is copied by a copy of the kind the poll starts, which keeps
        // no reader out, and the close copies nothing more: a close that copies takes the whole
        // file while it waits for the disk, and the window taking the library up again meanwhile
        // (a switch back) would wait for it. A file held damaged refuses the copy.
        db::Connection& db = closing->store.db();
        (void)db.checkpoint_passive(true);
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        libraries::HeldStore last = std::move(*closing);
    };
    job.fail = [](Error) {};
    (void)launch(spawn, std::move(job));
}

} // namespace worker
