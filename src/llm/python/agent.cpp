// Python classes `ReActAgent` and `Tool` of the llm module. An agent owns its native agent, whose back end is the
// caller's Python object behind `PyLLMBackendAdapter`; `reason` runs the reasoning call on a runtime made for that
// call alone, on the calling thread, with the interpreter lock held throughout, so the bridges call Python on this
// same thread. Tools given to `add_tool` are any objects with the tool attributes, held behind `PyToolWrapper`.
#include "llm/python/agent_bridge.hpp"
#include "llm/python/json_bridge.hpp"
#include "llm/python/py_names.hpp"
#include "llm/python/registrations.hpp"
#include "llm/react_agent.hpp"
#include "net/asio.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"

namespace kelvo_llm::python {

using namespace kelvo_bind;
using react_agent::AgentConfig;
using react_agent::AgentResponse;
using react_agent::ReActAgent;

namespace {

ClassCell& agent_cell() {
    static ClassCell c;
    return c;
}
ClassCell& tool_cell() {
    static ClassCell c;
    return c;
}

// ---- settings ----

// Each listed key takes its value when it has the accepted form; any other form keeps the default, silently.
AgentConfig config_of(const nlohmann::ordered_json& settings) {
    AgentConfig c;  // defaults: 10, 0.1, 8192, true, no tool restriction
    if (!settings.is_object()) return c;
    if (auto it = settings.find("max_iterations"); it != settings.end() && it->is_number_unsigned())
        c.max_iterations = it->get<uint64_t>();
    if (auto it = settings.find("temperature"); it != settings.end() && it->is_number())
        c.temperature = static_cast<float>(it->get<double>());
    if (auto it = settings.find("max_context_tokens"); it != settings.end() && it->is_number_unsigned())
        c.max_context_tokens = it->get<uint64_t>();
    if (auto it = settings.find("enable_reflection"); it != settings.end() && it->is_boolean())
        c.enable_reflection = it->get<bool>();
    if (auto it = settings.find("allowed_tools"); it != settings.end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string()) c.allowed_tools.push_back(item.get<std::string>());
    return c;
}

// ---- ReActAgent ----

static const Signature kAgentSig{"ReActAgent", {"backend", "config"}, 1};
static const Signature kReasonSig{"ReActAgent.reason", {"query"}};
static const Signature kAddToolSig{"ReActAgent.add_tool", {"tool"}};

Ref agent_new(PyTypeObject* type, const Args& a) {
    std::optional<Dict> config = arg_or<std::optional<Dict>>(a, 1, std::nullopt);
    auto backend = std::make_unique<PyLLMBackendAdapter>(a[0]);
    AgentConfig settings = config ? config_of(pythonize(config->obj)) : AgentConfig{};
    return new_box<ReActAgent>(type, std::move(settings), std::move(backend));
}

Ref set(PyObject* d, PyObject* key, Ref value) {
    check_status(PyDict_SetItem(d, key, value.get()));
    return value;
}

// `text` is the step's thought as a Python str when the caller has it already (the answering step's is the answer).
Ref step_dict(const react_agent::ReasoningStep& s, Ref text) {
    const AgentNames& n = agent_names();
    Ref d = new_dict();
    set(d.get(), n.step, u64(s.step));
    set(d.get(), n.thought, text ? std::move(text) : str(s.thought));
    if (s.action) {
        Ref action = new_dict();
        set(action.get(), n.id, str(s.action->id));
        set(action.get(), n.function_name, str(s.action->function_name));
        set(action.get(), n.arguments, str(s.action->arguments));
        set(d.get(), n.action, std::move(action));
    }
    if (s.observation) set(d.get(), n.observation, str(*s.observation));
    return d;
}

Ref response_dict(const AgentResponse& r) {
    const AgentNames& n = agent_names();
    Ref d = new_dict();
    Ref answer = set(d.get(), n.answer, str(r.answer));
    set(d.get(), n.iterations, u64(r.iterations));
    Ref usage = new_dict();
    set(usage.get(), n.prompt_tokens, u64(r.token_usage.prompt_tokens));
    set(usage.get(), n.completion_tokens, u64(r.token_usage.completion_tokens));
    set(usage.get(), n.total_tokens, u64(r.token_usage.total_tokens));
    set(d.get(), n.token_usage, std::move(usage));
    Ref trace = new_list((Py_ssize_t)r.reasoning_trace.size());
    for (size_t i = 0; i < r.reasoning_trace.size(); ++i) {
        const auto& step = r.reasoning_trace[i];
        bool answering = i + 1 == r.reasoning_trace.size() && !step.action && step.thought == r.answer;
        PyList_SET_ITEM(trace.get(), (Py_ssize_t)i, step_dict(step, answering ? answer : Ref()).release());
    }
    set(d.get(), n.reasoning_trace, std::move(trace));
    return d;
}

Ref agent_reason(PyObject* self, const Args& a) {
    Write<ReActAgent> agent(self);
    std::string query(arg<Str>(a, 0).text);
    // A KeyboardInterrupt or SystemExit from the back end or a tool ends the reasoning and reaches the caller.
    InterruptScope interrupt;
    react_agent::ReasonResult result;
    {
        // A runtime for this call alone: an event loop without threads of its own, about 65 ns to make and drop;
        // spawning and driving the reasoning task on it costs about 350 ns more (bench/native/bench_llm_agent.cpp).
        kelvo_net::Runtime runtime;
        result = kelvo_net::block_on(runtime, agent->reason(std::move(query)));
    }
    interrupt.raise_if_pending();
    if (auto* err = std::get_if<react_agent::AgentError>(&result)) raise_runtime_error(err->display());
    return response_dict(std::get<AgentResponse>(result));
}

Ref agent_add_tool(PyObject* self, const Args& a) {
    Write<ReActAgent> agent(self);
    agent->add_tool(PyToolWrapper::from_object(a[0]));
    return none();
}

Ref agent_repr(PyObject* self) {
    Read<ReActAgent> agent(self);
    return str("ReActAgent");
}

int agent_traverse(const ReActAgent& agent, visitproc visit, void* arg) {
    if (int rc = traverse_part(&agent.backend(), visit, arg)) return rc;
    for (const auto& [name, tool] : agent.tools())
        if (int rc = traverse_part(tool.get(), visit, arg)) return rc;
    return 0;
}

void agent_clear(ReActAgent& agent) {
    clear_part(&agent.backend());
    for (const auto& [name, tool] : agent.tools()) clear_part(tool.get());
}

// ---- Tool ----

struct PyTool {
    std::string name;
    std::string description;
    std::string parameters_schema;
};

static const Signature kToolSig{"Tool", {"name", "description", "parameters_schema"}};
static const Signature kExecuteSig{"Tool.execute", {"_arguments"}};

Ref tool_new(PyTypeObject* type, const Args& a) {
    PyTool t{arg<std::string>(a, 0), arg<std::string>(a, 1), arg<std::string>(a, 2)};
    return new_box<PyTool>(type, std::move(t));
}

Ref tool_execute(PyObject*, const Args& a) {
    (void)arg<Str>(a, 0);
    raise(PyExc_NotImplementedError, "Base Tool class cannot be executed");
}

Ref tool_name(PyObject* self) { return str(Read<PyTool>(self)->name); }
Ref tool_description(PyObject* self) { return str(Read<PyTool>(self)->description); }
Ref tool_schema(PyObject* self) { return str(Read<PyTool>(self)->parameters_schema); }
Ref tool_repr(PyObject* self) { return str("Tool(name=" + Read<PyTool>(self)->name + ")"); }

}  // namespace

void register_agent_classes(PyObject* m) {
    static PyMethodDef agent_methods[] = {
        method<kReasonSig, &agent_reason>(
            "reason",
            "运行一次推理:返回 dict,键依次为 answer、iterations、token_usage 与 reasoning_trace;"
            "失败时抛出 RuntimeError,文本为智能体的错误信息。"),
        method<kAddToolSig, &agent_add_tool>(
            "add_tool",
            "注册一个工具:任何带有 name、description、parameters_schema 属性(均为 str)与 execute 方法的对象;"
            "同名工具被替换。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec agent_spec{
        .name = "kelvo_zudar._native.llm.ReActAgent",
        .doc = "ReAct 推理智能体:backend 是任何带有 chat(messages) 方法的 Python 对象,"
               "config 是设置 dict(max_iterations、temperature、max_context_tokens、enable_reflection、"
               "allowed_tools)。",
        .methods = agent_methods,
        .tp_new = &constructor<kAgentSig, &agent_new>,
        .repr = &unary<&agent_repr>,
    };
    static PyMethodDef tool_methods[] = {
        method<kExecuteSig, &tool_execute>("execute", "由子类实现:接收 JSON 参数文本,返回结果文本。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef tool_getset[] = {
        property<&tool_name>("name"),
        property<&tool_description>("description"),
        property<&tool_schema>("parameters_schema"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec tool_spec{
        .name = "kelvo_zudar._native.llm.Tool",
        .doc = "Python 工具的基类:保存工具的名称、描述与参数的 JSON Schema 文本;子类实现 execute。",
        .methods = tool_methods,
        .getset = tool_getset,
        .tp_new = &constructor<kToolSig, &tool_new>,
        .repr = &unary<&tool_repr>,
        .subclassable = true,
    };
    add_class(m, make_gc_box_class<ReActAgent, &agent_traverse, &agent_clear>(agent_cell(), agent_spec));
    add_class(m, make_box_class<PyTool>(tool_cell(), tool_spec));
}

}  // namespace kelvo_llm::python
