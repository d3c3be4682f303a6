/*
 * Moves an episode's downloads row through pending, downloading, ready and failed, and keeps the
 * files on disk in step with it. A transfer claims the row with start_download, notes its helper
 * files with record_partial_paths and ends in finish_download or fail_download. Only
 * complete_download stores a local_path; the writes of the other states clear it.
 * verify_ready_file checks a ready row against the disk before it is relied on. A row left at
 * downloading by a stopped program would block start_download, so recover_interrupted turns such
 * rows into failed ones at start-up.
 */
#include "core/downloads/records.hpp"

#include "base/file_io.hpp"
#include "base/unicode.hpp"
#include "core/store/cleanup.hpp"
#include "core/store/paths.hpp"
#include "core/store/playback.hpp"
#include "net/address.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace downloads {

namespace fs = std::filesystem;

std::string_view status_text(DownloadStatus status) {
    switch (status) {
    case DownloadStatus::Pending: return "pending";
    case DownloadStatus::Downloading: return "downloading";
    case DownloadStatus::Ready: return "ready";
    case DownloadStatus::Failed: return "failed";
    }
    // Reached only by a value outside the four enumerators, for example one made by a cast.
    return "failed";
}

// The inverse of status_text(). The match is exact, so "Ready" is an error, and a new status must
// be added to both functions.
Result<DownloadStatus> parse_status(std::string_view text) {
    if (text == "pending") return DownloadStatus::Pending;
    if (text == "downloading") return DownloadStatus::Downloading;
    if (text == "ready") return DownloadStatus::Ready;
    if (text == "failed") return DownloadStatus::Failed;
    return base::fail(fmt::format("unknown download status: {}", text));
}

namespace {

using Row = std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::string>>;

// Converts one row in the column order of the SELECTs below, which must stay the same as in Row.
// An unknown status fails the conversion, and in all_downloads one such row fails the whole list.
// The optional normalizer is shared across rows there; a single lookup does without it.
Result<DownloadRecord> to_record(Row row, paths::Normalizer* normalizer = nullptr) {
    auto& [id, status, path, error] = row;
    DownloadRecord r{std::move(id), TRY(parse_status(status)), std::nullopt, std::move(error)};
    if (path) r.local_path = normalizer ? normalizer->normalize(fs::path(*path)) : paths::normalize(fs::path(*path));
    return r;
}

bool is_usable_download(const fs::path& path) {
    const auto size = base::file_io::regular_file_size(path);
    return size && *size > 0;
}

} // namespace

Result<std::optional<DownloadRecord>> download_record(Store& store, std::string_view episode_id) {
    auto row = TRY((store.db().query_optional<std::string, std::string, std::optional<std::string>, std::optional<std::string>>(
        "SELECT episode_id, status, local_path, error FROM downloads WHERE episode_id = ?1", episode_id)));
    if (!row) return std::optional<DownloadRecord>();
    return std::optional<DownloadRecord>(TRY(to_record(std::move(*row))));
}

Result<std::vector<DownloadRecord>> all_downloads(Store& store) {
    auto rows = TRY((store.db().query_all<std::string, std::string, std::optional<std::string>, std::optional<std::string>>(
        "SELECT episode_id, status, local_path, error FROM downloads ORDER BY rowid ASC")));
    std::vector<DownloadRecord> out;
    out.reserve(rows.size());
    // Downloads share a few folders.
    paths::Normalizer normalizer;
    for (auto& row : rows) out.push_back(TRY(to_record(std::move(row), &normalizer)));
    return out;
}

Result<void> queue_download(Store& store, std::string_view episode_id) {
    if (TRY(verify_ready_file(store, episode_id))) return {};
    // The upsert changes an existing row in place instead of replacing it, so its rowid, and with
    // it its position in all_downloads, survives a retry.
    TRY(store.db()
            .execute("INSERT INTO downloads (episode_id, status, local_path, error) VALUES (?1, 'pending', NULL, NULL) "
                     "ON CONFLICT(episode_id) DO UPDATE SET status = 'pending', local_path = NULL, error = NULL",
                     episode_id)
            .context("queue episode download (verify episode exists)"));
    return store::make_current(store, episode_id);
}

Result<std::string> start_download(Store& store, std::string_view episode_id) {
    auto& db = store.db();
    // The immediate transaction takes the write lock before the check below. With a plain read
    // first, two connections could both see the row as free and both claim it. The claim becomes
    // visible to others at the commit, and the address is returned only after that.
    auto tx = TRY(db::Transaction::immediate(db));
    if (TRY(db.query_one<bool>(
            "SELECT EXISTS(SELECT 1 FROM downloads WHERE episode_id = ?1 AND status = 'downloading')", episode_id)))
        return base::fail("this episode is already being downloaded");
    const std::string enclosure = TRY(db.query_one<std::string>("SELECT enclosure_url FROM episodes WHERE id = ?1", episode_id)
                                          .with_context([&] { return fmt::format("episode {} not found", episode_id); }));
    // Checked before the row is written, so an address that is refused never leaves the episode
    // marked as downloading.
    std::string url = TRY(feed::validate_url(enclosure));
    TRY(db.execute("INSERT INTO downloads (episode_id, status, local_path, error) VALUES (?1, 'downloading', NULL, NULL) "
                   "ON CONFLICT(episode_id) DO UPDATE SET status = 'downloading', local_path = NULL, error = NULL",
                   episode_id));
    TRY(tx.commit());
    return url;
}

