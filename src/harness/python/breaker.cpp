// Python class CircuitBreaker of the `harness` submodule: one native trading circuit breaker.
#include "harness/circuit_breaker.hpp"
#include "harness/python/registrations.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"

namespace kelvo_harness::python {
namespace {

using namespace kelvo_bind;

ClassCell g_class;

// The defaults are texts in keyword order and equal BreakerConfig's own, so CircuitBreaker() from
// Python matches the native default breaker.
const Signature kNew{"CircuitBreaker",
                     {"max_consecutive_failures", "cooldown_seconds", "max_daily_loss_pct", "max_position_pct",
                      "max_daily_trades"},
                     {"3", "60", "2.0", "20.0", "100"}};
Ref breaker_new(PyTypeObject* type, const Args& a) {
    // Indexes follow kNew's name order, which is also BreakerConfig's field order; for example,
    // CircuitBreaker(5) allows five consecutive losses and keeps the other four defaults.
    BreakerConfig c{arg<uint64_t>(a, 0), arg<uint64_t>(a, 1), arg<double>(a, 2), arg<double>(a, 3), arg<uint64_t>(a, 4)};
    return new_box<CircuitBreaker>(type, c);
}

// The hot path: one shared borrow and one relaxed load.
Ref check(PyObject* self) { return boolean(Read<CircuitBreaker>(self)->allows_trading()); }
// Returns "closed", "open" or "half_open".
Ref state(PyObject* self) { return str(breaker_state_text(Read<CircuitBreaker>(self)->state())); }
// True only in Open; a half-open breaker gives False here and also False from check, which passes
// only Closed.
Ref is_open(PyObject* self) { return boolean(Read<CircuitBreaker>(self)->is_open()); }

// Python takes pnl first and symbol second, while the native record_trade takes symbol first; the
// wrapper reorders them.
const Signature kRecordTrade{"CircuitBreaker.record_trade", {"pnl", "symbol", "position_pct"}};
Ref record_trade(PyObject*, CircuitBreaker& b, double pnl, Str symbol, double position_pct) {
    b.record_trade(symbol.text, pnl, position_pct);
    return none();
}

const Signature kRecordFailure{"CircuitBreaker.record_failure", {"reason"}};
Ref record_failure(PyObject*, CircuitBreaker& b, Str reason) {
    b.record_failure(reason.text);
    return none();
}

// Takes a Write borrow, whereas check, state and is_open take Read.
Ref force_reset(PyObject* self) {
    Write<CircuitBreaker>(self)->force_reset();
    return none();
}

PyMethodDef g_methods[] = {
    method0<&check>("check", "检查是否允许交易（热路径 < 20ns）"),
    method0<&state>("state", "当前状态字符串"),
    method0<&is_open>("is_open", "是否熔断中"),
    bound<kRecordTrade, record_trade>("record_trade", "记录交易结果"),
    bound<kRecordFailure, record_failure>("record_failure", "记录失败"),
    method0<&force_reset>("force_reset", "强制重置"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void register_breaker(PyObject* m) {
    // The first doc line is a signature followed by "--", the form Python's inspect reads as the
    // text signature.
    static ClassSpec spec{
        .name = "CircuitBreaker",
        .doc = "CircuitBreaker(max_consecutive_failures=3, cooldown_seconds=60, max_daily_loss_pct=2.0, "
               "max_position_pct=20.0, max_daily_trades=100)\n--\n\nPython 可用的熔断器",
        .methods = g_methods,
        .tp_new = &constructor<kNew, &breaker_new>,
    };
    add_class(m, make_box_class<CircuitBreaker>(g_class, spec));
}

}  // namespace kelvo_harness::python
