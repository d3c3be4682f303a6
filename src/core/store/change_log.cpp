/*
 * Records in memory which rows committed transactions changed, and keeps shared counts of waiting
 * writers, long writes and write-ahead log frames for one database file. A connection gathers its
 * changes in PendingChanges; publish_if_committed hands them to the shared ChangeLog, where
 * publish stamps them with the next generation. Readers then ask about a range of generations and
 * fall back to reading everything when the range is no longer covered. Entries, waiting writers
 * and log counts each have their own mutex, and no method here takes two of them.
 */
#include "core/store/change_log.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <sys/stat.h>

namespace db {

namespace {

std::mutex registry_mutex;
// The registry holds weak pointers, so it does not keep a log alive: once the last owner lets go,
// the next for_file call makes a new log that starts at generation 0.
std::map<std::string, std::weak_ptr<ChangeLog>>& registry() {
    static std::map<std::string, std::weak_ptr<ChangeLog>> logs;
    return logs;
}

} // namespace

std::optional<std::string> file_key(const std::string& path) {
    if (path.empty() || path == ":memory:") return std::nullopt;
    struct stat st {};
    // stat follows links, so a link and its target give one key. When it fails, for instance
    // because the file does not exist, the key is the path as spelled.
    if (::stat(path.c_str(), &st) != 0) return "path:" + path;
    return fmt::format("file:{}:{}", static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino));
}

std::shared_ptr<ChangeLog> ChangeLog::for_file(const std::string& path) {
    auto key = file_key(path);
    if (!key) return std::make_shared<ChangeLog>();
    std::lock_guard lock(registry_mutex);
    auto& logs = registry();
    std::erase_if(logs, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = logs.find(*key); it != logs.end()) {
        // Owners release their log without taking registry_mutex, so it can expire even after the
        // sweep above; lock() then gives null and a new log replaces the entry.
        if (auto log = it->second.lock()) return log;
    }
    auto log = std::make_shared<ChangeLog>();
    logs[*key] = log;
    return log;
}

std::uint64_t ChangeLog::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::size_t ChangeLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// The caller holds mutex_. The index found here is stored in entries as the table's id, so tables_
// may only grow at its end; even forget_all leaves it alone.
std::optional<std::uint32_t> ChangeLog::find_table_locked(std::string_view table) const {
    for (std::uint32_t i = 0; i < tables_.size(); ++i) {
        if (tables_[i] == table) return i;
    }
    return std::nullopt;
}

std::uint32_t ChangeLog::table_id_locked(std::string_view table) {
    if (auto id = find_table_locked(table)) return *id;
    tables_.emplace_back(table);
    return static_cast<std::uint32_t>(tables_.size() - 1);
}

std::optional<std::vector<std::int64_t>> ChangeLog::rows_changed(std::string_view table, std::uint64_t since,
                                                                 std::uint64_t upto) const {
    std::lock_guard lock(mutex_);
    // Equality is still answerable: with commits up to 5 forgotten, a reader that has seen 5 needs
    // only 6 onward, and those are kept.
    if (since < forgotten_up_to_) return std::nullopt;
    std::vector<std::int64_t> rows;
    const auto id = find_table_locked(table);
    if (!id) return rows;
    // publish appends under the mutex with a rising generation, so entries_ is sorted by it and a
    // binary search finds the first unseen entry.
    auto it = std::partition_point(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.generation <= since; });
    for (; it != entries_.end() && it->generation <= upto; ++it) {
        if (it->table != *id) continue;
        if (it->rowid == whole_table) return std::nullopt;
        rows.push_back(it->rowid);
    }
    return rows;
}

bool ChangeLog::table_changed(std::string_view table, std::uint64_t since, std::uint64_t upto) const {
    std::lock_guard lock(mutex_);
    if (since < forgotten_up_to_) return true;
    const auto id = find_table_locked(table);
    if (!id) return false;
    auto it = std::partition_point(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.generation <= since; });
    for (; it != entries_.end() && it->generation <= upto; ++it) {
        if (it->table == *id) return true;
    }
    return false;
}

void ChangeLog::publish(const std::vector<std::string>& tables,
                        const std::vector<std::pair<std::uint32_t, std::int64_t>>& changes) {
    std::lock_guard lock(mutex_);
    const std::uint64_t generation = ++generation_;
    std::vector<std::uint32_t> ids;
    ids.reserve(tables.size());
    // Table indexes in `changes` belong to one connection and must be translated. If the log knows
    // only "episodes" and a connection sends {"queue_entries", "episodes"}, ids becomes {1, 0}.
    for (const auto& table : tables) ids.push_back(table_id_locked(table));
    for (const auto& [table, rowid] : changes) entries_.push_back({generation, ids[table], rowid});
    if (entries_.size() <= max_entries) return;
    // Forget whole commits, oldest first, down to half the limit.
    while (entries_.size() > max_entries / 2) {
        // A commit is dropped whole, so rows_changed never answers from half of one. With 201
        // commits of 1,000 entries each, the limit of 200,000 is passed, the oldest 101 go and
        // 100,000 entries remain.
        const std::uint64_t oldest = entries_.front().generation;
        while (!entries_.empty() && entries_.front().generation == oldest) entries_.pop_front();
        forgotten_up_to_ = oldest;
    }
}

