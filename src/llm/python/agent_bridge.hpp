// Python objects behind the native interfaces of the reasoning agent: `PyLLMBackendAdapter` is a chat back end over
// any object with a method chat(list_of_dicts) whose result has the attributes content, prompt_tokens,
// completion_tokens and total_tokens; `PyToolWrapper` is a tool over any object with the attributes name,
// description, parameters_schema and a method execute(str) -> str.
// Both call Python on the thread that awaits them, taking the interpreter lock only where that thread lacks it (on
// the thread of a reasoning call it is held already). A Python failure never escapes: it becomes the back end's
// `LLMError::Backend` or the tool's `ToolError::ExecutionFailed` with the exception's "{Type}: {text}".
#pragma once

#include "llm/backend.hpp"
#include "llm/tools.hpp"
#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

#include <mutex>
#include <string>

namespace kelvo_llm::python {

class PyLLMBackendAdapter final : public LLMBackend, public kelvo_bind::PyRefHolder {
public:
    // Keeps a strong reference to `backend`. Needs the interpreter lock.
    explicit PyLLMBackendAdapter(PyObject* backend);
    ~PyLLMBackendAdapter() override;
    PyLLMBackendAdapter(const PyLLMBackendAdapter&) = delete;
    PyLLMBackendAdapter& operator=(const PyLLMBackendAdapter&) = delete;

    kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages) override;
    // The tool definitions are not passed to Python.
    kelvo_net::Task<LLMResult> complete_with_tools(const std::vector<Message>& messages,
                                                   const std::vector<ToolDefinition>& tools) override;
    size_t context_window_size() const override { return 8192; }

    // The whole completion, synchronously.
    LLMResult chat(const std::vector<Message>& messages);

    int traverse_refs(visitproc visit, void* arg) const override;
    void clear_refs() override;

private:
    // The Python text of a system message, made once per prompt text rather than once per call.
    PyObject* system_text(const std::string& content);
    kelvo_bind::Ref message_list(const std::vector<Message>& messages);

    std::mutex mutex_;
    kelvo_bind::Ref backend_;
    std::string prompt_;
    kelvo_bind::Ref prompt_text_;
};

class PyToolWrapper final : public Tool, public kelvo_bind::PyRefHolder {
public:
    // Reads name, description and parameters_schema (each a str) from `tool`; the schema text is parsed once
    // (null when it is not JSON). Throws PyErrorSet (AttributeError / TypeError) when an attribute is missing or
    // not a str. Needs the interpreter lock.
    static std::unique_ptr<PyToolWrapper> from_object(PyObject* tool);
    ~PyToolWrapper() override;
    PyToolWrapper(const PyToolWrapper&) = delete;
    PyToolWrapper& operator=(const PyToolWrapper&) = delete;

    std::string name() const override { return name_; }
    std::string description() const override { return description_; }
    nlohmann::ordered_json parameters_schema() const override { return schema_; }
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override;

    // The whole run, synchronously.
    ToolResult run(std::string_view arguments);

    int traverse_refs(visitproc visit, void* arg) const override;
    void clear_refs() override;

private:
    PyToolWrapper(std::string name, std::string description, nlohmann::ordered_json schema, PyObject* tool);

    std::string name_;
    std::string description_;
    nlohmann::ordered_json schema_;
    std::mutex mutex_;
    kelvo_bind::Ref tool_;
};

}  // namespace kelvo_llm::python
