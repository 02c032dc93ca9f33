// Python chat back ends: `make_backend` / `make_ollama_backend`, the classes `LLMBackend`, `OllamaBackend` and
// `LLMMessage`. Each back-end object owns its back end and its own runtime; `chat` blocks on that runtime.
#include "llm/backends/ollama.hpp"
#include "llm/backends/openai_compat.hpp"
#include "llm/config.hpp"
#include "llm/json.hpp"
#include "llm/python/json_bridge.hpp"
#include "llm/python/registrations.hpp"
#include "net/asio.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"

#include "core/text/float_text.hpp"

#include <map>

namespace kelvo_llm::python {

using namespace kelvo_bind;

namespace {

// The type object of each class lives in a function-local static cell, which make_box_class fills
// at registration. message_of tests instances against message_cell, and wrap boxes back ends into
// whichever cell it is given.
ClassCell& message_cell() {
    static ClassCell c;
    return c;
}
ClassCell& llm_backend_cell() {
    static ClassCell c;
    return c;
}
ClassCell& ollama_backend_cell() {
    static ClassCell c;
    return c;
}

// The Python-side message record, kept exactly as given.
struct PyMessage {
    std::string role;
    std::string content;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> tool_calls;  // JSON text of a tool-call list
};

// A back end with its runtime. The back end (and its pooled connections) is released before the runtime.
struct PyChatBackend {
    // Members are destroyed in reverse order of declaration, and that order is what releases the
    // back end first.
    std::unique_ptr<kelvo_net::Runtime> runtime;
    std::unique_ptr<LLMBackend> backend;
};

// ---- LLMMessage ----

static const Signature kMessageSig{"LLMMessage", {"role", "content", "tool_call_id", "tool_calls"}, 2};

// The role is kept as plain text and is not checked here. role_from_text runs only when chat
// converts the message. Arguments 2 and 3 fall back to nullopt when they are omitted.
Ref message_new(PyTypeObject* type, const Args& a) {
    PyMessage m;
    m.role = arg<std::string>(a, 0);
    m.content = arg<std::string>(a, 1);
    m.tool_call_id = arg_or<std::optional<std::string>>(a, 2, std::nullopt);
    m.tool_calls = arg_or<std::optional<std::string>>(a, 3, std::nullopt);
    return new_box<PyMessage>(type, std::move(m));
}

// The content is quoted with debug_quoted, but the role and tool_call_id are appended unquoted,
// and tool_calls is left out.
Ref message_repr(PyObject* self) {
    Read<PyMessage> m(self);
    std::string out = "LLMMessage(role=" + m->role + ", content=" + kelvo_core::text::debug_quoted(m->content);
    if (m->tool_call_id) out += ", tool_call_id=" + *m->tool_call_id;
    out += ")";
    return str(out);
}

// ---- chat ----

// The four message keys, interned once (a lookup per key and message is the hot path of a long conversation).
PyObject* message_key(int i) {
    static PyObject* keys[4] = {PyUnicode_InternFromString("role"), PyUnicode_InternFromString("content"),
                                PyUnicode_InternFromString("tool_call_id"), PyUnicode_InternFromString("tool_calls")};
    if (!keys[i]) throw PyErrorSet{};
    return keys[i];
}

// PyDict_GetItemWithError separates an absent key, which gives nullopt, from a failed lookup,
// which throws. A value that is not a str also gives nullopt, so {"role": 5} is treated like a
// dict with no role.
std::optional<std::string> dict_text(PyObject* dict, int key) {
    PyObject* v = PyDict_GetItemWithError(dict, message_key(key));
    if (!v) {
        if (PyErr_Occurred()) throw PyErrorSet{};
        return std::nullopt;
    }
    if (!PyUnicode_Check(v)) return std::nullopt;
    return std::string(utf8(v));
}

Message to_message(const std::string& role, std::string content, std::optional<std::string> tool_call_id,
                   const std::optional<std::string>& tool_calls) {
    Message m;
    m.role = role_from_text(role);
    m.content = std::move(content);
    m.tool_call_id = std::move(tool_call_id);
    if (tool_calls) m.tool_calls = json::read_tool_calls(*tool_calls);  // unreadable: no tool calls
    return m;
}

// A dict with no usable content gets an empty string, while a dict with no role raises ValueError.
// For example, {"role": "user"} becomes a user message with content "". Any item that is neither
// an LLMMessage nor a dict raises TypeError.
Message message_of(PyObject* item) {
    if (is_instance(item, message_cell())) {
        Read<PyMessage> r(item);
        return to_message(r->role, r->content, r->tool_call_id, r->tool_calls);
    }
    if (!PyDict_Check(item)) raise_type_error("each message must be LLMMessage or dict");
    std::optional<std::string> role = dict_text(item, 0);
    if (!role) raise_value_error("dict message missing 'role'");
    std::string content = dict_text(item, 1).value_or(std::string());
    std::optional<std::string> id = dict_text(item, 2);
    return to_message(*role, std::move(content), std::move(id), dict_text(item, 3));
}

// A str is rejected first because it is itself a sequence and would otherwise be walked one
// character at a time. Errors from these checks are raised again as argument errors that name
// parameter 0. Errors raised later by message_of are not rewrapped.
std::vector<Message> messages_arg(const Args& a) {
    PyObject* o = a[0];
    Ref seq;
    try {
        if (PyUnicode_Check(o)) raise_type_error(kStrToVecReason);
        if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
        seq = check(watched([&] { return PySequence_Fast(o, "expected a sequence"); }));
    } catch (const PyErrorSet&) {
        rethrow_as_argument_error(a.name(0));
    }
    // PySequence_Fast gives a list or tuple, so the items are read by index without iterating.
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<Message> out;
    out.reserve((size_t)n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
        out.push_back(message_of(item.get()));
    }
    return out;
}

// A missing reply text becomes "". The three token counts are returned as Python ints.
Ref response_dict(const LLMResponse& r) {
    Ref d = new_dict();
    set_item(d.get(), "content", str(r.content ? *r.content : std::string()));
    set_item(d.get(), "finish_reason", str(finish_reason_name(r.finish_reason)));
    set_item(d.get(), "prompt_tokens", u64(r.usage.prompt_tokens));
    set_item(d.get(), "completion_tokens", u64(r.usage.completion_tokens));
    set_item(d.get(), "total_tokens", u64(r.usage.total_tokens));
    return d;
}

// The messages are converted before the back end is used, so a malformed message raises without
// sending anything. block_on waits on this object's own runtime until complete finishes. An
// LLMError becomes RuntimeError carrying its display text.
Ref chat_impl(PyObject* self, const Args& a) {
    std::vector<Message> messages = messages_arg(a);
    Read<PyChatBackend> b(self);
    LLMResult result = kelvo_net::block_on(*b->runtime, b->backend->complete(messages));
    if (auto* err = std::get_if<LLMError>(&result)) raise_runtime_error(err->display());
    return response_dict(std::get<LLMResponse>(result));
}

static const Signature kChatSig{"LLMBackend.chat", {"messages"}};
static const Signature kOllamaChatSig{"OllamaBackend.chat", {"messages"}};

// Both back-end classes register this same function. It works for either one because both box a
// PyChatBackend.
Ref chat_method(PyObject* self, const Args& a) { return chat_impl(self, a); }

Ref llm_backend_repr(PyObject*) { return str("LLMBackend(OpenAICompatBackend)"); }
Ref ollama_backend_repr(PyObject*) { return str("OllamaBackend"); }

// ---- make_backend / make_ollama_backend ----

LLMConfig config_arg(const Args& a) {
    // The dict passes through pythonize, so non-str keys and NaN or infinity are rejected there.
    // Its top-level entries are then moved into a std::map for LLMConfig::from_dict. A ConfigError
    // surfaces as ValueError.
    Dict cfg = arg<Dict>(a, 0);
    nlohmann::ordered_json value = pythonize(cfg.obj);
    std::map<std::string, nlohmann::ordered_json> entries;
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace(it.key(), std::move(it.value()));
    auto parsed = LLMConfig::from_dict(std::move(entries));
    if (auto* err = std::get_if<ConfigError>(&parsed)) raise_value_error(err->display());
    return std::get<LLMConfig>(std::move(parsed));
}

// Unwraps the result of a create call. The string alternative is an error message and is raised as
// RuntimeError; otherwise the concrete back end is returned as an LLMBackend.
template <class Backend>
std::unique_ptr<LLMBackend> built(std::variant<std::unique_ptr<Backend>, std::string> made) {
    if (auto* err = std::get_if<std::string>(&made)) raise_runtime_error(*err);
    return std::get<std::unique_ptr<Backend>>(std::move(made));
}

// Every wrapped back end gets a new runtime of its own, so no two Python back-end objects share
// one.
Ref wrap(const ClassCell& cell, std::unique_ptr<LLMBackend> backend) {
    auto runtime = std::make_unique<kelvo_net::Runtime>();
    return new_box<PyChatBackend>(cell, PyChatBackend{std::move(runtime), std::move(backend)});
}

static const Signature kMakeSig{"make_backend", {"config"}};
static const Signature kMakeOllamaSig{"make_ollama_backend", {"config"}};

// Only backend entry 0 is converted. A const char* result from the conversion is an error text and
// is raised as ValueError.
Ref make_backend(PyObject*, const Args& a) {
    LLMConfig config = config_arg(a);
    auto oc = OpenAICompatConfig::from_llm_config(config, 0);
    if (auto* err = std::get_if<const char*>(&oc)) raise_value_error(*err);
    auto backend = built(backends::OpenAICompatBackend::create(std::get<OpenAICompatConfig>(std::move(oc))));
    return wrap(llm_backend_cell(), std::move(backend));
}

// Only the first entry of backends and the retry settings are read.
Ref make_ollama_backend(PyObject*, const Args& a) {
    LLMConfig config = config_arg(a);
    const BackendConfig& first = config.backends.front();
    backends::OllamaConfig oc;
    oc.base_url = first.base_url;
    oc.model = first.model;
    // The uint64 settings are clamped to INT64_MAX before the cast to the signed rep. For example,
    // 2^64 - 1 becomes INT64_MAX and does not wrap to -1.
    oc.timeout = std::chrono::seconds((std::chrono::seconds::rep)std::min<uint64_t>(first.timeout_secs, INT64_MAX));
    oc.initial_backoff = std::chrono::milliseconds(
        (std::chrono::milliseconds::rep)std::min<uint64_t>(config.retry.initial_backoff_ms, INT64_MAX));
    oc.max_backoff = std::chrono::milliseconds(
        (std::chrono::milliseconds::rep)std::min<uint64_t>(config.retry.max_backoff_ms, INT64_MAX));
    oc.max_retries = config.retry.max_retries;
    oc.max_tokens = first.max_tokens;
    oc.temperature = first.temperature;
    auto backend = built(backends::OllamaBackend::create(std::move(oc)));
    return wrap(ollama_backend_cell(), std::move(backend));
}

// The opening "make_backend(config)\n--\n\n" follows CPython's docstring form for a text
// signature, which lets inspect report the parameters.
constexpr const char* kMakeBackendDoc =
    "make_backend(config)\n--\n\n"
    "Python 端 `LLMBackend` 的构造函数\n"
    "\n"
    "`config` 是 dict,字段:\n"
    "  - `backends`: list[dict],每个 dict 包含 base_url/api_key/model/max_tokens/temperature/timeout_secs\n"
    "  - `retry`: dict{max_retries, initial_backoff_ms, max_backoff_ms}(可选)\n"
    "  - `explain`: dict{record_decisions, store_path}(可选)\n"
    "\n"
    "返回 `LLMBackend` 实例。";

}  // namespace

// The PyMethodDef objects are static because the module functions keep pointers to them for the
// life of the module.
void register_chat_functions(PyObject* m) {
    static PyMethodDef make_def = method<kMakeSig, &make_backend>("make_backend", kMakeBackendDoc);
    static PyMethodDef make_ollama_def =
        method<kMakeOllamaSig, &make_ollama_backend>("make_ollama_backend", "make_ollama_backend(config)\n--\n\n");
    add_function(m, &make_def, FunctionSelf::module);
    add_function(m, &make_ollama_def, FunctionSelf::module);
}

// Each method table ends with a zeroed sentinel entry. Only LLMMessage's spec sets tp_new; the two
// back-end specs set none and are boxed with the cells that make_backend and make_ollama_backend
// pass to wrap.
void register_chat_classes(PyObject* m) {
    static PyMethodDef llm_methods[] = {
        method<kChatSig, &chat_method>(
            "chat",
            "同步对话:把 Python 的 `LLMMessage` 或 dict 列表转换为消息,发送给模型,并以 Python dict 返回回复。\n"
            "每条消息可以是 `LLMMessage`,也可以是包含 role 与 content 的 dict,可选键 tool_call_id 与 "
            "tool_calls(JSON 字符串)。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec llm_spec{
        .name = "kelvo_zudar._native.llm.LLMBackend",
        .doc = "聊天后端的 Python 包装:持有一个 `OpenAICompatBackend` 与一个异步运行时,"
               "通过在该运行时上阻塞把异步调用桥接为同步,让 Python 可以同步调用 `chat()`。",
        .methods = llm_methods,
        .repr = &unary<&llm_backend_repr>,
    };
    static PyMethodDef ollama_methods[] = {
        method<kOllamaChatSig, &chat_method>("chat", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec ollama_spec{
        .name = "kelvo_zudar._native.llm.OllamaBackend",
        .doc = nullptr,
        .methods = ollama_methods,
        .repr = &unary<&ollama_backend_repr>,
    };
    static ClassSpec message_spec{
        .name = "kelvo_zudar._native.llm.LLMMessage",
        .doc = "Python 端的消息记录,简化为 role、content、tool_call_id 与 tool_calls(JSON 字符串),"
               "可在 Python 中直接构造并传给 `chat`。",
        .tp_new = &constructor<kMessageSig, &message_new>,
        .repr = &unary<&message_repr>,
    };
    add_class(m, make_box_class<PyChatBackend>(llm_backend_cell(), llm_spec));
    add_class(m, make_box_class<PyChatBackend>(ollama_backend_cell(), ollama_spec));
    add_class(m, make_box_class<PyMessage>(message_cell(), message_spec));
}

}  // namespace kelvo_llm::python
