// The `llm.swarm` submodule: the swarm's enumerations and value classes, `SwarmOrchestrator` (a native swarm with
// threads of its own; every method blocks the calling thread, with the interpreter lock held, only for as long as
// one dispatch can hold the orchestrator's lock) and `VotingOrchestrator` (registered from swarm_voting.cpp).
#include "llm/python/trading_convert.hpp"
#include "llm/python/swarm_internal.hpp"
#include "llm/swarm/orchestrator.hpp"
#include "net/runtime.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"
#include "python/registrations.hpp"

namespace kelvo_llm::python {

using namespace kelvo_bind;
namespace sw = kelvo_llm::swarm;

namespace {

// These are the same cell pattern used for the enum classes. EnumClass reaches each one through
// Traits::cell().
ClassCell& role_cell() { static ClassCell c; return c; }
ClassCell& status_cell() { static ClassCell c; return c; }
ClassCell& vote_type_cell() { static ClassCell c; return c; }
ClassCell& signal_cell() { static ClassCell c; return c; }

// Each traits type gives EnumClass the native enum, its Python member names and their count, the
// class name and docstring, its cell, and how a value becomes text. The four traits types differ
// only in these constants.
struct RoleTraits : EnumTraits {
    using E = sw::AgentRole;
    static constexpr EnumEquality kEquality = EnumEquality::identity;
    static constexpr int kCount = 4;
    static constexpr const char* kClass = "AgentRole";
    static constexpr const char* kNames[kCount] = {"Market", "Risk", "Execution", "Audit"};
    static constexpr const char* kDoc = "Agent 角色枚举";
    static ClassCell& cell() { return role_cell(); }
    static std::string text(E e) { return sw::role_text(e); }
};
struct StatusTraits : EnumTraits {
    using E = sw::AgentStatus;
    static constexpr EnumEquality kEquality = EnumEquality::identity;
    static constexpr int kCount = 5;
    static constexpr const char* kClass = "AgentStatus";
    static constexpr const char* kNames[kCount] = {"Idle", "Thinking", "Voting", "Executing", "Failed"};
    static constexpr const char* kDoc = "Agent 状态枚举";
    static ClassCell& cell() { return status_cell(); }
    static std::string text(E e) { return sw::status_text(e); }
};
struct VoteTypeTraits : EnumTraits {
    using E = sw::VoteType;
    static constexpr EnumEquality kEquality = EnumEquality::identity;
    static constexpr int kCount = 3;
    static constexpr const char* kClass = "VoteType";
    static constexpr const char* kNames[kCount] = {"TradeDecision", "EmergencyStop", "StrategyAdjustment"};
    static constexpr const char* kDoc = "投票类型枚举";
    static ClassCell& cell() { return vote_type_cell(); }
    static std::string text(E e) { return sw::vote_type_text(e); }
};
struct SignalTraits : EnumTraits {
    using E = sw::SignalType;
    static constexpr EnumEquality kEquality = EnumEquality::identity;
    static constexpr int kCount = 3;
    static constexpr const char* kClass = "SignalType";
    static constexpr const char* kNames[kCount] = {"Buy", "Sell", "Hold"};
    static constexpr const char* kDoc = "信号类型枚举";
    static ClassCell& cell() { return signal_cell(); }
    static std::string text(E e) { return sw::signal_text(e); }
};

// Accepts only an instance of the class held in Traits::cell(), named by kClass in errors, and
// maps it back to the native value.
template <class Traits>
typename Traits::E enum_arg(const Args& a, size_t i) {
    return EnumClass<Traits>::value_of(instance_arg(a, i, Traits::cell(), Traits::kClass));
}

// ---------------------------------------------------------------- value classes

ClassCell g_config_cell, g_signal_value_cell, g_proposal_cell, g_result_cell, g_tools_cell, g_orch_cell;

// The defaults are written as text, so SwarmConfig() gives a vote timeout of 5000 ms and a tick of
// 100 ms.
const Signature kConfigNew{"SwarmConfig", {"vote_timeout_ms", "loop_tick_ms"}, {"5000", "100"}};
Ref config_new(PyTypeObject* type, const Args& a) {
    // Starting from defaults() keeps every field that Python cannot set at its default value. Only
    // the two exposed fields are overwritten.
    sw::SwarmConfig c = sw::SwarmConfig::defaults();
    c.vote_timeout_ms = arg<uint64_t>(a, 0);
    c.loop_tick_ms = arg<uint64_t>(a, 1);
    return new_box<sw::SwarmConfig>(type, std::move(c));
}
Ref config_repr(PyObject* self) {
    Read<sw::SwarmConfig> c(self);
    return str("SwarmConfig(vote_timeout_ms=" + std::to_string(c->vote_timeout_ms) +
               ", loop_tick_ms=" + std::to_string(c->loop_tick_ms) + ")");
}
// member exposes a field directly. Each getset table ends with a zeroed sentinel.
PyGetSetDef g_config_getset[] = {
    member<&sw::SwarmConfig::vote_timeout_ms>("vote_timeout_ms"),
    member<&sw::SwarmConfig::loop_tick_ms>("loop_tick_ms"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Signature kSignalNew{"MarketSignal", {"symbol", "signal_type", "confidence", "reasoning"}};
Ref signal_new(PyTypeObject* type, const Args& a) {
    sw::MarketSignal s;
    s.symbol = arg<std::string>(a, 0);
    s.signal_type = enum_arg<SignalTraits>(a, 1);
    // Confidence is stored as given, with no range check here.
    s.confidence = arg<double>(a, 2);
    s.reasoning = arg<std::string>(a, 3);
    return new_box<sw::MarketSignal>(type, std::move(s));
}
Ref signal_repr(PyObject* self) {
    Read<sw::MarketSignal> s(self);
    return str("MarketSignal(symbol='" + s->symbol + "', type=" + sw::signal_text(s->signal_type) +
               ", confidence=" + kelvo_core::text::fixed(s->confidence, 2) + ")");
}
// Reads give the enum member object, not the native value, so Python code can compare the result
// with SignalType members.
Ref signal_type_of(const sw::MarketSignal& s) { return EnumClass<SignalTraits>::object(s.signal_type); }
PyGetSetDef g_signal_getset[] = {
    member<&sw::MarketSignal::symbol>("symbol"),
    computed<sw::MarketSignal, &signal_type_of>("signal_type"),
    member<&sw::MarketSignal::confidence>("confidence"),
    member<&sw::MarketSignal::reasoning>("reasoning"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The Python proposal keeps a signed deadline; the native one is unsigned.
struct PyProposal {
    std::string proposal_id;
    sw::VoteType proposal_type;
    std::string content;
    int64_t deadline_ms;
};
const Signature kProposalNew{"VoteProposal", {"proposal_id", "proposal_type", "content", "deadline_ms"}};
Ref proposal_new(PyTypeObject* type, const Args& a) {
    std::string id = arg<std::string>(a, 0);
    sw::VoteType t = enum_arg<VoteTypeTraits>(a, 1);
    std::string content = arg<std::string>(a, 2);
    int64_t deadline = arg<int64_t>(a, 3);
    return new_box<PyProposal>(type, PyProposal{std::move(id), t, std::move(content), deadline});
}
Ref proposal_repr(PyObject* self) {
    Read<PyProposal> p(self);
    return str("VoteProposal(id='" + p->proposal_id + "', type=" + sw::vote_type_text(p->proposal_type) +
               ", content='" + p->content + "')");
}
Ref proposal_type_of(const PyProposal& p) { return EnumClass<VoteTypeTraits>::object(p.proposal_type); }
PyGetSetDef g_proposal_getset[] = {
    member<&PyProposal::proposal_id>("proposal_id"),
    computed<PyProposal, &proposal_type_of>("proposal_type"),
    member<&PyProposal::content>("content"),
    member<&PyProposal::deadline_ms>("deadline_ms"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- TradingTools: shared handles to the native tools of a PlaceOrderTool and a QueryPortfolioTool ----

const Signature kToolsNew{"TradingTools", {"place_order", "query_portfolio"}};
// The boxed ExecutionTools is later copied into every execution agent registered with it. Because
// it holds shared handles, those agents use the same tools.
Ref tools_new(PyTypeObject* type, const Args& a) {
    sw::ExecutionTools t;
    t.place_order = shared_place_order_tool(a, 0);
    t.query_portfolio = shared_query_portfolio_tool(a, 1);
    return new_box<sw::ExecutionTools>(type, std::move(t));
}
Ref tools_repr(PyObject*) { return str("TradingTools(place_order=..., query_portfolio=...)"); }

// ---------------------------------------------------------------- SwarmOrchestrator

struct PySwarm {
    std::unique_ptr<sw::Swarm> swarm;
};

sw::Swarm& swarm_of(const PySwarm& p) { return *p.swarm; }

// A SwarmError is raised as ValueError carrying its display text.
[[noreturn]] void raise_swarm(const sw::SwarmError& e) { raise_value_error(e.display()); }

// Only NotStarted and Closed raise. Any other result returns normally.
void check_inject(sw::Swarm::Inject r) {
    if (r == sw::Swarm::Inject::NotStarted) raise_runtime_error("SwarmOrchestrator not started");
    if (r == sw::Swarm::Inject::Closed) raise_runtime_error("channel closed");
}

const Signature kOrchNew{"SwarmOrchestrator.__new__", {"config"}};
// The config is copied out of the Python SwarmConfig, so later changes to that object do not reach
// this swarm.
Ref orch_new(PyTypeObject* type, const Args& a) {
    sw::SwarmConfig c = *Read<sw::SwarmConfig>(converted_instance_arg(a, 0, g_config_cell, "SwarmConfig"));
    return new_box<PySwarm>(type, PySwarm{std::make_unique<sw::Swarm>(std::move(c))});
}

const Signature kRegisterAgent{"SwarmOrchestrator.register_agent", {"agent_id", "role"}};
// Both arguments are converted before the swarm is read, so a wrong role type raises without
// touching the swarm.
Ref m_register_agent(PyObject* self, const Args& a) {
    std::string id = arg<std::string>(a, 0);
    sw::AgentRole role = enum_arg<RoleTraits>(a, 1);
    Read<PySwarm> p(self);
    if (auto err = swarm_of(*p).register_agent(std::move(id), role)) raise_swarm(*err);
    return none();
}

const Signature kUnregister{"SwarmOrchestrator.unregister_agent", {"agent_id"}};
// The bound form unpacks self as the PySwarm and the id as a string. The swarm's bool result is
// returned unchanged.
Ref unregister_agent(PyObject*, const PySwarm& p, std::string id) { return boolean(swarm_of(p).unregister_agent(id)); }

Ref agent_count(PyObject* self) { return u64(swarm_of(*Read<PySwarm>(self)).agent_count()); }

const Signature kCountByRole{"SwarmOrchestrator.agent_count_by_role", {"role"}};
Ref m_count_by_role(PyObject* self, const Args& a) {
    sw::AgentRole role = enum_arg<RoleTraits>(a, 0);
    return u64(swarm_of(*Read<PySwarm>(self)).count_by_role(role));
}

const Signature kAgentStatus{"SwarmOrchestrator.agent_status", {"agent_id"}};
Ref agent_status(PyObject*, const PySwarm& p, std::string id) {
    auto s = swarm_of(p).agent_status(id);
    // An id the swarm does not know gives None instead of a status member.
    return s ? EnumClass<StatusTraits>::object(*s) : none();
}

// This is the shared path of the four register_*_agent methods. The factory receives the receiver
// and sender the swarm provides and returns the agent. An error from register_runner surfaces as
// ValueError.
Ref register_with(PyObject* self, const sw::Swarm::AgentFactory& make) {
    Read<PySwarm> p(self);
    if (auto err = swarm_of(*p).register_runner(make)) raise_swarm(*err);
    return none();
}

const Signature kRegisterMarket{"SwarmOrchestrator.register_market_agent",
                                {"agent_id", "symbols", "price_change_threshold"}, {"None", "None"}};
Ref m_register_market(PyObject* self, const Args& a) {
    std::string id = arg<std::string>(a, 0);
    (void)arg<std::optional<std::vector<std::string>>>(a, 1);  // accepted for compatibility; no effect
    (void)arg<std::optional<double>>(a, 2);
    return register_with(self, [&](sw::MessageReceiver in, sw::MessageSender out) {
        return std::make_shared<sw::MarketAgent>(id, std::move(in), std::move(out));
    });
}

const Signature kRegisterRisk{"SwarmOrchestrator.register_risk_agent", {"agent_id"}};
Ref m_register_risk(PyObject* self, const Args& a) {
    std::string id = arg<std::string>(a, 0);
    return register_with(self, [&](sw::MessageReceiver in, sw::MessageSender out) {
        return std::make_shared<sw::RiskAgent>(id, std::move(in), std::move(out), 50000.0);
    });
}

const Signature kRegisterExecution{"SwarmOrchestrator.register_execution_agent", {"agent_id", "tools"}, {"None"}};
Ref m_register_execution(PyObject* self, const Args& a) {
    std::string id = arg<std::string>(a, 0);
    std::optional<sw::ExecutionTools> tools;
    // Tools are read only when argument 1 is present. Otherwise the agent gets an empty optional.
    if (a.present(1)) tools = *Read<sw::ExecutionTools>(instance_arg(a, 1, g_tools_cell, "TradingTools"));
    return register_with(self, [&](sw::MessageReceiver in, sw::MessageSender out) {
        return std::make_shared<sw::ExecutionAgent>(id, std::move(in), std::move(out), tools);
    });
}

const Signature kRegisterAudit{"SwarmOrchestrator.register_audit_agent", {"agent_id"}};
Ref m_register_audit(PyObject* self, const Args& a) {
    std::string id = arg<std::string>(a, 0);
    return register_with(self, [&](sw::MessageReceiver in, sw::MessageSender out) {
        return std::make_shared<sw::AuditAgent>(id, std::move(in), std::move(out));
    });
}

// Registered as both start and ensure_runtime. It only asks the swarm to make sure its runtime is
// running.
Ref start(PyObject* self) {
    swarm_of(*Read<PySwarm>(self)).ensure_runtime();
    return none();
}
Ref stop(PyObject* self) {
    // A NotRunning result from the swarm is raised as RuntimeError.
    if (swarm_of(*Read<PySwarm>(self)).stop() == sw::Swarm::Stopped::NotRunning) raise_runtime_error("SwarmOrchestrator not started");
    return none();
}
Ref is_running(PyObject* self) { return boolean(swarm_of(*Read<PySwarm>(self)).is_running()); }

const Signature kInjectSignal{"SwarmOrchestrator.inject_market_signal", {"signal"}};
Ref m_inject_signal(PyObject* self, const Args& a) {
    // The signal is copied out of the Python object before it is injected.
    sw::MarketSignal s = *Read<sw::MarketSignal>(instance_arg(a, 0, g_signal_value_cell, "MarketSignal"));
    check_inject(swarm_of(*Read<PySwarm>(self)).inject(std::move(s)));
    return none();
}

const Signature kInjectVote{"SwarmOrchestrator.inject_vote_response",
                            {"proposal_id", "voter", "approved", "reasoning", "confidence"}};
Ref inject_vote(PyObject*, const PySwarm& p, std::string proposal_id, std::string voter, bool approved,
                std::string reasoning, double confidence) {
    // Aggregate initialisation is positional: proposal_id, voter, approved, reasoning, confidence
    // must match the field order of VoteResponse. Confidence is not range-checked here.
    sw::VoteResponse r{std::move(proposal_id), std::move(voter), approved, std::move(reasoning), confidence};
    check_inject(swarm_of(p).inject_vote_response(std::move(r)));
    return none();
}

Ref inject_shutdown(PyObject* self) {
    // Shutdown goes through the same inject path, so it raises the same RuntimeErrors when the
    // swarm is not started or its channel is closed.
    check_inject(swarm_of(*Read<PySwarm>(self)).inject(sw::Shutdown{}));
    return none();
}

Ref stats(PyObject* self) {
    // All the counts come from one stats() call, so the dict reflects a single snapshot.
    sw::SwarmStats s = swarm_of(*Read<PySwarm>(self)).stats();
    Ref d = new_dict();
    set_item(d.get(), "messages_processed", u64(s.messages_processed));
    set_item(d.get(), "market_signals", u64(s.market_signals));
    set_item(d.get(), "risk_assessments", u64(s.risk_assessments));
    set_item(d.get(), "execution_results", u64(s.execution_results));
    set_item(d.get(), "votes_created", u64(s.votes_created));
    set_item(d.get(), "votes_passed", u64(s.votes_passed));
    set_item(d.get(), "votes_rejected", u64(s.votes_rejected));
    set_item(d.get(), "harness_approved", u64(s.harness_approved));
    set_item(d.get(), "harness_rejected", u64(s.harness_rejected));
    set_item(d.get(), "harness_circuit_break", u64(s.harness_circuit_break));
    set_item(d.get(), "shutdowns", u64(s.shutdowns));
    return d;
}

const Signature kCreateVote{"SwarmOrchestrator.create_vote", {"proposal"}};
Ref m_create_vote(PyObject* self, const Args& a) {
    PyProposal pp = *Read<PyProposal>(instance_arg(a, 0, g_proposal_cell, "VoteProposal"));
    // The signed deadline is cast to the native unsigned field. Values of 0 and above pass
    // unchanged, for example 5000 stays 5000. The swarm's returned string is given back as a
    // Python str.
    sw::VoteProposal p{pp.proposal_id, pp.proposal_type, pp.content, (uint64_t)pp.deadline_ms};
    return str(swarm_of(*Read<PySwarm>(self)).create_vote(std::move(p)));
}

Ref orch_repr(PyObject* self) {
    Read<PySwarm> p(self);
    // The agent count and the running flag are read in two separate calls.
    return str("SwarmOrchestrator(agents=" + std::to_string(swarm_of(*p).agent_count()) +
               ", running=" + kelvo_core::text::boolean(swarm_of(*p).is_running()) + ")");
}

// Methods built with a Signature take keyword arguments under those names, and method0 entries
// take none. The start and ensure_runtime entries share one function.
PyMethodDef g_orch_methods[] = {
    method<kRegisterAgent, m_register_agent>("register_agent", "注册旧版 Agent(`AgentHandle` 模式,无 runner / run_step)"),
    bound<kUnregister, unregister_agent>("unregister_agent", "注销 Agent"),
    method0<agent_count>("agent_count", "Agent 总数"),
    method<kCountByRole, m_count_by_role>("agent_count_by_role", "指定角色的 Agent 数"),
    bound<kAgentStatus, agent_status>("agent_status", "Agent 状态查询"),
    method<kRegisterMarket, m_register_market>(
        "register_market_agent",
        "注册 MarketAgent(零数据源配置)\n\nArgs:\n    agent_id: Agent 唯一 ID\n    symbols: 关注交易对列表(默认 "
        "`[\"BTC-USDT\"]`)\n    price_change_threshold: 信号阈值(默认 0.7)"),
    method<kRegisterRisk, m_register_risk>("register_risk_agent", "注册 RiskAgent(基础配置,默认阈值)"),
    method<kRegisterExecution, m_register_execution>(
        "register_execution_agent", "注册 ExecutionAgent(必须传 tools,否则 agent 是\"模拟模式\"无 backend)"),
    method<kRegisterAudit, m_register_audit>("register_audit_agent", "注册 AuditAgent(基础配置)"),
    method0<start>("start", "在对象自己的 runtime 上启动 `run_loop_arc` 后台 task;之后 inject_* "
                            "方法投递消息,`stats()` 读取计数"),
    method0<start>("ensure_runtime", "内部:确保 runtime 已启动(register_*_agent 也用)"),
    method0<stop>("stop", "停止 orchestrator(`request_shutdown` + drop inject_tx,让 loop 退出)"),
    method0<is_running>("is_running", "是否正在运行"),
    method<kInjectSignal, m_inject_signal>("inject_market_signal",
                                           "投递 MarketSignal 给 orchestrator(由 `dispatch(MarketAnalysis)` 创建投票)"),
    bound<kInjectVote, inject_vote>("inject_vote_response", "提交投票响应(Risk / Execution agent 投票)"),
    method0<inject_shutdown>("inject_shutdown", "触发 Shutdown(stop() 的\"软\"版本,不 join task)"),
    method0<stats>("stats", "获取统计 dict(`messages_processed` / `market_signals` / `risk_assessments` /\n"
                            "`execution_results` / `votes_created` / `votes_passed` / `votes_rejected` /\n"
                            "`harness_approved` / `harness_rejected` / `harness_circuit_break` / `shutdowns`)"),
    method<kCreateVote, m_create_vote>("create_vote", "发起投票"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void register_swarm_module(PyObject* m) {
    // The four enum classes are added to the submodule first, each under its traits' kClass name.
    EnumClass<RoleTraits>::add(m);
    EnumClass<StatusTraits>::add(m);
    EnumClass<VoteTypeTraits>::add(m);
    EnumClass<SignalTraits>::add(m);

    static ClassSpec config_spec{
        .name = "SwarmConfig",
        .doc = "Swarm 配置",
        .getset = g_config_getset,
        .tp_new = &constructor<kConfigNew, &config_new>,
        .repr = &unary<&config_repr>,
    };
    add_class(m, make_box_class<sw::SwarmConfig>(g_config_cell, config_spec));

    static ClassSpec proposal_spec{
        .name = "VoteProposal",
        .doc = "投票提案",
        .getset = g_proposal_getset,
        .tp_new = &constructor<kProposalNew, &proposal_new>,
        .repr = &unary<&proposal_repr>,
    };
    add_class(m, make_box_class<PyProposal>(g_proposal_cell, proposal_spec));

    // The VoteResult spec sets only a name and a doc: no constructor, getset or repr.
    static ClassSpec result_spec{.name = "VoteResult", .doc = "投票结果"};
    add_class(m, make_box_class<sw::VoteResult>(g_result_cell, result_spec));

    static ClassSpec signal_spec{
        .name = "MarketSignal",
        .doc = "市场信号",
        .getset = g_signal_getset,
        .tp_new = &constructor<kSignalNew, &signal_new>,
        .repr = &unary<&signal_repr>,
    };
    add_class(m, make_box_class<sw::MarketSignal>(g_signal_value_cell, signal_spec));

    static ClassSpec tools_spec{
        .name = "TradingTools",
        .doc = "ExecutionAgent 工具集合(0.3.0 P0 T2.8 配套)",
        .tp_new = &constructor<kToolsNew, &tools_new>,
        .repr = &unary<&tools_repr>,
    };
    add_class(m, make_box_class<sw::ExecutionTools>(g_tools_cell, tools_spec));

    static ClassSpec orch_spec{
        .name = "SwarmOrchestrator",
        .doc = "Swarm 编排器 — Agent 生命周期管理、消息路由、投票共识\n\nPython 端使用流程:\n1. 构造 "
               "`SwarmOrchestrator(config)`\n2. 注册 4 类 agent(`register_market_agent` / `register_risk_agent` /\n   "
               "`register_execution_agent` / `register_audit_agent`)\n3. `start()` 启动 `run_loop_arc` 后台 task\n4. "
               "`inject_market_signal(...)` / `inject_vote_response(...)` 等投递消息\n5. `stats()` 读取统计;`stop()` 关闭",
        .methods = g_orch_methods,
        .tp_new = &constructor<kOrchNew, &orch_new>,
        .repr = &unary<&orch_repr>,
    };
    add_class(m, make_box_class<PySwarm>(g_orch_cell, orch_spec));

    register_swarm_voting(m);
}

}  // namespace kelvo_llm::python
