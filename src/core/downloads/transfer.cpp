#include "core/downloads/transfer.hpp"

#include "base/file_io.hpp"
#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "core/downloads/resume.hpp"
#include "net/address.hpp"
#include "net/http.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace downloads {

namespace fs = std::filesystem;

void DownloadProgressMap::publish(const std::string& episode_id, DownloadProgress progress) {
    std::lock_guard lock(mutex_);
    entries_[episode_id] = progress;
}

void DownloadProgressMap::remove(const std::string& episode_id) {
    std::lock_guard lock(mutex_);
    entries_.erase(episode_id);
}

std::optional<DownloadProgress> DownloadProgressMap::get(const std::string& episode_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(episode_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, DownloadProgress> DownloadProgressMap::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void publish_progress(DownloadProgressMap& map, const std::string& episode_id, DownloadProgress progress) {
    map.publish(episode_id, progress);
}

// ---- the body writer ----

Result<PartialWriter> PartialWriter::open(const DownloadPaths& paths, std::uint64_t offset,
                                          std::optional<std::uint64_t> total, std::optional<ProgressTarget> progress) {
    PartialWriter w;
    w.paths_ = paths;
    w.total_ = total;
    w.progress_ = std::move(progress);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset > 0 ? O_APPEND : O_TRUNC);
    w.fd_ = base::file_io::Fd(::open(paths.part_path.c_str(), flags, 0644));
    if (!w.fd_) return base::fail(base::file_io::errno_error(errno));
    struct stat st {};
    if (::fstat(w.fd_.get(), &st) != 0) return base::fail(base::file_io::errno_error(errno));
    if (static_cast<std::uint64_t>(st.st_size) != offset) return base::fail("partial download changed while opening");
    w.downloaded_ = offset;
    w.publish();
    return w;
}

void PartialWriter::publish() {
    if (progress_ && progress_->map) publish_progress(*progress_->map, progress_->episode_id, {total_, downloaded_});
}

Result<void> PartialWriter::write(std::string_view bytes) {
    if (bytes.empty()) return {};
    const std::uint64_t next = downloaded_ + bytes.size();
    if (next > resume::MAX_DOWNLOAD_BYTES || (total_ && next > *total_))
        return base::fail("audio exceeds declared size or 2 GiB limit");
    downloaded_ = next;
    TRY(base::file_io::write_all(fd_.get(), bytes));
    publish();
    return {};
}

Result<fs::path> PartialWriter::finish(Result<void> body) {
    if (body && (downloaded_ == 0 || (total_ && downloaded_ != *total_)))
        body = base::fail(fmt::format("audio truncated ({} retained)", base::counted(downloaded_, "byte", "bytes")));
    // Flush in every case: whatever was written must survive for a later resume.
    if (auto synced = base::file_io::sync(fd_.get()); !synced) body = std::move(synced);
    if (!body) return base::fail(std::move(body).error());
    fd_.reset();
    if (::rename(paths_.part_path.c_str(), paths_.final_path.c_str()) != 0)
        return base::fail(base::file_io::errno_error(errno));
    (void)::unlink(paths_.metadata_path.c_str());
    return paths_.final_path;
}

// ---- the transfer ----

namespace {

bool readable(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// A header that holds anything but visible ASCII and tabs counts as absent.
std::optional<std::string> readable_header(const http::Response& r, std::string_view name) {
    auto v = r.header(name);
    if (!v || !readable(*v)) return std::nullopt;
    return std::string(*v);
}

// The exclusive lock of one transfer on its lock file. The file exists only while a transfer
// holds it: the holder removes it before letting go. A writer that opened the file before it was
// removed and locks it afterwards holds a file no longer in the folder; it sees that the path
// names another file (or none) and starts over, so two writers never both believe they hold it.
class TransferLock {
public:
    static Result<TransferLock> acquire(const fs::path& lock_path) {
        for (;;) {
            base::file_io::Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
            // A folder that cannot be written is no transfer that runs.
            if (!fd) {
                return base::fail(
                    base::file_io::errno_error(errno).context(fmt::format("open download lock file {}", lock_path.string())));
            }
            // flock, not fcntl record locks: those belong to the process, so a second thread of
            // ours would be granted the lock the first one holds.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) {
                    return base::fail(Error("lock acquisition failed because the operation would block")
                                          .context("this episode is already being downloaded"));
                }
                return base::fail(
                    base::file_io::errno_error(errno).context(fmt::format("lock download lock file {}", lock_path.string())));
            }
            struct stat held{};
            struct stat named{};
            if (::fstat(fd.get(), &held) != 0)
                return base::fail(
                    base::file_io::errno_error(errno).context(fmt::format("inspect download lock file {}", lock_path.string())));
            if (::stat(lock_path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                return TransferLock(lock_path, std::move(fd));
            // The previous holder removed the file between our open and our lock: try again.
        }
    }
    TransferLock(TransferLock&&) noexcept = default;
    TransferLock& operator=(TransferLock&&) = delete;
    TransferLock(const TransferLock&) = delete;
    TransferLock& operator=(const TransferLock&) = delete;
    // Removed while still locked, then closed, which ends the lock.
    ~TransferLock() {
        if (fd_) (void)::unlink(path_.c_str());
    }

private:
    TransferLock(fs::path path, base::file_io::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    fs::path path_;
    base::file_io::Fd fd_;
};

std::uint64_t partial_length(const fs::path& part) { return base::file_io::regular_file_size(part).value_or(0); }

} // namespace

Result<fs::path> download_episode(const fs::path& media_dir, std::string_view episode_id, std::string_view enclosure_url,
                                  const std::optional<ProgressTarget>& progress, const TransferOptions& options) {
    const std::string url = TRY(feed::validate_url(enclosure_url));
    if (base::unicode::trim(episode_id).empty()) return base::fail("episode ID must not be empty");
    const DownloadPaths paths = TRY(download_paths(media_dir, episode_id, url));
    const TransferLock lock = TRY(TransferLock::acquire(paths.lock_path));

    std::optional<resume::Metadata> stored = resume::read_metadata(paths.metadata_path);
    if (stored && (stored->url != url || !stored->if_range_validator())) stored.reset();
    std::uint64_t offset = 0;
    const std::uint64_t held = partial_length(paths.part_path);
    if (stored && held <= resume::MAX_DOWNLOAD_BYTES && (!stored->total || held <= *stored->total)) {
        offset = held;
    } else {
        TRY(resume::discard_partial_files(paths));
        stored.reset();
    }
    // Every byte is already in: an earlier transfer ended between its last write and the rename.
    // A range from the end could only be answered 416, which would throw the whole file away.
    if (offset > 0 && stored->total && offset == *stored->total) {
        auto writer = TRY(PartialWriter::open(paths, offset, stored->total, progress));
        return writer.finish({});
    }

    bool first_attempt = true;
    for (;;) {
        http::Request req{.url = url};
        req.headers.push_back({"User-Agent", feed::user_agent()});
        req.headers.push_back({"Accept-Encoding", "identity"});
        if (offset > 0) {
            req.headers.push_back({"Range", fmt::format("bytes={}-", offset)});
            req.headers.push_back({"If-Range", *stored->if_range_validator()});
        }
        // The client checks every redirect target with the address rule: http and https only.
        req.redirects = http::Redirects::follow;
        req.max_redirects = options.max_redirects;
        req.connect_timeout = options.connect_timeout;
        req.total_timeout = options.total_timeout;
        req.low_speed_bytes = 1;
        req.low_speed_time = options.stall_timeout;

        std::optional<Error> refused;     // the answer's head was not acceptable
        bool restart = false;             // start over from zero, once
        std::optional<PartialWriter> writer;
        std::optional<Error> write_error; // the body could not be stored

        // Everything is decided from the head, before a byte of the body is read.
        auto decide = [&](const http::Response& head) -> Result<void> {
            const long status = head.status;
            if (status == 416 && offset > 0 && first_attempt) {
                restart = true;
                return {};
            }
            if (status != 200 && status != 206) return base::fail(fmt::format("audio server returned HTTP {}", status));
            if (auto enc = readable_header(head, "content-encoding"); enc && *enc != "identity")
                return base::fail("encoded audio responses cannot be safely resumed");
            std::optional<std::uint64_t> length;
            if (auto text = readable_header(head, "content-length")) length = TRY(resume::parse_u64(*text));
            resume::Metadata fresh{url, readable_header(head, "etag"), readable_header(head, "last-modified"), length};
            if (status == 206 && offset == 0) return base::fail("unexpected partial response without a range request");
            if (status == 206) {
                auto range = readable_header(head, "content-range");
                Result<std::uint64_t> checked = range ? resume::check_partial_response(offset, *stored, *range, length, fresh)
                                                      : Result<std::uint64_t>(base::fail("partial response has no Content-Range"));
                if (!checked) {
                    if (!first_attempt) return base::fail(std::move(checked).error());
                    restart = true;
                    return {};
                }
                fresh.total = *checked;
                if (!fresh.etag) fresh.etag = stored->etag;
                if (!fresh.last_modified) fresh.last_modified = stored->last_modified;
            } else {
                offset = 0; // the server ignored the range, or the validator no longer matched
            }
            if (fresh.total && (*fresh.total < 1 || *fresh.total > resume::MAX_DOWNLOAD_BYTES))
                return base::fail("empty audio or enclosure exceeds 2 GiB limit");
            if (offset == 0) {
                base::file_io::Fd part(::open(paths.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
                if (!part) return base::fail(base::file_io::errno_error(errno));
            }
            // Metadata first: a part left by an interrupted transfer always describes itself.
            TRY(resume::write_metadata(paths.metadata_path, fresh));
            writer.emplace(TRY(PartialWriter::open(paths, offset, fresh.total, progress)));
            return {};
        };
        req.on_head = [&](const http::Response& head) {
            auto decided = decide(head);
            if (!decided) {
                refused = std::move(decided).error();
                return false;
            }
            return !restart;
        };
        req.on_body = [&](std::string_view chunk) {
            auto written = writer->write(chunk);
            if (!written) {
                write_error = std::move(written).error();
                return false;
            }
            return true;
        };

        auto response = http::perform(req);
        if (!response) {
            if (writer) return writer->finish(base::fail(std::move(response).error().context("read episode audio")));
            return base::fail(std::move(response).error().context("request episode audio"));
        }
        if (refused) return base::fail(std::move(*refused));
        if (restart) {
            TRY(resume::discard_partial_files(paths));
            offset = 0;
            stored.reset();
            first_attempt = false;
            continue;
        }
        if (!writer) return base::fail(Error("no answer arrived").context("request episode audio"));
        if (write_error) return writer->finish(base::fail(std::move(*write_error)));
        return writer->finish({});
    }
}

} // namespace downloads
