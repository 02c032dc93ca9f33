// Bounded message queues between the swarm's threads. A queue has any number of sending ends and one receiving
// end. Sends fail once the receiving end is gone; a receive reports the queue closed once every sending end is gone
// and nothing is left. Every wait can be cut short by a cancel flag, so no thread waits without bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvo_llm::channel {

enum class SendStatus { Ok, Full, Closed, Cancelled };
enum class RecvStatus { Message, Timeout, Closed, Cancelled };

template <class T>
struct State {
    explicit State(size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    size_t capacity;
    size_t senders = 0;
    bool receiver_alive = true;
    // Waiters, so that a send or receive notifies (a system call) only when someone actually waits.
    size_t receiver_waiting = 0;
    size_t senders_waiting = 0;
};

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State<T>> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    explicit operator bool() const { return s_ != nullptr; }
    void reset() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard<std::mutex> g(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) s_->not_empty.notify_all();  // the receiver learns the queue is closed
        s_.reset();
    }
    bool closed() const {
        std::lock_guard<std::mutex> g(s_->mu);
        return !s_->receiver_alive;
    }
    // Never waits: a full queue refuses the value (it is left in `v`).
    SendStatus try_send(T& v) {
        bool wake;
        {
            std::lock_guard<std::mutex> g(s_->mu);
            if (!s_->receiver_alive) return SendStatus::Closed;
            if (s_->items.size() >= s_->capacity) return SendStatus::Full;
            s_->items.push_back(std::move(v));
            wake = s_->receiver_waiting != 0;
        }
        if (wake) s_->not_empty.notify_one();
        return SendStatus::Ok;
    }
    // Waits for room until the receiver takes a value, goes away, or `cancel` (if given) is set.
    SendStatus send(T v, const std::atomic<bool>* cancel = nullptr) {
        bool wake;
        {
            std::unique_lock<std::mutex> g(s_->mu);
            for (;;) {
                if (!s_->receiver_alive) return SendStatus::Closed;
                if (s_->items.size() < s_->capacity) break;
                if (cancel && cancel->load()) return SendStatus::Cancelled;
                // Sliced so that a cancel flag set without a notification is still seen.
                ++s_->senders_waiting;
                s_->not_full.wait_for(g, std::chrono::milliseconds(20));
                --s_->senders_waiting;
            }
            s_->items.push_back(std::move(v));
            wake = s_->receiver_waiting != 0;
        }
        if (wake) s_->not_empty.notify_one();
        return SendStatus::Ok;
    }
    // Wakes a receiver waiting on this queue (it then re-checks its cancel flag).
    void wake() const {
        { std::lock_guard<std::mutex> g(s_->mu); }
        s_->not_empty.notify_all();
    }

private:
    void attach() {
        if (!s_) return;
        std::lock_guard<std::mutex> g(s_->mu);
        ++s_->senders;
    }
    std::shared_ptr<State<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    explicit operator bool() const { return s_ != nullptr; }
    // Releases the receiving end: queued values are discarded and every later send fails.
    void close() {
        if (!s_) return;
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> g(s_->mu);
            s_->receiver_alive = false;
            dropped.swap(s_->items);
        }
        s_->not_full.notify_all();
        s_.reset();
    }
    std::optional<T> try_recv() {
        std::optional<T> out;
        bool wake;
        {
            std::lock_guard<std::mutex> g(s_->mu);
            if (s_->items.empty()) return out;
            out.emplace(std::move(s_->items.front()));
            s_->items.pop_front();
            wake = s_->senders_waiting != 0;
        }
        if (wake) s_->not_full.notify_one();
        return out;
    }
    // Waits until a value arrives, `deadline` passes, every sender is gone (and nothing is queued), or `cancel`.
    // With `lazy` > 0, a receiver that took a value in the last 50 ms looks again every `lazy` instead of asking
    // senders to wake it: under load the senders make no system call per value, and the receiver takes what has
    // gathered in one go. Once quiet, it sleeps until woken.
    RecvStatus recv_until(std::optional<T>& out, std::chrono::steady_clock::time_point deadline,
                          const std::atomic<bool>& cancel,
                          std::chrono::microseconds lazy = std::chrono::microseconds(0)) {
        using Clock = std::chrono::steady_clock;
        bool wake;
        {
            std::unique_lock<std::mutex> g(s_->mu);
            for (;;) {
                if (cancel.load()) return RecvStatus::Cancelled;
                if (!s_->items.empty()) break;
                if (s_->senders == 0) return RecvStatus::Closed;
                auto now = Clock::now();
                if (now >= deadline) return RecvStatus::Timeout;
                if (lazy.count() > 0 && now - last_taken_ < std::chrono::milliseconds(50)) {
                    auto until = std::min(deadline, now + lazy);
                    s_->not_empty.wait_until(g, until);  // unregistered: woken only by wake() or close
                    continue;
                }
                ++s_->receiver_waiting;
                s_->not_empty.wait_until(g, deadline);
                --s_->receiver_waiting;
            }
            out.emplace(std::move(s_->items.front()));
            s_->items.pop_front();
            wake = s_->senders_waiting != 0;
        }
        if (lazy.count() > 0) last_taken_ = Clock::now();
        if (wake) s_->not_full.notify_one();
        return RecvStatus::Message;
    }
    void wake() const {
        { std::lock_guard<std::mutex> g(s_->mu); }
        s_->not_empty.notify_all();
    }
    size_t size() const {
        std::lock_guard<std::mutex> g(s_->mu);
        return s_->items.size();
    }

private:
    std::shared_ptr<State<T>> s_;
    std::chrono::steady_clock::time_point last_taken_{};
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(size_t capacity) {
    auto s = std::make_shared<State<T>>(capacity);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace kelvo_llm::channel
