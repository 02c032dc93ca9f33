// Python classes MetaModel and StackingEnsemble.
#include "ensemble/stacking.hpp"

#include "ensemble/python/common.hpp"
#include "ensemble/python/traits.hpp"
#include "python/bind/module.hpp"

namespace kelvo_ensemble::python {

using namespace kelvo_bind;

namespace {

// Cells filled at registration and used by the instance checks and by with_weights.
ClassCell& meta_model_cell() {
    static ClassCell c;
    return c;
}
ClassCell& stacking_cell() {
    static ClassCell c;
    return c;
}

const Signature kMetaSig{"MetaModel", {"n_features", "n_actions"}};
const Signature kWithWeightsSig{"MetaModel.with_weights", {"weights", "bias"}};
const Signature kStackingSig{"StackingEnsemble", {"base_models", "meta_model"}};
const Signature kPredictSig{"StackingEnsemble.predict", {"observation"}};

Ref meta_new(PyTypeObject* type, const Args& a) {
    uint64_t n_features = arg<uint64_t>(a, 0);
    uint64_t n_actions = arg<uint64_t>(a, 1);
    // The two counts are taken as unsigned Python ints and cast to size_t.
    return new_box<MetaModel>(type, (size_t)n_features, (size_t)n_actions);
}

Ref meta_with_weights(PyObject*, const Args& a) {
    auto weights = arg<std::vector<std::vector<double>>>(a, 0);
    auto bias = arg<std::vector<double>>(a, 1);
    // Builds a new box from meta_model_cell itself and ignores the first argument, so the result
    // is always a plain MetaModel.
    return new_box<MetaModel>(meta_model_cell(), std::move(weights), std::move(bias));
}

Ref meta_repr(PyObject* self) {
    Read<MetaModel> mm(self);
    // The feature count is the length of the first weight row, and 0 when there are no rows.
    // Example: 3 rows of 6 with a bias of 3 show "MetaModel(n_actions=3, n_features=6)".
    size_t n_features = mm->weights().empty() ? 0 : mm->weights().front().size();
    return str("MetaModel(n_actions=" + std::to_string(mm->bias().size()) +
               ", n_features=" + std::to_string(n_features) + ")");
}

// One (model, name, model_type) entry of `base_models`.
std::unique_ptr<Policy> base_model(PyObject* item) {
    // The tuple must have exactly three items, with a string name and a ModelType. The first item
    // is not checked here: any object is accepted and is only called at predict.
    if (!PyTuple_Check(item)) raise_not_instance(item, "PyTuple");
    Py_ssize_t n = PyTuple_GET_SIZE(item);
    if (n != 3)
        raise_value_error("expected tuple of length 3, but got tuple of length " + std::to_string(n));
    PyObject* name = PyTuple_GET_ITEM(item, 1);
    PyObject* type = PyTuple_GET_ITEM(item, 2);
    std::string text(to_str_view(name));
    if (!is_instance(type, model_type_cell())) raise_not_instance(type, "ModelType");
    return std::make_unique<PyPolicy>(Ref::borrow(PyTuple_GET_ITEM(item, 0)), std::move(text),
                                      Box<ModelType>::of(type)->value());
}

Ref stacking_new(PyTypeObject* type, const Args& a) {
    std::vector<std::unique_ptr<Policy>> models;
    try {
        // Any error raised while reading an entry is re-raised as an error about the base_models
        // argument. Policies already built are released as the vector unwinds.
        for_each_item(a[0], [&](PyObject* item) { models.push_back(base_model(item)); });
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    PyObject* meta = instance_arg(a, 1, meta_model_cell(), "MetaModel");
    // Copied, so the ensemble owns its own MetaModel and nothing holds the Python object
    // afterwards.
    MetaModel copy = *Read<MetaModel>(meta);
    return new_box<StackingEnsemble>(type, std::move(models), std::move(copy));
}

Ref stacking_predict(PyObject* self, const Args& a) {
    Read<Observation> obs(instance_arg(a, 0, observation_cell(), "Observation"));
    // Assigned inside the braces so the lock is released before the Python result object is built.
    Action action;
    {
        // Shared: the base models keep per-call state, but only the caller's thread runs them.
        Read<StackingEnsemble> s(self);
        action = const_cast<StackingEnsemble&>(*s).predict(*obs);
    }
    return action_object(action);
}

Ref stacking_count(PyObject* self) { return u64(Read<StackingEnsemble>(self)->base_model_count()); }
Ref stacking_repr(PyObject* self) {
    return str("StackingEnsemble(base_models=" + std::to_string(Read<StackingEnsemble>(self)->base_model_count()) +
               ")");
}

// The base models hold the caller's callables, which may refer back to the ensemble.
int stacking_traverse(const StackingEnsemble& s, visitproc visit, void* arg) {
    // Reports each base model's callable to the collector and stops at the first nonzero result.
    for (const auto& p : s.base_models())
        if (int rc = traverse_part(p.get(), visit, arg)) return rc;
    return 0;
}
void stacking_clear(StackingEnsemble& s) {
    // Base models stay in place after a clear and answer neutrally without a call.
    for (const auto& p : s.base_models()) clear_part(p.get());
}

}  // namespace


void register_stacking(PyObject* m) {
    // with_weights is registered as a static method, so it can be called on the class without an
    // instance.
    static PyMethodDef meta_methods[] = {
        static_method<kWithWeightsSig, &meta_with_weights>("with_weights",
                                                           "加载指定权重和偏置"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec meta_spec{
        .name = "MetaModel",
        .doc = "元模型（线性层 + softmax）",
        .methods = meta_methods,
        .tp_new = &constructor<kMetaSig, &meta_new>,
        .repr = &unary<&meta_repr>,
    };
    // Registered without collector hooks, unlike StackingEnsemble, whose base models hold
    // callables.
    add_class(m, make_box_class<MetaModel>(meta_model_cell(), meta_spec));

    static PyMethodDef stacking_methods[] = {
        method<kPredictSig, &stacking_predict>("predict", "预测"),
        method0<&stacking_count>("base_model_count", "获取基模型数量"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec stacking_spec{
        .name = "StackingEnsemble",
        .doc = "堆叠集成",
        .methods = stacking_methods,
        .tp_new = &constructor<kStackingSig, &stacking_new>,
        .repr = &unary<&stacking_repr>,
    };
    // The traverse and clear hooks let cycles through the base models' callables be collected.
    add_class(m, make_gc_box_class<StackingEnsemble, &stacking_traverse, &stacking_clear>(stacking_cell(), stacking_spec));
}


}  // namespace kelvo_ensemble::python
