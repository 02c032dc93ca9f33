// Python classes of the explanation records: ContributionDirection, FeatureContribution, ActionSnapshot,
// ActionAttribution, CounterfactualExplanation, Explanation and DecisionReport. All are read-only; every property
// returns a new value (records as new objects holding copies), except directions, which are the shared members.
#include "explain/python/common.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/module.hpp"

namespace kelvo_explain::python {

using namespace kelvo_bind;
namespace T = kelvo_explain::types;
using T::fixed;

namespace {

// Each record class has its own function-local static cell, built on first use; register_types
// passes it to make_box_class and the getters pass it to new_box.
ClassCell& direction_cell() {
    static ClassCell c;
    return c;
}
ClassCell& contribution_cell() {
    static ClassCell c;
    return c;
}
ClassCell& snapshot_cell() {
    static ClassCell c;
    return c;
}
ClassCell& attribution_cell() {
    static ClassCell c;
    return c;
}
ClassCell& counterfactual_cell() {
    static ClassCell c;
    return c;
}

// ---- ContributionDirection: one object per member, equality between members only, no ordering, no hash. ----

struct DirectionTraits : EnumTraits {
    using E = T::ContributionDirection;
    // Member count comes from the types module; kNames is sized by it, so listing more names than
    // members would not compile.
    static constexpr int kCount = T::kContributionDirectionCount;
    static constexpr const char* kClass = "ContributionDirection";
    static constexpr const char* kNames[kCount] = {"Positive", "Negative", "Neutral"};
    static constexpr const char* kDoc = "贡献方向枚举";
    static constexpr EnumEquality kEquality = EnumEquality::members;
    static ClassCell& cell() { return direction_cell(); }
    // Delegates to T::text, which fc_to_dict and fc_repr also use, so every text form of a
    // direction agrees.
    static const char* text(E d) { return T::text(d); }
};
using Direction = EnumClass<DirectionTraits>;

// Reads the member behind a ContributionDirection object; contribution_new first checks the class
// with instance_arg.
T::ContributionDirection direction_of(PyObject* o) { return Direction::value_of(o); }
Ref direction_object(T::ContributionDirection d) { return Direction::object(d); }

// ---- small builders ----

Ref str_list(const std::vector<std::string>& v) {
    // Starts empty and appends one new str per element, keeping the vector's order.
    Ref l = new_list();
    for (const auto& s : v) append(l.get(), str(s));
    return l;
}

// Wraps a copy of each record in a new object of the class whose cell is given; an empty vector
// gives an empty list.
template <class R>
Ref record_list(const std::vector<R>& v, const ClassCell& cell) {
    Ref l = new_list();
    for (const auto& r : v) append(l.get(), new_box<R>(cell, r));
    return l;
}

// ---- FeatureContribution ----

const Signature kContributionSig{"FeatureContribution", {"feature_name", "shap_value", "feature_value", "direction"}};

// Fields are read by position as named in kContributionSig; direction must be an instance of the
// ContributionDirection class, checked through instance_arg against its cell.
Ref contribution_new(PyTypeObject* type, const Args& a) {
    T::FeatureContribution c;
    c.feature_name = arg<std::string>(a, 0);
    c.shap_value = arg<double>(a, 1);
    c.feature_value = arg<double>(a, 2);
    c.direction = direction_of(instance_arg(a, 3, direction_cell(), "ContributionDirection"));
    return new_box<T::FeatureContribution>(type, std::move(c));
}
using FC = T::FeatureContribution;
// Each getter takes read access on the boxed record and returns a new Python value built from one
// field.
Ref fc_name(PyObject* s) { return str(Read<FC>(s)->feature_name); }
Ref fc_shap(PyObject* s) { return f64(Read<FC>(s)->shap_value); }
Ref fc_value(PyObject* s) { return f64(Read<FC>(s)->feature_value); }
Ref fc_direction(PyObject* s) { return direction_object(Read<FC>(s)->direction); }
// A plain dict of the four fields; unlike the direction property, direction here is its text, not
// the enum object.
Ref fc_to_dict(PyObject* s) {
    Read<FC> c(s);
    Ref d = new_dict();
    set_item(d.get(), "feature_name", str(c->feature_name));
    set_item(d.get(), "shap_value", f64(c->shap_value));
    set_item(d.get(), "feature_value", f64(c->feature_value));
    set_item(d.get(), "direction", str(T::text(c->direction)));
    return d;
}
// Both numbers go through fixed with 4 as the digits argument; only shap passes true as the third
// argument.
Ref fc_repr(PyObject* s) {
    Read<FC> c(s);
    return str("FeatureContribution(name='" + c->feature_name + "', shap=" + fixed(c->shap_value, 4, true) +
               ", value=" + fixed(c->feature_value, 4) + ", direction=" + T::text(c->direction) + ")");
}

// ---- ActionSnapshot ----

const Signature kSnapshotSig{"ActionSnapshot", {"position_size", "entry_price", "stop_loss", "take_profit",
                                                "order_type"}};

// Positional fields as listed in kSnapshotSig, each converted by arg; order_type is taken as any
// string.
Ref snapshot_new(PyTypeObject* type, const Args& a) {
    T::ActionSnapshot s;
    s.position_size = arg<double>(a, 0);
    s.entry_price = arg<double>(a, 1);
    s.stop_loss = arg<double>(a, 2);
    s.take_profit = arg<double>(a, 3);
    s.order_type = arg<std::string>(a, 4);
    return new_box<T::ActionSnapshot>(type, std::move(s));
}
using AS = T::ActionSnapshot;
Ref as_position(PyObject* s) { return f64(Read<AS>(s)->position_size); }
Ref as_entry(PyObject* s) { return f64(Read<AS>(s)->entry_price); }
Ref as_stop(PyObject* s) { return f64(Read<AS>(s)->stop_loss); }
Ref as_take(PyObject* s) { return f64(Read<AS>(s)->take_profit); }
Ref as_type(PyObject* s) { return str(Read<AS>(s)->order_type); }
// Dict keys match the property names, one entry per field.
Ref as_to_dict(PyObject* s) {
    Read<AS> a(s);
    Ref d = new_dict();
    set_item(d.get(), "position_size", f64(a->position_size));
    set_item(d.get(), "entry_price", f64(a->entry_price));
    set_item(d.get(), "stop_loss", f64(a->stop_loss));
    set_item(d.get(), "take_profit", f64(a->take_profit));
    set_item(d.get(), "order_type", str(a->order_type));
    return d;
}
// Position gets 4 digits and the three prices 2, the same split action_values uses in the report
// code.
Ref as_repr(PyObject* s) {
    Read<AS> a(s);
    return str("ActionSnapshot(pos=" + fixed(a->position_size, 4) + ", entry=" + fixed(a->entry_price, 2) +
               ", SL=" + fixed(a->stop_loss, 2) + ", TP=" + fixed(a->take_profit, 2) + ", type='" + a->order_type +
               "')");
}

// ---- ActionAttribution ----

using AA = T::ActionAttribution;
// Scalar getters return new values; the three list getters below build a fresh list of new
// FeatureContribution objects on every access.
Ref aa_dimension(PyObject* s) { return str(Read<AA>(s)->dimension); }
Ref aa_predicted(PyObject* s) { return f64(Read<AA>(s)->predicted_value); }
Ref aa_base(PyObject* s) { return f64(Read<AA>(s)->base_value); }
Ref aa_all(PyObject* s) { return record_list(Read<AA>(s)->feature_contributions, contribution_cell()); }
Ref aa_positive(PyObject* s) { return record_list(Read<AA>(s)->top_positive, contribution_cell()); }
Ref aa_negative(PyObject* s) { return record_list(Read<AA>(s)->top_negative, contribution_cell()); }
// Only the three scalar fields; the contribution lists are left out of the dict.
Ref aa_to_dict(PyObject* s) {
    Read<AA> a(s);
    Ref d = new_dict();
    set_item(d.get(), "dimension", str(a->dimension));
    set_item(d.get(), "predicted_value", f64(a->predicted_value));
    set_item(d.get(), "base_value", f64(a->base_value));
    return d;
}

// ---- CounterfactualExplanation ----

using CE = T::CounterfactualExplanation;
// Each access boxes a copy of the stored action as a new ActionSnapshot, so two reads give two
// distinct objects.
Ref ce_original(PyObject* s) { return new_box<AS>(snapshot_cell(), Read<CE>(s)->original_action); }
Ref ce_modified(PyObject* s) { return new_box<AS>(snapshot_cell(), Read<CE>(s)->modified_action); }
Ref ce_changed(PyObject* s) { return str_list(Read<CE>(s)->changed_features); }
// Confidences are returned as new floats with no range check here.
Ref ce_original_conf(PyObject* s) { return f64(Read<CE>(s)->original_confidence); }
Ref ce_new_conf(PyObject* s) { return f64(Read<CE>(s)->new_confidence); }
Ref ce_narrative(PyObject* s) { return str(Read<CE>(s)->narrative); }
// Leaves out original_action and modified_action; the changed feature names become a new list of
// str.
Ref ce_to_dict(PyObject* s) {
    Read<CE> c(s);
    Ref d = new_dict();
    set_item(d.get(), "changed_features", str_list(c->changed_features));
    set_item(d.get(), "original_confidence", f64(c->original_confidence));
    set_item(d.get(), "new_confidence", f64(c->new_confidence));
    set_item(d.get(), "narrative", str(c->narrative));
    return d;
}

// ---- Explanation ----

using EX = T::Explanation;
Ref ex_id(PyObject* s) { return str(Read<EX>(s)->id); }
Ref ex_observation_id(PyObject* s) { return str(Read<EX>(s)->observation_id); }
// Boxes a copy of the action with the snapshot cell, as the counterfactual getters do.
Ref ex_action(PyObject* s) { return new_box<AS>(snapshot_cell(), Read<EX>(s)->action); }
// Builds a dict from name to float; PyDict_SetItem takes its own references, so the temporary str
// and float Refs release theirs after each call, and a repeated name keeps the later value.
Ref ex_importance(PyObject* s) {
    Read<EX> e(s);
    Ref d = new_dict();
    for (const auto& [name, value] : e->feature_importance)
        check_status(PyDict_SetItem(d.get(), str(name).get(), f64(value).get()));
    return d;
}
Ref ex_attributions(PyObject* s) { return record_list(Read<EX>(s)->action_attributions, attribution_cell()); }
Ref ex_counterfactuals(PyObject* s) { return record_list(Read<EX>(s)->counterfactuals, counterfactual_cell()); }
Ref ex_summary(PyObject* s) { return str(Read<EX>(s)->summary); }
Ref ex_confidence(PyObject* s) { return f64(Read<EX>(s)->confidence); }
// Only id, observation_id, summary and confidence; nested records are reached through the
// properties.
Ref ex_to_dict(PyObject* s) {
    Read<EX> e(s);
    Ref d = new_dict();
    set_item(d.get(), "id", str(e->id));
    set_item(d.get(), "observation_id", str(e->observation_id));
    set_item(d.get(), "summary", str(e->summary));
    set_item(d.get(), "confidence", f64(e->confidence));
    return d;
}

// ---- DecisionReport ----

using DR = T::DecisionReport;
// An absent optional becomes None, a present one a new str.
Ref optional_text(const std::optional<std::string>& s) { return s ? str(*s) : none(); }
Ref dr_id(PyObject* s) { return str(Read<DR>(s)->report_id); }
// Explanations are wrapped with explanation_cell, which is defined after the unnamed namespace.
Ref dr_explanations(PyObject* s) { return record_list(Read<DR>(s)->explanations, explanation_cell()); }
Ref dr_html(PyObject* s) { return optional_text(Read<DR>(s)->html_content); }
Ref dr_markdown(PyObject* s) { return optional_text(Read<DR>(s)->markdown_content); }
// Gives the number of explanations and two presence flags instead of the rendered texts.
Ref dr_to_dict(PyObject* s) {
    Read<DR> r(s);
    Ref d = new_dict();
    set_item(d.get(), "report_id", str(r->report_id));
    // The count covers all explanations, not only the ones the renderers show in detail.
    set_item(d.get(), "explanation_count", u64(r->explanations.size()));
    set_item(d.get(), "has_html", boolean(r->html_content.has_value()));
    set_item(d.get(), "has_markdown", boolean(r->markdown_content.has_value()));
    return d;
}

constexpr const char* kToDictDoc = "";
// Null rows that end each getset and method table in register_types.
constexpr PyGetSetDef kEndGetSet = {nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr PyMethodDef kEndMethods = {nullptr, nullptr, 0, nullptr};

}  // namespace

// These two cells sit outside the unnamed namespace, so they have external linkage, unlike the
// cells above.
ClassCell& explanation_cell() {
    static ClassCell c;
    return c;
}
ClassCell& decision_report_cell() {
    static ClassCell c;
    return c;
}

// Moves the record into a new DecisionReport object; in this file this is the only place such
// objects are made, since the DecisionReport spec names no tp_new.
Ref decision_report_object(T::DecisionReport r) { return new_box<T::DecisionReport>(decision_report_cell(), std::move(r)); }


// Registers the enum first, then each record class bound to its cell; every table and spec is
// static because the created type keeps pointers into it.
void register_types(PyObject* m) {
    Direction::add(m);

    static PyGetSetDef fc_getset[] = {property<&fc_name>("feature_name"), property<&fc_shap>("shap_value"),
                                      property<&fc_value>("feature_value"), property<&fc_direction>("direction"),
                                      kEndGetSet};
    static PyMethodDef fc_methods[] = {method0<&fc_to_dict>("to_dict", kToDictDoc), kEndMethods};
    // FeatureContribution and ActionSnapshot are the only record classes here with a tp_new,
    // reached through constructor with their signatures.
    static ClassSpec fc_spec{
        .name = "FeatureContribution",
        .doc = "单个特征对决策的贡献",
        .methods = fc_methods,
        .getset = fc_getset,
        .tp_new = &constructor<kContributionSig, &contribution_new>,
        .repr = &unary<&fc_repr>,
    };
    // make_box_class rather than the GC variant used for KernelSHAP, since these records hold only
    // C++ values.
    add_class(m, make_box_class<FC>(contribution_cell(), fc_spec));

    static PyGetSetDef as_getset[] = {property<&as_position>("position_size"), property<&as_entry>("entry_price"),
                                      property<&as_stop>("stop_loss"), property<&as_take>("take_profit"),
                                      property<&as_type>("order_type"), kEndGetSet};
    static PyMethodDef as_methods[] = {method0<&as_to_dict>("to_dict", kToDictDoc), kEndMethods};
    static ClassSpec as_spec{
        .name = "ActionSnapshot",
        .doc = "交易动作快照",
        .methods = as_methods,
        .getset = as_getset,
        .tp_new = &constructor<kSnapshotSig, &snapshot_new>,
        .repr = &unary<&as_repr>,
    };
    add_class(m, make_box_class<AS>(snapshot_cell(), as_spec));

    static PyGetSetDef aa_getset[] = {property<&aa_dimension>("dimension"), property<&aa_predicted>("predicted_value"),
                                      property<&aa_base>("base_value"), property<&aa_all>("feature_contributions"),
                                      property<&aa_positive>("top_positive"), property<&aa_negative>("top_negative"),
                                      kEndGetSet};
    static PyMethodDef aa_methods[] = {method0<&aa_to_dict>("to_dict", kToDictDoc), kEndMethods};
    // No tp_new; objects of this class are created by ex_attributions through record_list.
    static ClassSpec aa_spec{.name = "ActionAttribution", .doc = "单个动作维度的归因", .methods = aa_methods,
                             .getset = aa_getset};
    add_class(m, make_box_class<AA>(attribution_cell(), aa_spec));

    static PyGetSetDef ce_getset[] = {property<&ce_original>("original_action"),
                                      property<&ce_modified>("modified_action"),
                                      property<&ce_changed>("changed_features"),
                                      property<&ce_original_conf>("original_confidence"),
                                      property<&ce_new_conf>("new_confidence"), property<&ce_narrative>("narrative"),
                                      kEndGetSet};
    static PyMethodDef ce_methods[] = {method0<&ce_to_dict>("to_dict", kToDictDoc), kEndMethods};
    // No tp_new either; ex_counterfactuals creates these.
    static ClassSpec ce_spec{.name = "CounterfactualExplanation", .doc = "反事实解释", .methods = ce_methods,
                             .getset = ce_getset};
    add_class(m, make_box_class<CE>(counterfactual_cell(), ce_spec));

    static PyGetSetDef ex_getset[] = {property<&ex_id>("id"), property<&ex_observation_id>("observation_id"),
                                      property<&ex_action>("action"), property<&ex_importance>("feature_importance"),
                                      property<&ex_attributions>("action_attributions"),
                                      property<&ex_counterfactuals>("counterfactuals"),
                                      property<&ex_summary>("summary"), property<&ex_confidence>("confidence"),
                                      kEndGetSet};
    static PyMethodDef ex_methods[] = {method0<&ex_to_dict>("to_dict", kToDictDoc), kEndMethods};
    // No tp_new; dr_explanations creates these.
    static ClassSpec ex_spec{.name = "Explanation", .doc = "完整决策解释", .methods = ex_methods,
                             .getset = ex_getset};
    add_class(m, make_box_class<EX>(explanation_cell(), ex_spec));

    static PyGetSetDef dr_getset[] = {property<&dr_id>("report_id"), property<&dr_explanations>("explanations"),
                                      property<&dr_html>("html_content"), property<&dr_markdown>("markdown_content"),
                                      kEndGetSet};
    static PyMethodDef dr_methods[] = {method0<&dr_to_dict>("to_dict", kToDictDoc), kEndMethods};
    static ClassSpec dr_spec{.name = "DecisionReport", .doc = "决策报告", .methods = dr_methods,
                             .getset = dr_getset};
    add_class(m, make_box_class<DR>(decision_report_cell(), dr_spec));
}


}  // namespace kelvo_explain::python
