// Waiting inside the market-data tasks: the shutdown view every task keeps (the adapter's shutdown signal plus the
// generation it saw when it was started, so a `disconnect` that found the task busy is still seen at its next step),
// an interruptible sleep, and the fair asynchronous mutex that serialises the frames of one connection.
// Everything here runs on one runtime; the runtime is single-threaded in this system.
#pragma once

#include "exchange/notify.hpp"
#include "net/task.hpp"

#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace kelvo_exchange::stream {

using Clock = std::chrono::steady_clock;

class StopView {
public:
    StopView() = default;
    explicit StopView(std::shared_ptr<Notify> signal)
        : signal_(std::move(signal)), start_(signal_ ? signal_->generation() : 0) {}
    bool requested() const { return signal_ && signal_->generation() != start_; }
    const std::shared_ptr<Notify>& signal() const { return signal_; }
    // Runs `fn` on the task's runtime when the shutdown is notified (or soon, if it already was); the hook lives as
    // long as the returned handle.
    std::shared_ptr<void> on_stop(boost::asio::any_io_executor executor, std::function<void()> fn) const;

private:
    std::shared_ptr<Notify> signal_;
    uint64_t start_ = 0;
};

// A sleep that `wake` (or the shutdown, through `StopView::on_stop`) ends early. One sleeper per task.
class Sleeper {
public:
    explicit Sleeper(boost::asio::any_io_executor executor);
    ~Sleeper();
    // Sleeps until `deadline`, or until `wake`. Returns at once when woken since the last sleep began.
    kelvo_net::Task<void> sleep_until(Clock::time_point deadline);
    void wake();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// A fair asynchronous mutex: waiters are served in arrival order; ownership passes directly to the next waiter.
class AsyncMutex {
public:
    kelvo_net::Task<void> lock();
    void unlock();

private:
    struct Waiter;
    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace kelvo_exchange::stream
