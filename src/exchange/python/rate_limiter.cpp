// Python class `TokenBucketRateLimiter`: a token bucket Python code holds and asks; nothing else consults it. Every
// method is constant time and never waits: an empty bucket answers False.
#include "exchange/python/common.hpp"

#include "python/bind/method.hpp"
#include "python/bind/module.hpp"

#include <chrono>
#include <cmath>

namespace kelvo_exchange::python {

using namespace kelvo_bind;

namespace {

using Clock = std::chrono::steady_clock;

// tokens is fractional so partial refills add up between calls. last_refill is the moment tokens
// was last brought forward, and capacity caps the count.
struct Bucket {
    uint32_t capacity;
    double refill_rate;
    double tokens;
    Clock::time_point last_refill;

    // A clock that has not advanced adds nothing. For example, capacity 10, rate 10, tokens 2.5
    // and 0.3 s elapsed give min(2.5 + 3, 10) = 5.5.
    double refilled(Clock::time_point now) const {
        double elapsed = now > last_refill ? std::chrono::duration<double>(now - last_refill).count() : 0.0;
        return std::min(tokens + elapsed * refill_rate, (double)capacity);
    }
    // Only whole tokens are reported: 5.5 gives 5, and anything below 1 gives 0.
    uint64_t available(Clock::time_point now) const {
        double t = std::floor(refilled(now));
        return t > 0 ? (uint64_t)t : 0;
    }
};

ClassCell g_cell;

const Signature kNew{"TokenBucketRateLimiter", {"requests_per_second"}};
// Capacity, per-second rate and the starting tokens all equal rps, so the bucket starts full. With
// rps 0 it never refills and every try_acquire answers False.
Ref limiter_new(PyTypeObject* type, const Args& a) {
    uint32_t rps = arg<uint32_t>(a, 0);
    return new_box<Bucket>(type, Bucket{rps, (double)rps, (double)rps, Clock::now()});
}

// This method mutates the bucket, so it takes the box's exclusive borrow itself by swapping the
// flag from 0 to -1. Any other borrow in progress makes it raise the already-borrowed error
// instead of waiting.
PyObject* try_acquire(PyObject* self, PyObject*) {
    auto& head = Box<Bucket>::of(self)->head;
    int32_t expected = 0;
    if (!head.borrow.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
        return guard([] () -> PyObject* { raise_already_borrowed(); });
    }
    Bucket& b = Box<Bucket>::of(self)->value();
    Clock::time_point now = Clock::now();
    // The refilled count and the new time are stored together, so the same elapsed span is never
    // credited twice. For example, tokens 0.4 gives False; tokens stays 0.4, but last_refill moves
    // to now.
    b.tokens = b.refilled(now);
    b.last_refill = now;
    bool ok = b.tokens >= 1.0;
    if (ok) b.tokens -= 1.0;  // a refusal would wait (1 - tokens) / rate; the caller only learns False
    head.borrow.store(0, std::memory_order_release);
    return Py_NewRef(ok ? Py_True : Py_False);
}

Ref available_tokens(PyObject* self) { return u64(Read<Bucket>(self)->available(Clock::now())); }
Ref capacity(PyObject* self) { return u64(Read<Bucket>(self)->capacity); }
Ref refill_rate(PyObject* self) { return f64(Read<Bucket>(self)->refill_rate); }

Ref status(PyObject* self) {
    Read<Bucket> b(self);
    uint64_t available = b->available(Clock::now());
    // For example, capacity 10 with 7 available gives 0.3. A capacity of 0 reports 0.0 instead of
    // dividing by zero.
    double utilization = b->capacity == 0 ? 0.0 : (double)(b->capacity - available) / (double)b->capacity;
    Ref d = new_dict();
    set_item(d.get(), "capacity", u64(b->capacity));
    set_item(d.get(), "available", u64(available));
    set_item(d.get(), "refill_rate", f64(b->refill_rate));
    set_item(d.get(), "utilization", f64(utilization));
    return d;
}

Ref limiter_repr(PyObject* self) {
    Read<Bucket> b(self);
    return str("TokenBucketRateLimiter(capacity=" + std::to_string(b->capacity) +
               ", available=" + std::to_string(b->available(Clock::now())) + ")");
}

PyMethodDef g_methods[] = {
    {"try_acquire", &try_acquire, METH_NOARGS,
     "取一个令牌:有则取走并返回 True,否则返回 False(从不等待)。"},
    method0<&available_tokens>("available_tokens", "此刻补充后可用的整令牌数(不改变桶)。"),
    method0<&capacity>("capacity", "桶容量。"),
    method0<&refill_rate>("refill_rate", "每秒补充的令牌数。"),
    method0<&status>("status", "返回 dict:capacity、available、refill_rate、utilization。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The spec is static and built once. The constructor reads the single requests_per_second argument
// as uint32_t.
void register_rate_limiter(PyObject* m) {
    static ClassSpec spec{
        .name = "TokenBucketRateLimiter",
        .doc = "令牌桶限速器:容量与每秒补充速率都等于 requests_per_second,初始为满。\n"
               "所有方法都是常数时间,从不等待;没有任何适配器会查询它。",
        .methods = g_methods,
        .tp_new = &constructor<kNew, &limiter_new>,
        .repr = &unary<&limiter_repr>,
    };
    add_class(m, make_box_class<Bucket>(g_cell, spec));
}

}  // namespace kelvo_exchange::python
