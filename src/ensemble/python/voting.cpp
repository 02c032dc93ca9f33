// Python classes HardVoteStrategy, SoftVoteStrategy and WeightedVoteStrategy.
#include "ensemble/python/common.hpp"
#include "ensemble/python/error.hpp"
#include "ensemble/voting.hpp"
#include "python/bind/module.hpp"

#include <cmath>

namespace kelvo_ensemble::python {

using namespace kelvo_bind;

// There is one function-local static cell per strategy class. register_voting passes each to
// make_box_class, and weighted_uniform always builds into weighted_vote_cell.
ClassCell& hard_vote_cell() {
    static ClassCell c;
    return c;
}
ClassCell& soft_vote_cell() {
    static ClassCell c;
    return c;
}
ClassCell& weighted_vote_cell() {
    static ClassCell c;
    return c;
}

namespace {

// These two parameter lists are empty, so the constructors take no arguments.
const Signature kHardSig{"HardVoteStrategy", {}};
const Signature kSoftSig{"SoftVoteStrategy", {}};
const Signature kWeightedSig{"WeightedVoteStrategy", {"weights"}};
const Signature kUniformSig{"WeightedVoteStrategy.uniform", {"n"}};

Ref hard_new(PyTypeObject* type, const Args&) { return new_box<HardVoteStrategy>(type); }
Ref soft_new(PyTypeObject* type, const Args&) { return new_box<SoftVoteStrategy>(type); }

// Any weights whose sum is within 1e-6 of 1 are accepted, negative ones included: [0.5, 0.5000005]
// passes, and [0.25, 0.25] raises InvalidWeights carrying 0.5. An empty list raises with a sum of
// -0, since the sum starts at -0.0.
Ref weighted_new(PyTypeObject* type, const Args& a) {
    std::vector<double> weights = arg<std::vector<double>>(a, 0);
    double sum = -0.0;
    for (double w : weights) sum += w;
    // Written so that a NaN sum is refused too.
    if (!(std::fabs(sum - 1.0) <= 1e-6)) raise_error(EnsembleError{EnsembleError::InvalidWeights{sum}});
    return new_box<WeightedVoteStrategy>(type, std::move(weights));
}

// This path skips the sum check. n = 4 gives four weights of 0.25, while n = 0 gives no weights,
// and combine then returns the neutral action for every non-empty list.
Ref weighted_uniform(PyObject*, const Args& a) {
    uint64_t n = arg<uint64_t>(a, 0);
    return new_box<WeightedVoteStrategy>(weighted_vote_cell(), WeightedVoteStrategy::uniform((size_t)n));
}

// The reprs carry no state, not even the weights.
Ref hard_repr(PyObject*) { return str("HardVoteStrategy()"); }
Ref soft_repr(PyObject*) { return str("SoftVoteStrategy()"); }
Ref weighted_repr(PyObject*) { return str("WeightedVoteStrategy()"); }

}  // namespace


void register_voting(PyObject* m) {
    static ClassSpec hard_spec{
        .name = "HardVoteStrategy",
        .doc = "硬投票策略（多数表决）",
        .tp_new = &constructor<kHardSig, &hard_new>,
        .repr = &unary<&hard_repr>,
    };
    add_class(m, make_box_class<HardVoteStrategy>(hard_vote_cell(), hard_spec));

    static ClassSpec soft_spec{
        .name = "SoftVoteStrategy",
        .doc = "软投票策略（概率平均）",
        .tp_new = &constructor<kSoftSig, &soft_new>,
        .repr = &unary<&soft_repr>,
    };
    add_class(m, make_box_class<SoftVoteStrategy>(soft_vote_cell(), soft_spec));

    static PyMethodDef weighted_methods[] = {
        static_method<kUniformSig, &weighted_uniform>("uniform", "用均匀权重构造"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec weighted_spec{
        .name = "WeightedVoteStrategy",
        .doc = "加权投票策略",
        .methods = weighted_methods,
        .tp_new = &constructor<kWeightedSig, &weighted_new>,
        .repr = &unary<&weighted_repr>,
    };
    add_class(m, make_box_class<WeightedVoteStrategy>(weighted_vote_cell(), weighted_spec));
}


}  // namespace kelvo_ensemble::python