Result<void> complete_download(Store& store, std::string_view episode_id, const fs::path& given) {
    // Normalised up front, so that the stored text and the comparison with the previous path below
    // use the same form.
    const fs::path path = paths::normalize(given);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return base::fail(Error(base::file_io::errno_error(errno)).context(fmt::format("verify downloaded file {}", path.string())));
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return base::fail(fmt::format("refusing to mark empty or non-regular file ready: {}", path.string()));
    const std::string text = path.string();
    if (!base::unicode::is_valid_utf8(text)) return base::fail("download path must be valid UTF-8");
    auto& db = store.db();
    // Must be read before the upsert, which overwrites the old path.
    const auto previous = TRY(db.query_optional<std::optional<std::string>>(
        "SELECT local_path FROM downloads WHERE episode_id = ?1", episode_id));
    TRY(db.execute("INSERT INTO downloads (episode_id, status, local_path, error) VALUES (?1, 'ready', ?2, NULL) "
                   "ON CONFLICT(episode_id) DO UPDATE SET status = 'ready', local_path = excluded.local_path, error = NULL",
                   episode_id, text)
            .context("record completed download"));
    // The outer optional is empty when there was no row, the inner one when the row had no path.
    // The comparison keeps a second recording of the same file from deleting it. The old file goes
    // only after the new path is stored, and a failed unlink is ignored.
    if (previous && *previous) {
        const fs::path old = paths::normalize(fs::path(**previous));
        if (old != path) (void)::unlink(old.c_str());
    }
    return store::make_current(store, episode_id);
}

Result<void> fail_download(Store& store, std::string_view episode_id, std::string_view message) {
    std::string_view text = base::unicode::trim(message);
    // A blank message still leaves the row with text to show.
    if (text.empty()) text = "Download failed";
    TRY(store.db()
            .execute("INSERT INTO downloads (episode_id, status, local_path, error) VALUES (?1, 'failed', NULL, ?2) "
                     "ON CONFLICT(episode_id) DO UPDATE SET status = 'failed', local_path = NULL, error = excluded.error",
                     episode_id, text)
            .context("record failed download"));
    return {};
}

// A lookup that can write: when a ready row's file is missing or empty, the row becomes failed and
// its path is cleared. The next call then stops at the status check and writes nothing.
Result<std::optional<fs::path>> verify_ready_file(Store& store, std::string_view episode_id) {
    auto record = TRY(download_record(store, episode_id));
    if (!record || record->status != DownloadStatus::Ready || !record->local_path) return std::optional<fs::path>();
    if (!is_usable_download(*record->local_path)) {
        TRY(fail_download(store, episode_id, MISSING_FILE_TEXT));
        return std::optional<fs::path>();
    }
    return std::optional<fs::path>(*record->local_path);
}

Result<bool> remove_download(Store& store, std::string_view episode_id) {
    auto record = TRY(download_record(store, episode_id));
    // A running transfer still uses the row and the partial files, so it has to end first.
    if (record && record->status == DownloadStatus::Downloading)
        return base::fail("cancel and join the active download before removing it");
    auto& db = store.db();
    std::int64_t deleted = 0;
    {
        // The paths are queued in the same transaction that deletes the rows holding them. If the
        // program stops after the commit, the queue still names the files; if it stops before, the
        // rows do. OR IGNORE passes over a path that the table's constraints refuse, such as one
        // already queued.
        auto tx = TRY(db::Transaction::immediate(db));
        TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT local_path FROM downloads "
                       "WHERE episode_id = ?1 AND local_path IS NOT NULL",
                       episode_id));
        TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT part_path FROM download_partials "
                       "WHERE episode_id = ?1",
                       episode_id));
        TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT metadata_path FROM download_partials "
                       "WHERE episode_id = ?1",
                       episode_id));
        TRY(db.execute("INSERT OR IGNORE INTO pending_file_deletions (path) SELECT lock_path FROM download_partials "
                       "WHERE episode_id = ?1",
                       episode_id));
        deleted = TRY(db.execute("DELETE FROM downloads WHERE episode_id = ?1", episode_id));
        TRY(db.execute("DELETE FROM download_partials WHERE episode_id = ?1", episode_id));
        TRY(tx.commit());
    }
    // Runs after the commit, so the error built below reports leftover files while the record
    // itself is already gone.
    const auto failures = TRY(store::drain_pending_file_deletions(store));
    if (!failures.empty()) {
        std::string joined;
        for (const auto& f : failures) {
            if (!joined.empty()) joined += "; ";
            joined += f;
        }
        return base::fail(fmt::format("download removed; file cleanup pending: {}", joined));
    }
    // Counts the downloads row only: an episode that had just a partials row gives false, though
    // that row and its files were handled too.
    return deleted > 0;
}

