// Python classes of the ensemble values and enumerations: ModelType, ActionType, EnsembleStrategy,
// ActionProbabilities, Action, Observation and ModelWeight.
#include "core/text/float_text.hpp"
#include "ensemble/python/common.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/module.hpp"

namespace kelvo_ensemble::python {

using namespace kelvo_bind;
namespace ktext = kelvo_core::text;

// Each expansion defines a function that holds one function-local static ClassCell, built on first
// call. register_types passes that cell to make_box_class, and the helpers below pass the same
// cell to new_box and instance_arg, so every use of a class goes through it.
#define KELVO_CELL(fn) \
    ClassCell& fn() {  \
        static ClassCell c; \
        return c;      \
    }
// These accessors sit outside the unnamed namespace, so they have external linkage; the macro is
// undefined once all seven are written.
KELVO_CELL(model_type_cell)
KELVO_CELL(action_type_cell)
KELVO_CELL(ensemble_strategy_cell)
KELVO_CELL(action_probabilities_cell)
KELVO_CELL(action_cell)
KELVO_CELL(observation_cell)
KELVO_CELL(model_weight_cell)
#undef KELVO_CELL

namespace {

// ---- Enumeration classes: one object per member, equality only between members of the same class, no ordering,
// no hash. ----

template <class E>
struct EnumInfo;
struct EnsembleEnum : EnumTraits {
    static constexpr EnumEquality kEquality = EnumEquality::members;
};
// kNames follows ModelType's values one to one, PPO = 0 through RuleBased = 4, and holds kCount
// entries; a new enumerator needs an entry here and a larger kModelTypeCount.
template <>
struct EnumInfo<ModelType> : EnsembleEnum {
    using E = ModelType;
    static constexpr int kCount = kModelTypeCount;
    static constexpr const char* kClass = "ModelType";
    static constexpr const char* kNames[] = {"PPO", "SAC", "DQN", "A2C", "RuleBased"};
    static constexpr const char* kDoc = "模型类型枚举";
    static ClassCell& cell() { return model_type_cell(); }
    // This is qualified because an unqualified text(t) here would find this member first and call
    // itself instead of the namespace function.
    static const char* text(ModelType t) { return kelvo_ensemble::text(t); }
};
// The Python names are capitalised (Buy) while text() gives lowercase (buy), which is the form
// Action's to_dict and repr print.
template <>
struct EnumInfo<ActionType> : EnsembleEnum {
    using E = ActionType;
    static constexpr int kCount = kActionTypeCount;
    static constexpr const char* kClass = "ActionType";
    static constexpr const char* kNames[] = {"Buy", "Sell", "Hold"};
    static constexpr const char* kDoc = "动作类型枚举";
    static ClassCell& cell() { return action_type_cell(); }
    static const char* text(ActionType t) { return kelvo_ensemble::text(t); }
};
template <>
struct EnumInfo<EnsembleStrategy> : EnsembleEnum {
    using E = EnsembleStrategy;
    static constexpr int kCount = kEnsembleStrategyCount;
    static constexpr const char* kClass = "EnsembleStrategy";
    static constexpr const char* kNames[] = {"HardVote", "SoftVote", "WeightedVote", "Stacking", "DynamicWeighted"};
    static constexpr const char* kDoc = "集成策略类型枚举";
    static ClassCell& cell() { return ensemble_strategy_cell(); }
    static const char* text(EnsembleStrategy s) { return kelvo_ensemble::text(s); }
};
template <class E>
using Enum = EnumClass<EnumInfo<E>>;

// ---- ActionProbabilities ----

const Signature kProbsSig{"ActionProbabilities", {"buy", "sell", "hold"}};

// Each argument is divided by their sum: (2, 1, 1) gives (0.5, 0.25, 0.25). Single values are not
// checked, so (-1, 2, 1) gives (-0.5, 1, 0.5), while (1, -1, 0), whose sum is 0, keeps the
// defaults.
Ref probs_new(PyTypeObject* type, const Args& a) {
    double buy = arg<double>(a, 0), sell = arg<double>(a, 1), hold = arg<double>(a, 2);
    double s = buy + sell + hold;
    ActionProbabilities p;  // 1/3 each when the sum is at most zero; a NaN sum divides like any other
    if (!(s <= 0.0)) p = ActionProbabilities{buy / s, sell / s, hold / s};
    return new_box<ActionProbabilities>(type, p);
}
Ref probs_buy(PyObject* self) { return f64(Read<ActionProbabilities>(self)->buy); }
Ref probs_sell(PyObject* self) { return f64(Read<ActionProbabilities>(self)->sell); }
Ref probs_hold(PyObject* self) { return f64(Read<ActionProbabilities>(self)->hold); }
// The list uses the same order as the constructor's arguments.
Ref probs_to_list(PyObject* self) {
    Read<ActionProbabilities> p(self);
    Ref l = new_list();
    append(l.get(), f64(p->buy));
    append(l.get(), f64(p->sell));
    append(l.get(), f64(p->hold));
    return l;
}
// Each value goes through ktext::fixed at 4 digits; the exact values come from the properties or
// to_list.
Ref probs_repr(PyObject* self) {
    Read<ActionProbabilities> p(self);
    return str("ActionProbabilities(buy=" + ktext::fixed(p->buy, 4) + ", sell=" + ktext::fixed(p->sell, 4) +
               ", hold=" + ktext::fixed(p->hold, 4) + ")");
}

// ---- Action ----

const Signature kActionSig{"Action", {"action_type", "symbol", "quantity", "confidence"}};

// Arguments follow kActionSig. action_type must be an instance of the class in action_type_cell
// and is mapped back to its enumerator; confidence is stored as given, with no range check.
Ref action_new(PyTypeObject* type, const Args& a) {
    Action act;
    act.action_type = Enum<ActionType>::value_of(instance_arg(a, 0, action_type_cell(), "ActionType"));
    act.symbol = arg<std::optional<std::string>>(a, 1);
    act.quantity = arg<std::optional<double>>(a, 2);
    act.confidence = arg<double>(a, 3);
    return new_box<Action>(type, std::move(act));
}
Ref optional_str(const std::optional<std::string>& s) { return s ? str(*s) : none(); }
Ref optional_f64(const std::optional<double>& v) { return v ? f64(*v) : none(); }
// Returns the enumeration's own member object through member_object, not a string, so it compares
// equal to the ActionType members.
Ref action_action_type(PyObject* self) { return member_object(Read<Action>(self)->action_type); }
Ref action_symbol(PyObject* self) { return optional_str(Read<Action>(self)->symbol); }
Ref action_quantity(PyObject* self) { return optional_f64(Read<Action>(self)->quantity); }
Ref action_confidence(PyObject* self) { return f64(Read<Action>(self)->confidence); }
// Unlike the action_type property, the dict holds the lowercase text, and an absent symbol or
// quantity becomes None.
Ref action_to_dict(PyObject* self) {
    Read<Action> a(self);
    Ref d = new_dict();
    set_item(d.get(), "action_type", str(text(a->action_type)));
    set_item(d.get(), "symbol", optional_str(a->symbol));
    set_item(d.get(), "quantity", optional_f64(a->quantity));
    set_item(d.get(), "confidence", f64(a->confidence));
    return d;
}
// The symbol prints as Some(...) around ktext::debug_quoted text, or as None; quantity uses
// ktext::debug_optional and confidence 4 digits.
Ref action_repr(PyObject* self) {
    Read<Action> a(self);
    std::string symbol = a->symbol ? "Some(" + ktext::debug_quoted(*a->symbol) + ")" : "None";
    return str(std::string("Action(type='") + text(a->action_type) + "', symbol=" + symbol +
               ", qty=" + ktext::debug_optional(a->quantity) + ", conf=" + ktext::fixed(a->confidence, 4) + ")");
}

// ---- Observation ----

const Signature kObservationSig{"Observation", {"market_features", "technical_indicators", "time_features"}};

// The portfolio cannot be set from Python here and stays at its default: no positions, and zero
// cash, total value and leverage.
Ref observation_new(PyTypeObject* type, const Args& a) {
    Observation o;
    o.market_features = arg<std::vector<double>>(a, 0);
    o.technical_indicators = arg<std::vector<double>>(a, 1);
    o.time_features = arg<std::vector<double>>(a, 2);
    return new_box<Observation>(type, std::move(o));
}
// The list is made at its final size and every slot is filled. PyList_SET_ITEM steals the
// reference, so each float is released from its Ref into the list.
Ref float_list(const std::vector<double>& v) {
    Ref l = new_list((Py_ssize_t)v.size());
    for (size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(l.get(), (Py_ssize_t)i, f64(v[i]).release());
    return l;
}
// Each call builds a new list, so changing the returned list leaves the object unchanged.
Ref observation_market(PyObject* self) { return float_list(Read<Observation>(self)->market_features); }
Ref observation_technical(PyObject* self) { return float_list(Read<Observation>(self)->technical_indicators); }
Ref observation_time(PyObject* self) { return float_list(Read<Observation>(self)->time_features); }
// Keys equal the property names; the portfolio is left out.
Ref observation_to_dict(PyObject* self) {
    Read<Observation> o(self);
    Ref d = new_dict();
    set_item(d.get(), "market_features", float_list(o->market_features));
    set_item(d.get(), "technical_indicators", float_list(o->technical_indicators));
    set_item(d.get(), "time_features", float_list(o->time_features));
    return d;
}

// ---- ModelWeight ----

Ref weight_model_name(PyObject* self) { return str(Read<ModelWeight>(self)->model_name); }
Ref weight_weight(PyObject* self) { return f64(Read<ModelWeight>(self)->weight); }
Ref weight_last_updated(PyObject* self) { return u64(Read<ModelWeight>(self)->last_updated); }
// last_updated is not part of the text.
Ref weight_repr(PyObject* self) {
    Read<ModelWeight> w(self);
    return str("ModelWeight(name='" + w->model_name + "', weight=" + ktext::fixed(w->weight, 4) + ")");
}

}  // namespace

// These overloads are for other files: each returns the one Python object of that member.
// EnsembleStrategy has no such overload here.
Ref member_object(ActionType t) { return Enum<ActionType>::object(t); }
Ref member_object(ModelType t) { return Enum<ModelType>::object(t); }

// Both wrap a C++ value in the class whose cell register_types passes to make_box_class; this is
// how Action and ModelWeight values made elsewhere reach Python.
Ref action_object(const Action& a) { return new_box<Action>(action_cell(), a); }
Ref model_weight_object(const ModelWeight& w) { return new_box<ModelWeight>(model_weight_cell(), w); }

// instance_arg checks argument i against the class in model_type_cell before value_of turns it
// back into a ModelType.
ModelType model_type_arg(const Args& a, size_t i) {
    return Enum<ModelType>::value_of(instance_arg(a, i, model_type_cell(), "ModelType"));
}


// Tables and specs are static locals because the created Python types keep pointers into them.
// Each table ends with the all-null sentinel that CPython looks for.
void register_types(PyObject* m) {
    Enum<ModelType>::add(m);
    Enum<ActionType>::add(m);
    Enum<EnsembleStrategy>::add(m);

    static PyGetSetDef probs_getset[] = {
        property<&probs_buy>("buy"),
        property<&probs_sell>("sell"),
        property<&probs_hold>("hold"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef probs_methods[] = {
        method0<&probs_to_list>("to_list", "转为 [buy, sell, hold] 列表"),
        {nullptr, nullptr, 0, nullptr},
    };
    // Designated initializers must follow ClassSpec's member order, so a new field goes at its
    // declared place; fields left out keep their defaults.
    static ClassSpec probs_spec{
        .name = "ActionProbabilities",
        .doc = "动作概率分布",
        .methods = probs_methods,
        .getset = probs_getset,
        .tp_new = &constructor<kProbsSig, &probs_new>,
        .repr = &unary<&probs_repr>,
    };
    add_class(m, make_box_class<ActionProbabilities>(action_probabilities_cell(), probs_spec));

    static PyGetSetDef action_getset[] = {
        property<&action_action_type>("action_type"),
        property<&action_symbol>("symbol"),
        property<&action_quantity>("quantity"),
        property<&action_confidence>("confidence"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef action_methods[] = {
        method0<&action_to_dict>("to_dict", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec action_spec{
        .name = "Action",
        .doc = "动作",
        .methods = action_methods,
        .getset = action_getset,
        .tp_new = &constructor<kActionSig, &action_new>,
        .repr = &unary<&action_repr>,
    };
    add_class(m, make_box_class<Action>(action_cell(), action_spec));

    static PyGetSetDef observation_getset[] = {
        property<&observation_market>("market_features"),
        property<&observation_technical>("technical_indicators"),
        property<&observation_time>("time_features"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef observation_methods[] = {
        method0<&observation_to_dict>("to_dict", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec observation_spec{
        .name = "Observation",
        .doc = "观测（模型输入）",
        .methods = observation_methods,
        .getset = observation_getset,
        .tp_new = &constructor<kObservationSig, &observation_new>,
    };
    add_class(m, make_box_class<Observation>(observation_cell(), observation_spec));

    static PyGetSetDef weight_getset[] = {
        property<&weight_model_name>("model_name"),
        property<&weight_weight>("weight"),
        property<&weight_last_updated>("last_updated"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // No tp_new is set; ModelWeight objects are made in C++ through model_weight_object.
    static ClassSpec weight_spec{
        .name = "ModelWeight",
        .doc = "模型权重",
        .getset = weight_getset,
        .repr = &unary<&weight_repr>,
    };
    add_class(m, make_box_class<ModelWeight>(model_weight_cell(), weight_spec));
}


}  // namespace kelvo_ensemble::python
