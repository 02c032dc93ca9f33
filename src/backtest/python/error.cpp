/*
 * Keeps the backtest component's BacktestError class in one lazily created cell, raises it with a
 * family code and display text, and adds it to a module.
 */
#include "backtest/python/error.hpp"

#include "backtest/matching/matching_engine.hpp"
#include "backtest/python/registrations.hpp"
#include "python/bind/module.hpp"

namespace kelvo_backtest::python {

kelvo_bind::ExceptionCell& cell() {
    // A function-local static, so the class is created on the first call only.
    static kelvo_bind::ExceptionCell c = kelvo_bind::component_exception("backtest", "BacktestError");
    return c;
}

void raise(std::string_view code, std::string_view display) { kelvo_bind::raise_component(cell(), code, display); }

void raise_matching(const MatchingError& e) { raise(kMatching, e.display()); }

void register_error(PyObject* m) { kelvo_bind::add_attr(m, "BacktestError", kelvo_bind::exception_class(cell())); }

}  // namespace kelvo_backtest::python
