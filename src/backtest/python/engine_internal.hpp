// Shared pieces of the Python `BacktestEngine`, `RunResult` and `RunStats` classes (one translation unit each for
// the engine's configuration and running, its results, and its book-diff subscriptions).
#pragma once

#include "backtest/engine/backtest_engine.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/method.hpp"
#include "python/bind/types.hpp"

namespace kelvo_backtest::python {

// What a Python BacktestEngine holds: the native engine and the number handed to the next pushed event.
struct PyBacktestEngine {
    explicit PyBacktestEngine(kelvo_backtest::engine::BacktestEngineConfig config)
        : inner(std::move(config), kelvo_core::EventQueue()) {}

    kelvo_backtest::engine::BacktestEngine inner;
    uint64_t event_counter = 0;
};

kelvo_bind::ClassCell& engine_cell();
kelvo_bind::ClassCell& run_result_cell();
kelvo_bind::ClassCell& run_stats_cell();

PyTypeObject* engine_class();
PyTypeObject* run_result_class();
PyTypeObject* run_stats_class();

// ("spot", base, quote) or ("swap", base, quote, settle, contract_size): hashable keys for Python dicts.
kelvo_bind::Ref instrument_to_tuple(const kelvo_core::Instrument& i);

// An instrument parameter: a dict (else the conversion TypeError, without argument prefix) read as an instrument.
kelvo_core::Instrument instrument_arg(const kelvo_bind::Args& a, size_t i);
// The same as a typed-method parameter (see the ArgOf below).
struct InstrumentDict {
    kelvo_core::Instrument value;
};

// Subscription methods of BacktestEngine (subscribe, unsubscribe, _dispatch_test_diff, _dispatch_test_diff_per_fill).
kelvo_bind::Ref subscribe(PyObject* self, const kelvo_bind::Args& a);
kelvo_bind::Ref unsubscribe(PyObject* self, const kelvo_bind::Args& a);
kelvo_bind::Ref dispatch_test_diff(PyObject* self, const kelvo_bind::Args& a);
kelvo_bind::Ref dispatch_test_diff_per_fill(PyObject* self, const kelvo_bind::Args& a);
extern const kelvo_bind::Signature kSubscribeSig, kUnsubscribeSig, kDispatchDiffSig, kDispatchDiffPerFillSig;

}  // namespace kelvo_backtest::python

// An instrument parameter of a typed method: read from its dict the backtest way (keywords in any letter case),
// after every other parameter. A type of its own, so that no other component's reading of instruments can clash.
template <> struct kelvo_bind::ArgOf<kelvo_backtest::python::InstrumentDict> {
    static constexpr bool late = true;
    static kelvo_backtest::python::InstrumentDict get(const kelvo_bind::Args& a, size_t i) {
        return {kelvo_backtest::python::instrument_arg(a, i)};
    }
};

namespace kelvo_backtest::python {

// Wraps a caller's Python matching engine; ValueError "matching engine must implement submit(Order dict) -> dict"
// when the object has no attribute "submit".
std::unique_ptr<kelvo_backtest::MatchingEngine> make_py_matching_engine(PyObject* obj);

}  // namespace kelvo_backtest::python
