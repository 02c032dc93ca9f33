// The two chat-completions back ends over the shared exchange of chat.cpp.
#include "llm/backends/ollama.hpp"
#include "llm/backends/openai_compat.hpp"

namespace kelvo_llm::backends {

namespace {
// An empty tool list with static lifetime, so the reference that complete() hands to the client's
// task stays valid for the task's whole life. An empty list is still written as "tools":[] in the
// request body.
const std::vector<ToolDefinition> kNoTools;

// Builds the ChatClient from the settings and passes it to make. A build failure is returned as
// the error text, so a back end is never constructed without a client.
template <class Backend>
std::variant<std::unique_ptr<Backend>, std::string> wrap(ChatSettings s,
                                                         std::unique_ptr<Backend> (*make)(std::unique_ptr<ChatClient>)) {
    auto client = ChatClient::create(std::move(s));
    if (auto* err = std::get_if<std::string>(&client)) return *err;
    return make(std::get<std::unique_ptr<ChatClient>>(std::move(client)));
}
}  // namespace

std::variant<std::unique_ptr<OpenAICompatBackend>, std::string> OpenAICompatBackend::create(OpenAICompatConfig c) {
    ChatSettings s;
    s.base_url = std::move(c.base_url);
    s.api_key = std::move(c.api_key);
    s.model = std::move(c.model);
    s.timeout = c.timeout;
    // Aggregate initialisation: the order must stay retries, initial backoff, max backoff,
    // matching the member order of RetrySettings.
    s.retry = {c.max_retries, c.initial_backoff, c.max_backoff};
    s.max_tokens = c.max_tokens;
    s.temperature = c.temperature;
    // A capture-free lambda converts to the function pointer wrap expects, and it runs inside the
    // class, so it can reach the private constructor.
    return wrap<OpenAICompatBackend>(std::move(s), [](std::unique_ptr<ChatClient> cl) {
        return std::unique_ptr<OpenAICompatBackend>(new OpenAICompatBackend(std::move(cl)));
    });
}

kelvo_net::Task<LLMResult> OpenAICompatBackend::complete(const std::vector<Message>& messages) {
    return client_->complete(messages, kNoTools);
}
kelvo_net::Task<LLMResult> OpenAICompatBackend::complete_with_tools(const std::vector<Message>& messages,
                                                                    const std::vector<ToolDefinition>& tools) {
    return client_->complete(messages, tools);
}

// Unlike the OpenAI-compatible back end, no api_key is set, so attempt never adds an Authorization
// header for Ollama.
std::variant<std::unique_ptr<OllamaBackend>, std::string> OllamaBackend::create(OllamaConfig c) {
    ChatSettings s;
    s.base_url = std::move(c.base_url);
    s.model = std::move(c.model);
    s.timeout = c.timeout;
    s.retry = {c.max_retries, c.initial_backoff, c.max_backoff};
    s.max_tokens = c.max_tokens;
    s.temperature = c.temperature;
    return wrap<OllamaBackend>(std::move(s), [](std::unique_ptr<ChatClient> cl) {
        return std::unique_ptr<OllamaBackend>(new OllamaBackend(std::move(cl)));
    });
}

kelvo_net::Task<LLMResult> OllamaBackend::complete(const std::vector<Message>& messages) {
    return client_->complete(messages, kNoTools);
}
kelvo_net::Task<LLMResult> OllamaBackend::complete_with_tools(const std::vector<Message>& messages,
                                                              const std::vector<ToolDefinition>& tools) {
    return client_->complete(messages, tools);
}

}  // namespace kelvo_llm::backends
