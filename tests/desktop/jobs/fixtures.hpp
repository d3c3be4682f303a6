#pragma once

// Shared pieces of the background job tests: feeds served from a local server, a real library
// file, spawners that run a job in place or refuse it, and draining a channel.

#include "base/channel.hpp"
#include "core/store/store.hpp"
#include "desktop/jobs/spawn.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace jobs_test {

// An RSS document with `episodes` items whose audio lies under `media_base`.
inline std::string rss(const std::string& title, int episodes = 2,
                       const std::string& media_base = "https://cdn.example.com") {
    std::string items;
    for (int i = 0; i < episodes; ++i)
        items += fmt::format("<item><title>{0} {1}</title><guid>{0}-{1}</guid>"
                             "<pubDate>Mon, 0{2} Jan 2024 10:00:00 GMT</pubDate>"
                             "<enclosure url=\"{3}/{0}-{1}.mp3\" type=\"audio/mpeg\" length=\"100\"/></item>",
                             title, i, 1 + i % 9, media_base);
    return fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>{}</title>{}</channel></rss>", title,
                       items);
}

inline test_support::HttpReply rss_reply(const std::string& title, int episodes = 2) {
    return test_support::HttpReply::text(rss(title, episodes), "application/rss+xml");
}

inline Store open_store(const std::filesystem::path& path) {
    auto s = Store::open(path);
    if (!s) throw std::runtime_error(s.error().full());
    return std::move(*s);
}

struct Library {
    test_support::TempDir dir;
    std::filesystem::path path = dir / "library.sqlite";
    Store store = open_store(path);

    template <class... A>
    void exec(const std::string& sql, const A&... args) {
        auto r = store.db().execute(sql, args...);
        if (!r) throw std::runtime_error(r.error().full());
    }
    std::int64_t count(const std::string& sql) {
        auto r = store.db().query_one<std::int64_t>(sql);
        if (!r) throw std::runtime_error(r.error().full());
        return *r;
    }
};

// Runs the job at once on the calling thread, as a thread would.
inline Result<void> run_in_place(worker::Job job) {
    worker::run_guarded(job);
    return {};
}

// Refuses every job, as a system without threads to spare does.
inline Result<void> refuse(worker::Job) { return base::fail(worker::thread_start_error(EAGAIN)); }

template <class T>
std::vector<T> drain(base::Receiver<T>& receiver) {
    std::vector<T> out;
    T value;
    while (receiver.try_recv(value) == base::RecvStatus::Value) out.push_back(std::move(value));
    return out;
}

// Waits for `n` messages (the jobs run on their own threads).
template <class T>
std::vector<T> receive(base::Receiver<T>& receiver, std::size_t n,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::vector<T> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
        T value;
        if (receiver.recv_until(value, end) != base::RecvStatus::Value) break;
        out.push_back(std::move(value));
    }
    return out;
}

} // namespace jobs_test
