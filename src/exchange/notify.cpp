#include "exchange/notify.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo_exchange {

namespace asio = boost::asio;

struct Notify::Waiter {
    explicit Waiter(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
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
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void Notify::notify_waiters() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mu_);
        woken.swap(waiters_);
    }
    for (auto& w : woken) w->timer.cancel();
}

size_t Notify::waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
}

}  // namespace kelvo_exchange
