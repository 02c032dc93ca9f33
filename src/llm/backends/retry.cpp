/*
 * Supplies the pieces with_backoff needs: a per-thread jitter factor, the retryable-error test,
 * and the wait after failed attempt n. That wait is initial_backoff doubled n times (at most 20),
 * times the jitter, lowered to a smaller Retry-After, then capped at max_backoff.
 */
#include "llm/backends/retry.hpp"

#include <cmath>
#include <random>

namespace kelvo_llm::backends {

namespace {
// xoshiro-style quality is not needed; a 64-bit Mersenne twister per thread, seeded once from the system source.
std::mt19937_64& generator() {
    thread_local std::mt19937_64 gen([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    return gen;
}
}  // namespace

double jitter_factor() {
    for (;;) {
        uint64_t w = generator()();
        // The top 52 bits of the word, scaled by 2^-52, give u in [0, 1); the loop below tries
        // again if rounding lifts f to 1.1.
        double u = (1.0 + (double)(w >> 12) * 0x1p-52) - 1.0;
        double f = u * 0.20000000000000007 + 0.9;
        if (f < 1.1) return f;
    }
}

bool retryable(const LLMError& e) {
    using K = LLMError::Kind;
    return e.kind() == K::Network || e.kind() == K::RateLimited || e.kind() == K::Backend;
}

uint64_t delay_ms(const RetrySettings& s, uint32_t n, const LLMError& e, double factor) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    uint64_t initial = (uint64_t)duration_cast<milliseconds>(s.initial_backoff).count();
    uint64_t cap = (uint64_t)duration_cast<milliseconds>(s.max_backoff).count();
    unsigned shift = n < 20 ? n : 20;
    // Example: 200 ms with n = 3 and factor 1.05 gives 1680 ms, and a Retry-After of 1 lowers that
    // to 1000. A shift that would overflow saturates to UINT64_MAX and is then capped.
    double base = (initial != 0 && initial > (UINT64_MAX >> shift)) ? 18446744073709551616.0
                                                                     : (double)(initial << shift);
    double product = factor * base;
    uint64_t d = product >= 18446744073709551616.0 ? UINT64_MAX : (uint64_t)product;
    if (e.kind() == LLMError::Kind::RateLimited && e.retry_after()) {
        uint64_t secs = *e.retry_after();
        if (secs <= UINT64_MAX / 1000 && secs * 1000 < d) d = secs * 1000;
    }
    return d < cap ? d : cap;
}

}  // namespace kelvo_llm::backends
