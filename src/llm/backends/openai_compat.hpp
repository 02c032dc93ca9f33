// The back end for an OpenAI-compatible chat-completions service: sends the configured API key as a bearer token.
#pragma once

#include "llm/backends/chat.hpp"
#include "llm/config.hpp"

namespace kelvo_llm::backends {

class OpenAICompatBackend : public LLMBackend {
public:
    // Fails (with the reason) only when the HTTP client cannot be built.
    static std::variant<std::unique_ptr<OpenAICompatBackend>, std::string> create(OpenAICompatConfig config);

    kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages) override;
    kelvo_net::Task<LLMResult> complete_with_tools(const std::vector<Message>& messages,
                                                   const std::vector<ToolDefinition>& tools) override;
    size_t context_window_size() const override { return 128000; }

private:
    explicit OpenAICompatBackend(std::unique_ptr<ChatClient> c) : client_(std::move(c)) {}
    std::unique_ptr<ChatClient> client_;
};

}  // namespace kelvo_llm::backends
