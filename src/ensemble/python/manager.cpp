// Python class EnsembleManager: Python callables registered as models, combined by one voting strategy.
// predict, register_model and set_weights take the manager exclusively (a model calling back into its manager gets
// RuntimeError); every other method takes it shared.
#include "ensemble/manager.hpp"

#include "ensemble/python/common.hpp"
#include "ensemble/python/traits.hpp"
#include "ensemble/voting.hpp"
#include "python/bind/module.hpp"

#include <chrono>

namespace kelvo_ensemble::python {

using namespace kelvo_bind;

namespace {

// One cell per process, filled when the class is registered and used for instance checks.
ClassCell& manager_cell() {
    static ClassCell c;
    return c;
}

const Signature kNewSig{"EnsembleManager", {"strategy"}};
const Signature kRegisterSig{"EnsembleManager.register_model", {"model", "name", "model_type"}};
const Signature kSetWeightsSig{"EnsembleManager.set_weights", {"weights"}};
const Signature kPredictSig{"EnsembleManager.predict", {"observation", "timestamp"}};
const Signature kDiversitySig{"EnsembleManager.compute_diversity", {"observations"}};

// The chosen strategy is cloned, so the manager owns its own copy; later changes to the Python
// strategy object do not reach it. Any other object is rejected with TypeError.
Ref manager_new(PyTypeObject* type, const Args& a) {
    PyObject* s = a[0];
    std::unique_ptr<VotingStrategy> strategy;
    if (is_instance(s, hard_vote_cell()))
        strategy = Read<HardVoteStrategy>(s)->clone();
    else if (is_instance(s, soft_vote_cell()))
        strategy = Read<SoftVoteStrategy>(s)->clone();
    else if (is_instance(s, weighted_vote_cell()))
        strategy = Read<WeightedVoteStrategy>(s)->clone();
    else
        raise_type_error("strategy must be HardVoteStrategy, SoftVoteStrategy, or WeightedVoteStrategy");
    return new_box<EnsembleManager>(type, std::move(strategy));
}

Ref manager_register(PyObject* self, const Args& a) {
    // The callable is held by reference, not copied; it is called only later, on each predict.
    Ref model = Ref::borrow(arg<Any>(a, 0).obj);
    std::string name = arg<std::string>(a, 1);
    ModelType type = model_type_arg(a, 2);
    // The write lock is taken only after every argument has converted, so a bad argument leaves
    // the manager unchanged.
    Write<EnsembleManager> m(self);
    m->register_model(std::make_unique<PyPolicy>(std::move(model), std::move(name), type));
    return none();
}

Ref manager_set_weights(PyObject* self, const Args& a) {
    std::vector<double> weights = arg<std::vector<double>>(a, 0);
    Write<EnsembleManager> m(self);
    // Counted before the vector is moved into set_weights, so the error message can still report
    // it.
    size_t given = weights.size();
    if (!m->set_weights(std::move(weights)))
        raise_value_error("权重数量必须与模型数量一致: 给定 " + std::to_string(given) + ", 期望 " +
                          std::to_string(m->model_count()));
    return none();
}

Ref manager_get_weights(PyObject* self) {
    // The clock is read before the lock. A time before the epoch is clamped to 0, because
    // get_weights takes an unsigned stamp.
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    Read<EnsembleManager> m(self);
    std::vector<ModelWeight> weights = m->get_weights(secs < 0 ? 0 : (uint64_t)secs);
    Ref list = new_list();
    for (const auto& w : weights) append(list.get(), model_weight_object(w));
    return list;
}

Ref manager_predict(PyObject* self, const Args& a) {
    // The observation is read in place (its class is immutable from Python), not copied.
    Read<Observation> obs(instance_arg(a, 0, observation_cell(), "Observation"));
    uint64_t timestamp = arg<uint64_t>(a, 1);
    // Assigned inside the braces so the write lock is released before the Python result object is
    // built.
    Action action;
    {
        // Held across every model call, and the history is appended under the same lock.
        Write<EnsembleManager> m(self);
        action = m->predict(*obs, timestamp);
    }
    return action_object(action);
}

Ref manager_diversity(PyObject* self, const Args& a) {
    std::vector<Observation> observations;
    // Every observation is copied out of its Python object before the manager is locked, so
    // iterating the argument never happens under the lock.
    for_each_instance_arg(a, 0, observation_cell(), "Observation",
                          [&](PyObject* item) { observations.push_back(*Read<Observation>(item)); });
    double d;
    {
        Read<EnsembleManager> m(self);
        // Calls each model once per observation under the shared lock, so n observations and m
        // models make n × m calls.
        d = m->compute_diversity(observations);
    }
    return f64(d);
}

Ref manager_history_len(PyObject* self) { return u64(Read<EnsembleManager>(self)->history_len()); }
Ref manager_model_count(PyObject* self) { return u64(Read<EnsembleManager>(self)->model_count()); }
Ref manager_strategy_name(PyObject* self) { return str(Read<EnsembleManager>(self)->strategy().name()); }
Ref manager_repr(PyObject* self) {
    Read<EnsembleManager> m(self);
    return str("EnsembleManager(models=" + std::to_string(m->model_count()) + ", strategy='" +
               m->strategy().name() + "')");
}

// The models hold the caller's callables, which may refer back to the manager.
int manager_traverse(const EnsembleManager& m, visitproc visit, void* arg) {
    // Reports each model's callable to the collector, so cycles through the manager can be found.
    // The first nonzero result is returned at once, as tp_traverse requires.
    for (const auto& p : m.models())
        if (int rc = traverse_part(p.get(), visit, arg)) return rc;
    return 0;
}
// Models stay registered after a clear; each then answers neutrally without calling anything.
void manager_clear(EnsembleManager& m) {
    for (const auto& p : m.models()) clear_part(p.get());
}

}  // namespace


void register_manager(PyObject* m) {
    // Static because the type keeps pointers into this table; the all-null entry ends it.
    static PyMethodDef methods[] = {
        method<kRegisterSig, &manager_register>(
            "register_model",
            "注册一个模型\n\n"
            "Args:\n"
            "    model: Python 可调用对象，接收 Observation 字典，返回 Action 字典\n"
            "    name: 模型名称\n"
            "    model_type: 模型类型（ModelType）"),
        method<kSetWeightsSig, &manager_set_weights>("set_weights", "设置权重"),
        method0<&manager_get_weights>("get_weights", "获取权重"),
        method<kPredictSig, &manager_predict>("predict",
                                              "预测\n\n"
                                              "Args:\n"
                                              "    observation: 观测（Observation）\n"
                                              "    timestamp: 时间戳（非负整数，只记入历史）\n\n"
                                              "Returns:\n"
                                              "    Action: 集成后的动作"),
        method<kDiversitySig, &manager_diversity>("compute_diversity",
                                                  "计算模型多样性"),
        method0<&manager_history_len>("history_len", "历史长度"),
        method0<&manager_model_count>("model_count", "模型数量"),
        method0<&manager_strategy_name>("strategy_name", "投票策略名称"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "EnsembleManager",
        .doc = "集成管理器",
        .methods = methods,
        .tp_new = &constructor<kNewSig, &manager_new>,
        .repr = &unary<&manager_repr>,
    };
    // Built with traverse and clear hooks, so the manager takes part in cyclic garbage collection.
    add_class(m, make_gc_box_class<EnsembleManager, &manager_traverse, &manager_clear>(manager_cell(), spec));
}


}  // namespace kelvo_ensemble::python
