// `VotingOrchestrator` of the `llm.swarm` submodule: one decision per bar from the votes of Python traders, under a
// risk review. Everything runs on the caller's thread; the object is held exclusively while `on_bar` runs.
#include "llm/python/swarm_internal.hpp"
#include "llm/swarm/consensus.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"
#include "python/bind/record.hpp"

#include <memory>
#include <vector>

namespace kelvo_llm::python {

namespace {

using namespace kelvo_bind;
namespace sw = kelvo_llm::swarm;

// Filled when register_swarm_voting builds the class, and passed to make_gc_box_class together
// with the traverse and clear hooks below.
ClassCell g_voting_cell;

// State behind one orchestrator. traders, ids and id_objects are parallel vectors: index i of each
// describes the same trader. voting_new fills all three in one loop, and on_bar indexes ids and
// id_objects by the traders' index. context starts default-constructed and is replaced only by
// update_risk_context.
struct Voting {
    // The only field that holds Python objects able to form reference cycles, so it is the only
    // one reported to the garbage collector.
    std::vector<Ref> traders;
    std::vector<std::string> ids;
    std::vector<Ref> id_objects;  // the ids as str, made once
    std::unique_ptr<kelvo_llm::VotingStrategy> strategy;
    sw::ConsensusRiskAgent risk;
    sw::RiskContext context;
};

// Reports each held trader to the cyclic collector, so a trader that refers back to its
// orchestrator can still be collected. Py_VISIT returns early with the visit's result when that
// result is nonzero.
int voting_traverse(const Voting& v, visitproc visit, void* arg) {
    for (const Ref& t : v.traders) Py_VISIT(t.get());
    return 0;
}
// The references are swapped into a local first, so v.traders is already empty when they are
// dropped at the end of this function. A finalizer that reaches this object at that moment sees
// zero traders. ids and id_objects are emptied too, so the three vectors keep equal lengths and
// on_bar then loops zero times.
void voting_clear(Voting& v) {
    std::vector<Ref> gone;
    gone.swap(v.traders);
    v.ids.clear();
    v.id_objects.clear();
}

// Reads one number of the risk config; a missing key or a value that does not convert keeps the default.
double config_f64(PyObject* d, const char* key, double fallback) {
    const Ref v = Ref::borrow(PyDict_GetItemString(d, key));  // held while __float__ may run
    if (!v) return fallback;
    // A result of -1.0 with a pending error is the conversion's failure signal. A real -1.0
    // setting has no error and is returned as it is.
    double x = float_value(v.get());
    if (x == -1.0 && PyErr_Occurred()) {
        clear_failure();  // Ctrl-C or sys.exit() inside __float__ is not a bad setting: it stops the constructor
        return fallback;
    }
    return x;
}
// A missing key or a value that index_as cannot turn into a uint32_t keeps the fallback. For
// example, no max_consecutive_loss key leaves the 5 that voting_new passes.
uint32_t config_u32(PyObject* d, const char* key, uint32_t fallback) {
    const Ref v = Ref::borrow(PyDict_GetItemString(d, key));  // held while __index__ may run
    return index_as<uint32_t>(v.get()).value_or(fallback);
}

// traders is required; risk_config and voting default to None.
const Signature kNew{"VotingOrchestrator", {"traders", "risk_config", "voting"}, {"None", "None"}};
// The Voting is built as a local and moved into the new box only at the end. An error raised at
// any earlier step therefore creates no Python object.
Ref voting_new(PyTypeObject* type, const Args& a) {
    Voting v;
    try {
        // Any iterable is accepted, and each item is held. A failure while iterating is re-raised
        // as an argument error that names traders.
        for_each_item(a[0], [&](PyObject* t) { v.traders.push_back(Ref::borrow(t)); });
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error("traders");
    }
    std::optional<Dict> config = arg<std::optional<Dict>>(a, 1);
    std::optional<std::string> voting = arg<std::optional<std::string>>(a, 2);
    // Trader i defaults to the id "trader_i" (the third trader gets "trader_2"). A str `id`
    // attribute replaces that default; a missing attribute or a non-str value keeps it.
    for (size_t i = 0; i < v.traders.size(); ++i) {
        std::string id = "trader_" + std::to_string(i);
        PyObject* attr = watched([&] { return PyObject_GetAttrString(v.traders[i].get(), "id"); });
        // A failing attribute lookup is cleared rather than raised, so a trader without `id` still
        // takes part in the vote.
        if (!attr) {
            clear_failure();
        } else {
            if (PyUnicode_Check(attr)) {
                Py_ssize_t n = 0;
                // If the str cannot be encoded to UTF-8 (a lone surrogate, for example), the error
                // is dropped and the default id stays.
                const char* s = PyUnicode_AsUTF8AndSize(attr, &n);
                if (s) id.assign(s, (size_t)n);
                else kelvo_bind::drop_error();
            }
            kelvo_bind::release(attr);
        }
        // Made once here and reused as the agent_id value in every on_bar result.
        v.id_objects.push_back(str(id));
        v.ids.push_back(std::move(id));
    }
    // Without risk_config the risk agent keeps its own member defaults. With a dict, each absent
    // or unconvertible key falls back to 1.0, 5 and 0.3 respectively.
    if (config) {
        v.risk.max_position = config_f64(config->obj, "max_position", 1.0);
        v.risk.max_consecutive_loss = config_u32(config->obj, "max_consecutive_loss", 5);
        v.risk.max_drawdown = config_f64(config->obj, "max_drawdown", 0.3);
    }
    // Only the exact text "unanimous" selects UnanimousVote. None, "weighted_majority" or any
    // other string gives WeightedMajorityVote constructed with 0.5.
    if (voting && *voting == "unanimous") v.strategy = std::make_unique<sw::UnanimousVote>();
    else v.strategy = std::make_unique<sw::WeightedMajorityVote>(0.5);
    return new_box<Voting>(type, std::move(v));
}

// Interned strings used as keys and values of the result dicts. actions is indexed by
// (int)TraderAction in on_bar, so its order (Buy, Sell, Hold) is what maps an action to its text.
struct Keys {
    PyObject* decide = interned("decide");
    PyObject* action = interned("action");
    PyObject* confidence = interned("confidence");
    PyObject* reasoning = interned("reasoning");
    PyObject* agent_id = interned("agent_id");
    PyObject* final_action = interned("final_action");
    PyObject* final_confidence = interned("final_confidence");
    PyObject* votes = interned("votes");
    PyObject* aggregated = interned("aggregated");
    PyObject* score = interned("score");
    PyObject* strategy = interned("strategy");
    PyObject* risk_verdict = interned("risk_verdict");
    PyObject* approved = interned("approved");
    PyObject* reason = interned("reason");
    PyObject* actions[3] = {interned("Buy"), interned("Sell"), interned("Hold")};
    PyObject* error_text = interned("python callback error");
    PyObject* empty = interned("");
};
// Function-local static: built on the first call and kept for the life of the process.
const Keys& keys() {
    static const Keys k;
    return k;
}

// Case-insensitive ASCII match. "BUY", "Buy" and "buy" all give Buy; anything else, such as " buy"
// with a space or "long", gives Hold.
sw::TraderAction parse_action(PyObject* s) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p) {
        kelvo_bind::drop_error();
        return sw::TraderAction::Hold;
    }
    // The length check comes first, so "buyer" does not match "buy". Only the letters A–Z are
    // folded to lower case.
    auto lower_eq = [&](const char* word, Py_ssize_t len) {
        if (n != len) return false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            char c = p[i];
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (lower_eq("buy", 3)) return sw::TraderAction::Buy;
    if (lower_eq("sell", 4)) return sw::TraderAction::Sell;
    return sw::TraderAction::Hold;
}

// Looks `key` up in the trader's answer; an absent key or a failing lookup gives null (error cleared; an
// interruption is not cleared and ends the bar).
Ref lookup(PyObject* r, PyObject* key) {
    // An exact dict is read directly, without running Python code. Any other mapping goes through
    // __getitem__, which may run user code. Py_XNewRef turns the borrowed dict result into an
    // owned reference for the steal below.
    PyObject* v = PyDict_CheckExact(r) ? Py_XNewRef(PyDict_GetItemWithError(r, key))
                                       : watched([&] { return PyObject_GetItem(r, key); });
    if (!v) clear_failure();
    return Ref::steal(v);
}


// value is taken by value, so a moved-in reference is dropped after PyDict_SetItem has taken its
// own. A failed insert raises through check_status.
void set(PyObject* d, PyObject* key, Ref value) { check_status(PyDict_SetItem(d, key, value.get())); }

const Signature kOnBar{"VotingOrchestrator.on_bar", {"bar"}};
// Calls each trader's decide(bar) in order, turns every answer into a vote, aggregates the votes
// with the strategy, and reviews the result against the current risk context. A refusal makes
// final_action Hold and final_confidence 0.0, while "aggregated" still reports what the vote
// produced.
Ref on_bar(PyObject*, Voting& v, Dict bar) {
    const Keys& k = keys();
    size_t n = v.traders.size();
    // A trader whose answer has no confidence key keeps the confidence that a default-constructed
    // AgentVote carries.
    std::vector<sw::AgentVote> votes(n);
    std::vector<Ref> reasons(n);
    std::vector<Ref> confidences(n);  // a float answer is handed back as the same object
    for (size_t i = 0; i < n; ++i) {
        sw::AgentVote& vote = votes[i];
        vote.agent_id = v.ids[i];
        Ref trader = v.traders[i];  // held for the call, whatever the trader does meanwhile
        PyObject* args[] = {trader.get(), bar.obj};
        // The count 2 covers the trader, passed as self, and the bar. OnFailure::Raise leaves the
        // error pending for clear_failure below.
        Ref r = call_method(k.decide, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, OnFailure::Raise);
        if (!r) {
            clear_failure();  // a failing trader votes Hold; an interruption ends the bar here
            vote.action = sw::TraderAction::Hold;
            vote.confidence = 0.0;
            reasons[i] = Ref::borrow(k.error_text);
            continue;
        }
        Ref action = lookup(r.get(), k.action);
        // A missing or non-str action counts as Hold.
        vote.action = action && PyUnicode_Check(action.get()) ? parse_action(action.get()) : sw::TraderAction::Hold;
        Ref conf = lookup(r.get(), k.confidence);
        // An exact float is read directly and kept for the output. Any other value goes through
        // its float conversion: an int 2 becomes 2.0 in the vote and in the output, and a failing
        // conversion gives 0.0.
        if (conf && PyFloat_CheckExact(conf.get())) {
            vote.confidence = PyFloat_AS_DOUBLE(conf.get());
            confidences[i] = std::move(conf);
        } else if (conf) {
            double c = float_value(conf.get());
            if (c == -1.0 && PyErr_Occurred()) {
                clear_failure();
                c = 0.0;
            }
            vote.confidence = c;
        }
        Ref reasoning = lookup(r.get(), k.reasoning);
        // A missing or non-str reasoning is reported as the empty string.
        reasons[i] = reasoning && PyUnicode_Check(reasoning.get()) ? std::move(reasoning) : Ref::borrow(k.empty);
    }
    sw::ConsensusDecision decision = v.strategy->aggregate(votes);
    sw::RiskVerdict verdict = v.risk.review(decision, v.context);
    // A refusal overrides the vote: a Buy decision with score 0.8 that the risk agent rejects is
    // returned as Hold with confidence 0.0.
    sw::TraderAction final_action = verdict.approved ? decision.action : sw::TraderAction::Hold;
    double final_confidence = verdict.approved ? decision.score : 0.0;

    Ref out = new_dict();
    set(out.get(), k.final_action, Ref::borrow(k.actions[(int)final_action]));
    set(out.get(), k.final_confidence, f64(final_confidence));
    // The list is created with n empty slots. PyList_SET_ITEM fills each slot and takes over d's
    // reference, so the release below is required.
    Ref list = check(PyList_New((Py_ssize_t)n));
    for (size_t i = 0; i < n; ++i) {
        Ref d = new_dict();
        set(d.get(), k.agent_id, v.id_objects[i]);
        set(d.get(), k.action, Ref::borrow(k.actions[(int)votes[i].action]));
        set(d.get(), k.confidence, confidences[i] ? std::move(confidences[i]) : f64(votes[i].confidence));
        set(d.get(), k.reasoning, std::move(reasons[i]));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, d.release());
    }
    set(out.get(), k.votes, std::move(list));
    Ref agg = new_dict();
    set(agg.get(), k.action, Ref::borrow(k.actions[(int)decision.action]));
    set(agg.get(), k.score, f64(decision.score));
    set(agg.get(), k.strategy, str(decision.strategy));
    set(out.get(), k.aggregated, std::move(agg));
    // "reason" is None whenever the verdict carries no reason text.
    Ref rv = new_dict();
    set(rv.get(), k.approved, boolean(verdict.approved));
    set(rv.get(), k.reason, verdict.reason ? str(*verdict.reason) : none());
    set(out.get(), k.risk_verdict, std::move(rv));
    return out;
}

