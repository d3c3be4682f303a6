#pragma once

// WorkerChannel: an unbounded multi-producer, single-consumer channel from worker threads to
// the UI thread. Senders are cloneable; when the last sender is gone the receiver sees the
// channel disconnected once it is drained, and when the receiver is gone sends fail.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

enum class RecvStatus { Value, Empty, Disconnected, TimedOut };

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
} // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(const Sender& other) : core_(other.core_) { attach(); }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }
    bool receiver_alive() const {
        if (!core_) return false;
        std::lock_guard lock(core_->mutex);
        return core_->receiver_alive;
    }
    explicit operator bool() const { return core_ != nullptr; }

private:
    void attach() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        bool last;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->ready.notify_all();
        core_.reset();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        core_ = std::move(other.core_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Non-blocking receive.
    RecvStatus try_recv(T& out) {
        std::lock_guard lock(core_->mutex);
        return take(out);
    }
    std::optional<T> try_recv() {
        T value;
        if (try_recv(value) == RecvStatus::Value) return value;
        return std::nullopt;
    }
    // Waits until a value arrives, all senders are gone, or the deadline passes.
    RecvStatus recv_until(T& out, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_until(lock, deadline, [&] { return !core_->queue.empty() || core_->senders == 0; });
        RecvStatus s = take(out);
        return s == RecvStatus::Empty ? RecvStatus::TimedOut : s;
    }
    RecvStatus recv_timeout(T& out, std::chrono::milliseconds timeout) {
        return recv_until(out, std::chrono::steady_clock::now() + timeout);
    }
    // Blocks until a value arrives or all senders are gone.
    RecvStatus recv(T& out) {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take(out);
    }
    bool disconnected() const {
        std::lock_guard lock(core_->mutex);
        return core_->senders == 0 && core_->queue.empty();
    }
    explicit operator bool() const { return core_ != nullptr; }

private:
    RecvStatus take(T& out) {
        if (!core_->queue.empty()) {
            out = std::move(core_->queue.front());
            core_->queue.pop_front();
            return RecvStatus::Value;
        }
        return core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
    }
    void close() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

// The channel of one kind of worker job: the desktop keeps the receiver and hands out senders.
template <class T>
class WorkerChannel {
public:
    WorkerChannel() {
        auto [s, r] = make_channel<T>();
        sender_ = std::move(s);
        receiver_ = std::move(r);
    }
    Sender<T> sender() const { return sender_; }
    Receiver<T>& receiver() { return receiver_; }
    std::optional<T> try_recv() { return receiver_.try_recv(); }

private:
    Sender<T> sender_;
    Receiver<T> receiver_;
};

} // namespace base
