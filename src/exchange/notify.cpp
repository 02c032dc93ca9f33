/*
 * Backs Notify with one mutex over the waiter and hook lists. wait() parks its task on a timer
 * that never expires. Under the lock, notify_waiters bumps the generation and takes both lists
 * whole. Outside the lock it cancels each taken timer, which ends each wait, and runs the hooks
 * still alive.
 */
#include "exchange/notify.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo_exchange {

namespace asio = boost::asio;

struct Notify::Waiter {
    // Expiry is the largest time point, so the wait ends only through cancel().
    explicit Waiter(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
};

struct Notify::Hook {
    std::function<void()> fn;
};

Notify::Notify() = default;
Notify::~Notify() = default;

kelvo_net::Task<void> Notify::wait() {
    auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(executor);
    {
        std::lock_guard lock(mu_);
        waiters_.push_back(waiter);
    }
    boost::system::error_code ec;
    // Cancellation lands in ec instead of being thrown, so a woken wait returns normally.
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void Notify::notify_waiters() {
    std::vector<std::shared_ptr<Waiter>> woken;
    std::vector<std::weak_ptr<Hook>> hooks;
    {
        std::lock_guard lock(mu_);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        woken.swap(waiters_);
        hooks.swap(hooks_);
    }
    // This runs after unlocking, so a hook may call on_notify or wait without blocking on mu_.
    for (auto& w : woken) w->timer.cancel();
    for (auto& h : hooks)
        if (auto live = h.lock()) live->fn();
}

std::shared_ptr<void> Notify::on_notify(std::function<void()> fn) {
    auto hook = std::make_shared<Hook>();
    hook->fn = std::move(fn);
    std::lock_guard lock(mu_);
    // Expired hooks are pruned on each registration, so dropped handles do not pile up between
    // notifications.
    std::erase_if(hooks_, [](const std::weak_ptr<Hook>& h) { return h.expired(); });
    hooks_.push_back(hook);
    return hook;
}

size_t Notify::waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
}

}  // namespace kelvo_exchange