const Signature kUpdate{"VotingOrchestrator.update_risk_context",
                        {"current_position", "consecutive_losses", "drawdown"},
                        {"0.0", "0", "0.0"}};
// Replaces the whole context, so an omitted argument resets that field to its default. RiskContext
// takes (position, drawdown, losses), which is not the order of the Python parameters.
Ref update_risk_context(PyObject*, Voting& v, double position, uint32_t losses, double drawdown) {
    v.context = sw::RiskContext{position, drawdown, losses};
    return none();
}

// Reports the number of traders held, which is zero after the garbage collector has cleared the
// object.
Ref trader_count(PyObject* self) { return u64(Read<Voting>(self)->traders.size()); }
Ref voting_repr(PyObject* self) {
    return str("VotingOrchestrator(traders=" + std::to_string(Read<Voting>(self)->traders.size()) + ")");
}

// Method table; the all-null entry ends it.
PyMethodDef g_methods[] = {
    bound<kOnBar, on_bar>("on_bar", "处理一根 bar，返回完整决策 dict"),
    bound<kUpdate, update_risk_context>("update_risk_context", "更新风控上下文"),
    method0<trader_count>("trader_count", "Trader 数量"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void register_swarm_voting(PyObject* m) {
    static ClassSpec spec{
        .name = "VotingOrchestrator",
        .doc = "投票共识编排器（0.11.0）\n\nPython 端用法:\n\n"
               "    from kelvo_zudar._native.llm.swarm import VotingOrchestrator\n\n"
               "    # traders: 每个有 decide(bar_dict) 方法\n"
               "    orch = VotingOrchestrator(\n"
               "        traders=[trader_a, trader_b, trader_c],\n"
               "        risk_config={\"max_position\": 1.0, \"max_consecutive_loss\": 5, \"max_drawdown\": 0.3},\n"
               "        voting=\"weighted_majority\",  # 或 \"unanimous\"\n"
               "    )\n"
               "    decision = orch.on_bar({\"close\": 50000.0, \"volume\": 12.5})\n",
        .methods = g_methods,
        .tp_new = &constructor<kNew, &voting_new>,
        .repr = &unary<&voting_repr>,
    };
    // A GC-aware box class is used because Voting holds Python references (the traders).
    add_class(m, make_gc_box_class<Voting, &voting_traverse, &voting_clear>(g_voting_cell, spec));
}

}  // namespace kelvo_llm::python
