// Repeating a failed attempt with capped, jittered exponential backoff. Network, RateLimited and Backend errors are
// retried up to `max_retries` times; any other error, or the last one, is returned unchanged. A Retry-After value
// only ever shortens a wait.
#pragma once

#include "llm/backend.hpp"
#include "net/task.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace kelvo_llm::backends {

// A number in [0.9, 1.1) from the calling thread's own generator (seeded from the system's random source).
double jitter_factor();

struct RetrySettings {
    uint32_t max_retries = 3;
    std::chrono::nanoseconds initial_backoff = std::chrono::milliseconds(200);
    std::chrono::nanoseconds max_backoff = std::chrono::milliseconds(5000);
};

// Whether an error kind is worth another attempt.
bool retryable(const LLMError& e);

// The wait in milliseconds after failed attempt `n` (retries made so far) with error `e` and jitter `factor`.
uint64_t delay_ms(const RetrySettings& s, uint32_t n, const LLMError& e, double factor);

// Runs `op()` (a function returning Task<std::variant<T, LLMError>>) until it succeeds, fails for good, or the
// retries are spent. The waits run on the runtime's timer.
template <class Op>
auto with_backoff(RetrySettings s, Op op) -> decltype(op()) {
    uint32_t n = 0;
    for (;;) {
        auto result = co_await op();
        const LLMError* e = std::get_if<LLMError>(&result);
        if (!e || n >= s.max_retries || !retryable(*e)) co_return result;
        uint64_t wait = delay_ms(s, n, *e, jitter_factor());
        if (wait > 0) {
            auto executor = co_await boost::asio::this_coro::executor;
            boost::asio::steady_timer timer(executor);
            // Far beyond any run (about 35 years), and small enough that the timer's nanoseconds after now() fit.
            constexpr uint64_t kMaxWaitMs = uint64_t{1} << 40;
            timer.expires_after(std::chrono::milliseconds(wait < kMaxWaitMs ? wait : kMaxWaitMs));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        ++n;
    }
}

}  // namespace kelvo_llm::backends