void ChangeLog::forget_all() {
    std::lock_guard lock(mutex_);
    // Raising the generation as well puts every earlier reader below forgotten_up_to_, while one
    // that then takes up the new number gets normal answers again.
    forgotten_up_to_ = ++generation_;
    entries_.clear();
}

void ChangeLog::writer_waits() {
    std::lock_guard lock(waiting_mutex_);
    ++writers_waiting_;
}

void ChangeLog::writer_done() {
    std::lock_guard lock(waiting_mutex_);
    // The test for zero keeps the unsigned count from wrapping when a call has no matching
    // writer_waits.
    if (writers_waiting_ > 0 && --writers_waiting_ == 0) no_writer_waits_.notify_all();
}

void ChangeLog::let_waiting_writers_in(std::chrono::milliseconds limit) const {
    std::unique_lock lock(waiting_mutex_);
    // The wait releases the mutex, so writers can still come and go. The caller is not told
    // whether the limit ran out, so returning does not prove that nobody waits.
    no_writer_waits_.wait_for(lock, limit, [&] { return writers_waiting_ == 0; });
}

void ChangeLog::log_file_is(std::int64_t bytes) {
    std::lock_guard lock(log_mutex_);
    log_.file_bytes = bytes;
}

std::size_t ChangeLog::writers_waiting() const {
    std::lock_guard lock(waiting_mutex_);
    return writers_waiting_;
}

void PendingChanges::record(const char* table, std::int64_t rowid) {
    std::uint32_t index = 0;
    while (index < tables.size() && std::strcmp(tables[index].c_str(), table) != 0) ++index;
    if (index == tables.size()) {
        tables.emplace_back(table);
        counts.push_back(0);
    }
    auto& count = counts[index];
    // Calls are counted, not distinct rows. The first 8192 store their rowid, the 8193rd stores
    // whole_table, and later ones are dropped, which bounds the memory of a huge transaction.
    if (count > ChangeLog::max_rows_per_commit) return;
    ++count;
    changes.emplace_back(index, count > ChangeLog::max_rows_per_commit ? ChangeLog::whole_table : rowid);
}

void PendingChanges::clear() {
    changes.clear();
    // The table names stay, so counts must keep its length and only go back to zero; both are
    // indexed alike.
    std::fill(counts.begin(), counts.end(), 0);
    committed = false;
}

void PendingChanges::publish_if_committed() {
    if (!committed) return;
    // A commit without recorded rows does not raise the generation, so readers have nothing to
    // check.
    if (!changes.empty() && log) log->publish(tables, changes);
    clear();
}

void ChangeLog::long_write_begins() { long_writes_.fetch_add(1); }

void ChangeLog::long_write_ends() { long_writes_.fetch_sub(1); }

bool ChangeLog::long_write_running() const { return long_writes_.load() > 0; }

ChangeLog::LogState ChangeLog::log_state() const {
    std::lock_guard lock(log_mutex_);
    return log_;
}

void ChangeLog::log_written(std::int64_t frames, bool by_copy) {
    std::lock_guard lock(log_mutex_);
    // Every commit adds frames to the log, unless it started the log over. Two commits of
    // different threads may report in the other order; the later one's frames are then taken
    // for a restart, and the next checkpoint's counts put it right.
    if (frames <= log_.frames) {
        ++log_.restarts;
        log_.copied = 0;
    }
    log_.frames = frames;
    // The copy's own write is left out of `writes`; counted, it would look like new work to
    // copy_due.
    if (by_copy) return;
    ++log_.writes;
}

void ChangeLog::log_copied(const LogState& before, std::int64_t frames, std::int64_t copied, bool copy_over) {
    std::lock_guard lock(log_mutex_);
    if (log_.restarts != before.restarts) return;
    // Commits after the checkpoint began may have added frames it did not see.
    log_.frames = std::max(log_.frames, frames);
    // Within one log the copied count never goes back and never passes frames. If a checkpoint saw
    // and copied 40 frames while a later commit made it 50, frames stays 50, copied becomes 40 and
    // 10 remain to copy.
    log_.copied = std::max(log_.copied, std::min(copied, log_.frames));
    // Taking the count from `before` leaves commits made during the checkpoint unseen, so they can
    // still make a copy due.
    if (copy_over) log_.writes_seen_by_copy = before.writes;
}

} // namespace db
