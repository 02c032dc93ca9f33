// An impact model implemented in Python: any object with a method compute_impact(quantity, side, book) -> dict.
// The adapter never fails: a Python failure is written as one line to file descriptor 2 and counts as zero impact.
#pragma once

#include "core/impact/impact_model.hpp"
#include "python/bind/py.hpp"

#include <memory>

namespace kelvo_backtest::python::impact {

class PyImpactModelAdapter final : public kelvo_core::ImpactModel {
public:
    // Keeps a strong reference to `obj` for as long as any copy of the adapter lives. Needs the interpreter lock.
    explicit PyImpactModelAdapter(PyObject* obj);

    kelvo_core::ImpactResult compute_impact(kelvo_core::Side taker_side, const kelvo_core::OrderBookSnapshot& book,
                                            double quantity) const override;
    std::string name() const override { return "PythonImpactModel"; }
    std::string params() const override;
    // A Python model may read anything, so it gets the whole snapshot (both sides).

private:
    std::shared_ptr<kelvo_bind::Ref> obj_;
};

}  // namespace kelvo_backtest::python::impact
