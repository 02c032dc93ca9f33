#include "llm/python/agent_bridge.hpp"

#include "core/json/record_reader.hpp"
#include "llm/python/py_names.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/convert.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

namespace kelvo_llm::python {

using kelvo_bind::check;
using kelvo_bind::InterpreterLock;
using kelvo_bind::PyErrorSet;
using kelvo_bind::Ref;
using kelvo_bind::watched;

namespace {

// Awaits `fn()` (a call into Python) run as a plain handler of the runtime that drives the awaiting coroutine, after
// that coroutine has suspended. No Python runs inside a coroutine's body: the body's frame catches whatever ends it,
// and the forced unwind of a thread that the interpreter ends inside Python at exit must meet no such catch-all.
template <class T, class F>
auto in_a_handler(F& fn) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
        [&fn](auto handler) {
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, [&fn, handler = std::move(handler)]() mutable {
                T result = fn();
                handler(std::move(result));
            });
        },
        boost::asio::use_awaitable);
}

constexpr const char* kAttachFailed = "Failed to attach to Python interpreter";
// The answer while the running call holds an interruption (never seen: the interruption replaces the result).
constexpr const char* kInterrupted = "interrupted";

// The interpreter can be attached to only while it is running (not before start-up or during finalisation).
bool can_attach() { return Py_IsInitialized() != 0; }

PyObject* role_name(Role role) {
    const AgentNames& n = agent_names();
    switch (role) {
        case Role::System: return n.system;
        case Role::User: return n.user;
        case Role::Assistant: return n.assistant;
        case Role::Tool: return n.tool;
    }
    return n.user;
}

Ref text(std::string_view s) { return check(PyUnicode_FromStringAndSize(s.data(), (Py_ssize_t)s.size())); }

uint64_t u64_attr(PyObject* obj, PyObject* name) {
    Ref v = check(watched([&] { return PyObject_GetAttr(obj, name); }));
    return kelvo_bind::from_py<uint64_t>(v.get());
}

}  // namespace

// ---- PyLLMBackendAdapter ----

PyObject* PyLLMBackendAdapter::system_text(const std::string& content) {
    if (!prompt_text_ || content != prompt_) {
        prompt_text_ = text(content);
        prompt_ = content;
    }
    return prompt_text_.get();
}

// [{"role": ..., "content": ..., ["tool_call_id": ...]}, ...]; tool calls of assistant messages are not passed.
Ref PyLLMBackendAdapter::message_list(const std::vector<Message>& messages) {
    const AgentNames& n = agent_names();
    Ref list = check(PyList_New((Py_ssize_t)messages.size()));
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        Ref d = check(PyDict_New());
        kelvo_bind::check_status(PyDict_SetItem(d.get(), n.role, role_name(m.role)));
        if (m.role == Role::System)
            kelvo_bind::check_status(PyDict_SetItem(d.get(), n.content, system_text(m.content)));
        else
            kelvo_bind::check_status(PyDict_SetItem(d.get(), n.content, text(m.content).get()));
        if (m.tool_call_id)
            kelvo_bind::check_status(PyDict_SetItem(d.get(), n.tool_call_id, text(*m.tool_call_id).get()));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, d.release());
    }
    return list;
}

PyLLMBackendAdapter::PyLLMBackendAdapter(PyObject* backend) : backend_(Ref::borrow(backend)) {}

PyLLMBackendAdapter::~PyLLMBackendAdapter() {
    if (!backend_ || !can_attach()) {
        (void)backend_.release();
        (void)prompt_text_.release();  // the interpreter is gone: nothing left to release the reference to
        return;
    }
    InterpreterLock lock;
    Ref gone = std::move(backend_);
    Ref gone_text = std::move(prompt_text_);
}

LLMResult PyLLMBackendAdapter::chat(const std::vector<Message>& messages) {
    if (!can_attach()) return LLMError::backend(kAttachFailed);
    InterpreterLock lock;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!backend_) return LLMError::backend(kAttachFailed);
    if (kelvo_bind::interrupt_pending()) return LLMError::backend(kInterrupted);
    const AgentNames& n = agent_names();
    try {
        Ref list = message_list(messages);
        Ref reply = check(watched([&] { return PyObject_CallMethodOneArg(backend_.get(), n.chat, list.get()); }));
        Ref content = check(watched([&] { return PyObject_GetAttr(reply.get(), n.content); }));
        LLMResponse response;
        response.content = std::string(kelvo_bind::from_py<kelvo_bind::Str>(content.get()).text);
        response.usage.prompt_tokens = u64_attr(reply.get(), n.prompt_tokens);
        response.usage.completion_tokens = u64_attr(reply.get(), n.completion_tokens);
        response.usage.total_tokens = u64_attr(reply.get(), n.total_tokens);  // taken as given
        response.finish_reason = FinishReason::Stop;
        return response;
    } catch (const PyErrorSet&) {
        // An interruption is no failing back end: the running call holds it and raises it when the agent stops.
        if (kelvo_bind::InterruptScope::hold_current()) return LLMError::backend(kInterrupted);
        return LLMError::backend(kelvo_bind::take_error_text());
    }
}

