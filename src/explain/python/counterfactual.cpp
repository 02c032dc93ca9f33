// Python class CounterfactualConfig: counterfactual settings as an immutable value; every derivation starts again
// from the defaults. Nothing in the system reads it (there is no counterfactual generator).
#include "explain/python/common.hpp"
#include "python/bind/module.hpp"

#include <algorithm>

namespace kelvo_explain::python {

using namespace kelvo_bind;
using kelvo_explain::types::fixed;

namespace {

// The values every fresh instance and every derivation start from: 3 changes, step 0.5, threshold
// 0.05.
struct CounterfactualConfig {
    uint64_t max_changes = 3;
    double step_size = 0.5;
    double confidence_threshold = 0.05;
};

// Holds the Python class once register_counterfactual has built it; the derivations create their
// instances through it.
ClassCell& config_cell() {
    static ClassCell c;
    return c;
}

const Signature kNewSig{"CounterfactualConfig", {}};
const Signature kMaxSig{"CounterfactualConfig.with_max_changes", {"n"}};
const Signature kStepSig{"CounterfactualConfig.with_step_size", {"s"}};
const Signature kThresholdSig{"CounterfactualConfig.with_confidence_threshold", {"t"}};

// The constructor takes no arguments and returns a box holding the defaults.
Ref config_new(PyTypeObject* type, const Args&) { return new_box<CounterfactualConfig>(type); }

// No receiver is read: with_max_changes(5) gives max_changes 5, step_size 0.5 and threshold 0.05,
// and a later with_step_size call resets max_changes to 3.
Ref with_max_changes(PyObject*, const Args& a) {
    CounterfactualConfig c;
    c.max_changes = arg<uint64_t>(a, 0);
    return new_box<CounterfactualConfig>(config_cell(), c);
}
Ref with_step_size(PyObject*, const Args& a) {
    CounterfactualConfig c;
    double s = arg<double>(a, 0);
    // Clamped to [0, 1]: -0.2 becomes 0.0 and 1.7 becomes 1.0.
    if (s < 0.0) s = 0.0;  // NaN stays NaN
    if (s > 1.0) s = 1.0;
    c.step_size = s;
    return new_box<CounterfactualConfig>(config_cell(), c);
}
Ref with_confidence_threshold(PyObject*, const Args& a) {
    CounterfactualConfig c;
    // Stored as given, with no clamping, negative values included.
    c.confidence_threshold = arg<double>(a, 0);
    return new_box<CounterfactualConfig>(config_cell(), c);
}

Ref max_changes(PyObject* s) { return u64(Read<CounterfactualConfig>(s)->max_changes); }
Ref step_size(PyObject* s) { return f64(Read<CounterfactualConfig>(s)->step_size); }
Ref confidence_threshold(PyObject* s) { return f64(Read<CounterfactualConfig>(s)->confidence_threshold); }
// Shows the step size through fixed with 2 places and the threshold with 3; the count is printed
// in full.
Ref config_repr(PyObject* s) {
    Read<CounterfactualConfig> c(s);
    return str("CounterfactualConfig(max_changes=" + std::to_string(c->max_changes) +
               ", step_size=" + fixed(c->step_size, 2) + ", threshold=" + fixed(c->confidence_threshold, 3) + ")");
}

}  // namespace


void register_counterfactual(PyObject* m) {
    // The definition arrays are static because the created type keeps pointers into them; each
    // ends with the all-null entry CPython reads as its end.
    static PyGetSetDef getset[] = {
        property<&max_changes>("max_changes"),
        property<&step_size>("step_size"),
        property<&confidence_threshold>("confidence_threshold"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef methods[] = {
        static_method<kMaxSig, &with_max_changes>("with_max_changes", "设置最多修改特征数"),
        static_method<kStepSig, &with_step_size>("with_step_size", "设置步长（0.0-1.0）"),
        static_method<kThresholdSig, &with_confidence_threshold>(
            "with_confidence_threshold", "设置置信度变化阈值"),
        {nullptr, nullptr, 0, nullptr},
    };
    // The constructor and repr go through the binding layer's wrappers; the constructor's
    // signature names no parameters.
    static ClassSpec spec{
        .name = "CounterfactualConfig",
        .doc = "反事实生成配置",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kNewSig, &config_new>,
        .repr = &unary<&config_repr>,
    };
    add_class(m, make_box_class<CounterfactualConfig>(config_cell(), spec));
}


}  // namespace kelvo_explain::python
