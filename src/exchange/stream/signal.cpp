/*
 * Shutdown hooks, an interruptible sleep and a fair mutex, all built on asio steady timers that
 * are cancelled to wake whoever awaits them. After each wait the coroutine checks a flag (`woken`,
 * `granted`) to tell a real wake-up apart from a timer simply ending. Callbacks registered for the
 * shutdown reach the user's function only through a weak pointer, so dropping the handle from
 * `on_stop` switches them off.
 */
#include "exchange/stream/signal.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo_exchange::stream {

namespace asio = boost::asio;

// The returned handle owns both the callback and the notify hook, while posted tasks hold only a
// weak pointer. Once the caller drops the handle, no queued or later notification runs `fn`. With
// no signal there is nothing to watch, and the handle is null.
std::shared_ptr<void> StopView::on_stop(asio::any_io_executor executor, std::function<void()> fn) const {
    if (!signal_) return nullptr;
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    std::weak_ptr<std::function<void()>> weak = shared;
    auto hook = signal_->on_notify([executor, weak] {
        // Hop onto the task's runtime: the notifying thread may not be the one running it.
        asio::post(executor, [weak] {
            if (auto f = weak.lock()) (*f)();
        });
    });
    // The generation has already moved, so the notification may be past; one run is posted now,
    // and a later notification may run `fn` again.
    if (requested()) asio::post(executor, [weak] {
        if (auto f = weak.lock()) (*f)();
    });
    struct Both {
        std::shared_ptr<std::function<void()>> fn;
        std::shared_ptr<void> hook;
    };
    return std::make_shared<Both>(Both{std::move(shared), std::move(hook)});
}

struct Sleeper::Impl {
    explicit Impl(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    bool woken = false;
};

Sleeper::Sleeper(asio::any_io_executor executor) : impl_(std::make_shared<Impl>(executor)) {}
Sleeper::~Sleeper() = default;

kelvo_net::Task<void> Sleeper::sleep_until(Clock::time_point deadline) {
    // The copy keeps the timer and flag alive across the suspension, even if the `Sleeper` itself
    // is destroyed meanwhile.
    auto impl = impl_;
    // A `wake` that came before this sleep started ends the sleep at once and is consumed by it.
    if (impl->woken) {
        impl->woken = false;
        co_return;
    }
    impl->timer.expires_at(deadline);
    boost::system::error_code ec;
    // The error is ignored, so expiry and a cancel from `wake` both just end the sleep.
    co_await impl->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    impl->woken = false;
}

void Sleeper::wake() {
    impl_->woken = true;
    impl_->timer.cancel();
}

struct AsyncMutex::Waiter {
    explicit Waiter(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;
};

kelvo_net::Task<void> AsyncMutex::lock() {
    if (!locked_) {
        locked_ = true;
        co_return;
    }
    // The waiter's timer never expires on its own; only `unlock` cancelling it ends a wait, and
    // the loop waits again unless `granted` was set.
    auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(executor);
    queue_.push_back(waiter);
    while (!waiter->granted) {
        boost::system::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

void AsyncMutex::unlock() {
    if (queue_.empty()) {
        locked_ = false;
        return;
    }
    auto next = std::move(queue_.front());
    queue_.pop_front();
    next->granted = true;  // stays locked: ownership passes to `next`
    next->timer.cancel();
}

}  // namespace kelvo_exchange::stream