kelvo_net::Task<LLMResult> PyLLMBackendAdapter::complete(const std::vector<Message>& messages) {
    auto call = [&] { return chat(messages); };
    LLMResult result = co_await in_a_handler<LLMResult>(call);
    co_return result;
}

kelvo_net::Task<LLMResult> PyLLMBackendAdapter::complete_with_tools(const std::vector<Message>& messages,
                                                                    const std::vector<ToolDefinition>&) {
    auto call = [&] { return chat(messages); };
    LLMResult result = co_await in_a_handler<LLMResult>(call);
    co_return result;
}

int PyLLMBackendAdapter::traverse_refs(visitproc visit, void* arg) const {
    Py_VISIT(backend_.get());
    return 0;
}

void PyLLMBackendAdapter::clear_refs() {
    Ref gone = std::move(backend_);
    Ref gone_text = std::move(prompt_text_);
}

// ---- PyToolWrapper ----

namespace {

std::string str_attr(PyObject* obj, PyObject* name) {
    Ref v = check(watched([&] { return PyObject_GetAttr(obj, name); }));
    return std::string(kelvo_bind::from_py<kelvo_bind::Str>(v.get()).text);
}

}  // namespace

PyToolWrapper::PyToolWrapper(std::string name, std::string description, nlohmann::ordered_json schema,
                             PyObject* tool)
    : name_(std::move(name)), description_(std::move(description)), schema_(std::move(schema)),
      tool_(Ref::borrow(tool)) {}

std::unique_ptr<PyToolWrapper> PyToolWrapper::from_object(PyObject* tool) {
    const AgentNames& n = agent_names();
    std::string name = str_attr(tool, n.name);
    std::string description = str_attr(tool, n.description);
    std::string schema_text = str_attr(tool, n.parameters_schema);
    // A schema nested deeper than any JSON reader here goes is as unreadable as a broken one: building, copying or
    // writing such a tree would recurse past the end of the stack.
    nlohmann::ordered_json schema;
    if (!kelvo_core::json::bracket_at_depth(schema_text, 129))
        schema = nlohmann::ordered_json::parse(schema_text, nullptr, false);
    if (schema.is_discarded()) schema = nullptr;
    return std::unique_ptr<PyToolWrapper>(
        new PyToolWrapper(std::move(name), std::move(description), std::move(schema), tool));
}

PyToolWrapper::~PyToolWrapper() {
    if (!tool_ || !can_attach()) {
        (void)tool_.release();
        return;
    }
    InterpreterLock lock;
    Ref gone = std::move(tool_);
}

ToolResult PyToolWrapper::run(std::string_view arguments) {
    if (!can_attach()) return ToolError::execution_failed(kAttachFailed);
    InterpreterLock lock;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!tool_) return ToolError::execution_failed(kAttachFailed);
    if (kelvo_bind::interrupt_pending()) return ToolError::execution_failed(kInterrupted);
    Ref result;
    try {
        Ref args = text(arguments);
        PyObject* execute = agent_names().execute;
        result = check(watched([&] { return PyObject_CallMethodOneArg(tool_.get(), execute, args.get()); }));
    } catch (const PyErrorSet&) {
        if (kelvo_bind::InterruptScope::hold_current()) return ToolError::execution_failed(kInterrupted);
        return ToolError::execution_failed("Python tool execution failed: " + kelvo_bind::take_error_text());
    }
    try {
        return std::string(kelvo_bind::from_py<kelvo_bind::Str>(result.get()).text);
    } catch (const PyErrorSet&) {
        if (kelvo_bind::InterruptScope::hold_current()) return ToolError::execution_failed(kInterrupted);
        return ToolError::execution_failed("Python tool result extraction failed: " + kelvo_bind::take_error_text());
    }
}

kelvo_net::Task<ToolResult> PyToolWrapper::execute(std::string_view arguments) {
    auto call = [&] { return run(arguments); };
    ToolResult result = co_await in_a_handler<ToolResult>(call);
    co_return result;
}

int PyToolWrapper::traverse_refs(visitproc visit, void* arg) const {
    Py_VISIT(tool_.get());
    return 0;
}

void PyToolWrapper::clear_refs() { Ref gone = std::move(tool_); }

}  // namespace kelvo_llm::python
