// An impact model implemented in Python: any object with a method compute_impact(quantity, side, book) -> dict.
// The adapter never fails: a Python failure is written as one line to file descriptor 2 and counts as zero impact.
// A KeyboardInterrupt, SystemExit or other non-Exception also counts as zero impact but is held for the caller of
// the running submission (see kelvo_bind::InterruptScope), and no model call is made until it is raised.
#pragma once

#include "core/impact/impact_model.hpp"
#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

namespace kelvo_backtest::python {

class PyImpactModelAdapter final : public kelvo_core::ImpactModel, public kelvo_bind::PyRefHolder {
public:
    // Keeps a strong reference to `obj` until the adapter goes or the collector clears it. Needs the interpreter lock.
    explicit PyImpactModelAdapter(PyObject* obj);
    ~PyImpactModelAdapter() override;
    PyImpactModelAdapter(const PyImpactModelAdapter&) = delete;
    PyImpactModelAdapter& operator=(const PyImpactModelAdapter&) = delete;

    kelvo_core::ImpactResult compute_impact(kelvo_core::Side taker_side, const kelvo_core::OrderBookSnapshot& book,
                                            double quantity) const override;
    std::string name() const override { return "PythonImpactModel"; }
    std::string params() const override;
    // A Python model may read anything, so it gets the whole snapshot (both sides).

    int traverse_refs(visitproc visit, void* arg) const override;
    void clear_refs() override;

private:
    kelvo_bind::Ref obj_;
};

}  // namespace kelvo_backtest::python
