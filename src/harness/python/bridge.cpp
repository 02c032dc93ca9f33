// Python class HarnessBridge: made by its two static methods, it forwards JSON texts to the policy, tool gate and
// budget guard it holds and answers with their texts.
#include "harness/bridge.hpp"
#include "harness/python/registrations.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"

namespace kelvo_harness::python {
namespace {

using namespace kelvo_bind;

ClassCell g_class;

// The result is boxed straight into g_class, so the type must already be registered; a bridge with
// no components reports is_active False and gives permissive answers.
Ref make_none(PyObject*) { return new_box<HarnessBridge>(g_class, HarnessBridge::none()); }
Ref make_defaults(PyObject*) {
    // Spells out HarnessConfig's default values: a 100000-token budget, yellow from 0.8 of it, red
    // from 0.95, and 50 steps.
    return new_box<HarnessBridge>(g_class, HarnessBridge::with_defaults(HarnessConfig{100000, 0.8, 0.95, 50}));
}
Ref is_active(PyObject* self) { return boolean(Read<HarnessBridge>(self)->is_active()); }

const Signature kAdjudicate{"HarnessBridge.adjudicate", {"intent", "ctx"}};
// Both arguments are JSON texts; the bridge's verdict text is returned unchanged.
Ref adjudicate(PyObject*, const HarnessBridge& b, Str intent, Str ctx) { return str(b.adjudicate(intent.text, ctx.text)); }

const Signature kCanProceed{"HarnessBridge.can_proceed", {"ctx"}};
Ref can_proceed(PyObject*, const HarnessBridge& b, Str ctx) { return boolean(b.can_proceed(ctx.text)); }

const Signature kCheckTool{"HarnessBridge.check_tool", {"tool", "agent", "params"}};
// params arrives as JSON text, and the bridge reads it, not this wrapper.
Ref check_tool(PyObject*, const HarnessBridge& b, Str tool, Str agent, Str params) {
    return str(b.check_tool(tool.text, agent.text, params.text));
}

const Signature kRecordToolCall{"HarnessBridge.record_tool_call", {"tool", "agent", "params", "result"}};
Ref record_tool_call(PyObject*, const HarnessBridge& b, Str tool, Str agent, Str params, Str result) {
    b.record_tool_call(tool.text, agent.text, params.text, result.text);
    return none();
}

const Signature kConsume{"HarnessBridge.consume_tokens", {"tokens", "model"}};
// With the default components, consuming up to 80000 of 100000 tokens gives "yellow", 95000 gives
// "red" and 100000 gives "circuit_break".
Ref consume_tokens(PyObject*, const HarnessBridge& b, uint64_t tokens, Str model) {
    return str(zone_text(b.consume_tokens(tokens, model.text)));
}

Ref budget_snapshot(PyObject* self) {
    std::optional<BudgetSnapshot> s = Read<HarnessBridge>(self)->budget_snapshot();
    // Gives None when the bridge holds no budget guard, which is how budget_snapshot's empty
    // optional reaches Python.
    if (!s) return none();
    Ref d = new_dict();
    set_item(d.get(), "total_budget", u64(s->total_budget));
    set_item(d.get(), "tokens_used", u64(s->tokens_used));
    set_item(d.get(), "zone", str(zone_text(s->zone)));
    // Cost is a Python float; the other three values are an int, an int and the zone text.
    set_item(d.get(), "cost_usd", f64(s->cost_usd));
    return d;
}

Ref is_circuit_break(PyObject* self) { return boolean(Read<HarnessBridge>(self)->is_circuit_break()); }

// The first two entries are class-level static methods and the only constructors this file
// provides.
PyMethodDef g_methods[] = {
    static_method0<&make_none>("none", "构造零侵入模式的 HarnessBridge"),
    static_method0<&make_defaults>("with_defaults", "使用默认组件构造 HarnessBridge"),
    method0<&is_active>("is_active", "是否激活（至少有一个组件）"),
    bound<kAdjudicate, adjudicate>("adjudicate", "裁决 Agent 意图"),
    bound<kCanProceed, can_proceed>("can_proceed", "检查任务是否可以继续"),
    bound<kCheckTool, check_tool>("check_tool", "工具门控检查"),
    bound<kRecordToolCall, record_tool_call>("record_tool_call",
                                             "记录工具调用"),
    bound<kConsume, consume_tokens>("consume_tokens",
                                    "消耗 Token，返回 BudgetZone 字符串"),
    method0<&budget_snapshot>("budget_snapshot", "获取预算快照（无 Harness 时返回 None）"),
    method0<&is_circuit_break>("is_circuit_break", "是否已熔断"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The spec sets no tp_new; instances are built only through none() and with_defaults().
void register_bridge(PyObject* m) {
    static ClassSpec spec{
        .name = "HarnessBridge",
        .doc = "Python 可用的 Harness 桥接器",
        .methods = g_methods,
    };
    add_class(m, make_box_class<HarnessBridge>(g_class, spec));
}

}  // namespace kelvo_harness::python
