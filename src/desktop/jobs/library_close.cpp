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
        // no reader out, the log's file emptied, and the close copies nothing more: a close that
        // copies takes the whole file while it waits for the disk, and the window taking the
        // library up again meanwhile (a switch back) would wait for it. Where another connection
        // still reads from the log, the log stays for SQLite's own close to empty, this one's or
        // the last one's. A file held damaged refuses both.
        db::Connection& db = closing->store.db();
        (void)db.checkpoint_passive(true);
        if (const auto emptied = db.empty_log(); emptied && *emptied)
            sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        libraries::HeldStore last = std::move(*closing);
    };
    job.fail = [](Error) {};
    (void)launch(spawn, std::move(job));
}

} // namespace worker