namespace {

// The audio extensions of files.cpp plus its "audio" fallback. An extension added there must be
// added here, or its abandoned partial files are recognised only through a recorded path.
constexpr std::array<std::string_view, 11> known_extensions = {"mp3", "m4a", "mp4", "aac", "ogg", "oga",
                                                                "wav", "opus", "flac", "webm", "audio"};

// ".{stem}.{extension}.part" as file_name() builds it: a stem of letters, digits, "_" and "-"
// and one of the extensions it can choose. Anything else in the folder belongs to the user.
bool is_own_partial_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(".part")) return false;
    // Drops the leading dot and ".part": ".ep1.mp3.part" leaves "ep1.mp3". For the bare name
    // ".part" the length wraps round to a huge value, substr clamps it, and the remaining "part"
    // is refused for having no dot.
    std::string_view inner = name.substr(1, name.size() - 1 - 5);
    const auto dot = inner.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view stem = inner.substr(0, dot);
    const std::string_view ext = inner.substr(dot + 1);
    for (char c : stem) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    for (auto known : known_extensions) {
        if (ext == known) return true;
    }
    return false;
}

// True while another thread or process holds the transfer lock of this partial file.
bool transfer_running(const fs::path& part) {
    std::string name = part.filename().string();
    // Both suffixes are five characters long, and the caller has already checked that the name
    // ends in ".part".
    name.replace(name.size() - 5, 5, ".lock");
    // Asked while the window is built: whatever lies in the lock file's place must not hold it up.
    base::file_io::Fd fd(::open((part.parent_path() / name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return false;
    // The attempt does not wait. EWOULDBLOCK means another open file holds the lock; other errors
    // count as not running. A lock gained here is released at once, since it was only a test.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    ::flock(fd.get(), LOCK_UN);
    return false;
}

} // namespace

Result<std::uint64_t> recover_interrupted(Store& store, const std::optional<fs::path>& media_dir) {
    const auto changed = TRY(store.db().execute(
        "UPDATE downloads SET status = 'failed', local_path = NULL, error = ?1 WHERE status = 'downloading'",
        INTERRUPTED_TEXT));
    if (!media_dir) return static_cast<std::uint64_t>(changed);

    // Partial files that a row names are ours whatever their names look like.
    std::vector<fs::path> recorded;
    // A failed query is not fatal: recorded stays empty and the name pattern alone decides.
    if (auto rows = store.db().query_all<std::string>("SELECT part_path FROM download_partials")) {
        for (const auto& p : *rows) recorded.push_back(paths::normalize(fs::path(p)));
    }
    std::error_code ec;
    fs::directory_iterator it(*media_dir, ec);
    // A folder that cannot be opened does not fail recovery, as the rows are already updated.
    if (ec) return static_cast<std::uint64_t>(changed);
    const fs::path folder = paths::normalize(*media_dir);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!base::unicode::is_valid_utf8(name) || name.size() < 5 || !name.ends_with(".part")) continue;
        const bool ours = is_own_partial_name(name) ||
                          std::find(recorded.begin(), recorded.end(), folder / name) != recorded.end();
        if (!ours) continue;
        fs::path metadata = path;
        // Replaces just the last extension, so ".ep1.mp3.part" becomes ".ep1.mp3.resume.json", the
        // name download_paths gives the metadata.
        metadata.replace_extension("resume.json");
        if (base::file_io::regular_file_size(metadata)) continue; // resumable: kept for the next attempt
        if (transfer_running(path)) continue;                // its metadata is about to be written
        (void)::unlink(path.c_str());
    }
    return static_cast<std::uint64_t>(changed);
}

Result<void> record_partial_paths(Store& store, std::string_view episode_id, std::string_view part_path,
                                  std::string_view metadata_path, std::string_view lock_path) {
    // One row per episode: a new attempt overwrites the paths of the previous one, and
    // remove_download later queues whichever are stored.
    TRY(store.db().execute(
        "INSERT INTO download_partials (episode_id, part_path, metadata_path, lock_path) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(episode_id) DO UPDATE SET part_path = excluded.part_path, metadata_path = excluded.metadata_path, "
        "lock_path = excluded.lock_path",
        episode_id, part_path, metadata_path, lock_path));
    return {};
}

Result<void> finish_download(Store& store, std::string_view episode_id, const fs::path& path,
                             const FinishOptions& options) {
    std::uint32_t backoff = options.first_backoff_ms;
    for (int attempt = 1;; ++attempt) {
        auto done = complete_download(store, episode_id, path);
        if (done) return {};
        const auto* sqlite = done.error().find<db::SqliteError>();
        if (sqlite && sqlite->is_busy()) {
            // The file is complete; losing it to a lock held a little too long would throw
            // away the whole transfer. Keep it and try again.
            if (attempt >= options.attempts) return done;
            std::this_thread::sleep_for(std::chrono::milliseconds(backoff));
            backoff *= 2;
            continue;
        }
        // Other SQLite errors say nothing about the file, so it is kept then as well.
        if (!sqlite) (void)::unlink(path.c_str()); // the file itself was refused
        return done;
    }
}

} // namespace downloads
