// Python class KernelSHAP.
#include "explain/shap.hpp"

#include "explain/python/common.hpp"
#include "explain/python/error.hpp"
#include "explain/python/traits.hpp"
#include "python/bind/module.hpp"

namespace kelvo_explain::python {

using namespace kelvo_bind;
using kelvo_explain::shap::KernelSHAP;

namespace {

// Function-local static, so the single cell for this class is built on first use; register_shap
// hands it to make_gc_box_class.
ClassCell& shap_cell() {
    static ClassCell c;
    return c;
}

// Argument names in positional order: shap_new reads model at 0, background at 1 and n_samples at
// 2.
const Signature kNewSig{"KernelSHAP", {"model", "background", "n_samples"}};
const Signature kComputeSig{"KernelSHAP.compute_shap", {"observation"}};

// The model is borrowed as any Python object and wrapped in a PyModelPredictor, background becomes
// rows of floats, and try_new returns either a KernelSHAP or an ExplainabilityError.
Ref shap_new(PyTypeObject* type, const Args& a) {
    Ref model = Ref::borrow(arg<Any>(a, 0).obj);
    auto background = arg<std::vector<std::vector<double>>>(a, 1);
    uint64_t n_samples = arg<uint64_t>(a, 2);
    auto made = KernelSHAP::try_new(std::make_unique<PyModelPredictor>(std::move(model)),
                                    std::move(background), n_samples);
    // The error alternative goes to raise_error; only the success alternative is moved into the
    // new object.
    if (auto* e = std::get_if<kelvo_explain::error::ExplainabilityError>(&made)) raise_error(*e);
    return new_box<KernelSHAP>(type, std::move(std::get<KernelSHAP>(made)));
}

Ref shap_compute(PyObject* self, const Args& a) {
    auto observation = arg<std::vector<double>>(a, 0);
    // Shared: the explainer is immutable, and the model may call back into it.
    Read<KernelSHAP> k(self);
    auto result = k->try_compute_shap(observation);
    if (auto* e = std::get_if<kelvo_explain::error::ExplainabilityError>(&result)) raise_error(*e);
    const auto& values = std::get<std::vector<double>>(result);
    // The list is sized up front and each slot is filled with PyList_SET_ITEM, which takes over
    // the reference released from f64.
    Ref list = new_list((Py_ssize_t)values.size());
    for (size_t i = 0; i < values.size(); ++i) PyList_SET_ITEM(list.get(), (Py_ssize_t)i, f64(values[i]).release());
    return list;
}

Ref shap_repr(PyObject*) { return str("KernelSHAP()"); }

// The predictor holds the caller's model, which may refer back to the explainer.
int shap_traverse(const KernelSHAP& k, visitproc visit, void* arg) { return traverse_part(&k.model(), visit, arg); }
// Drops the predictor's model reference, which breaks a cycle that runs back through the
// explainer.
void shap_clear(KernelSHAP& k) { clear_part(&k.model()); }

}  // namespace


// The method table and spec are static because the created class keeps pointers into them; the
// null row ends the table.
void register_shap(PyObject* m) {
    static PyMethodDef methods[] = {
        method<kComputeSig, &shap_compute>("compute_shap",
                                           "计算 SHAP 值\n\n"
                                           "Args:\n    observation: 特征向量 list[float]\n\n"
                                           "Returns:\n    SHAP 值列表 list[float]"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "KernelSHAP",
        .doc = "KernelSHAP 解释器",
        .methods = methods,
        .tp_new = &constructor<kNewSig, &shap_new>,
        .repr = &unary<&shap_repr>,
    };
    // The GC box variant is used so the traverse and clear hooks above let the collector reach the
    // model.
    add_class(m, make_gc_box_class<KernelSHAP, &shap_traverse, &shap_clear>(shap_cell(), spec));
}


}  // namespace kelvo_explain::python
