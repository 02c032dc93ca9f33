// The back end for the OpenAI-compatible endpoint of an Ollama server: the same exchange, no credentials.
#pragma once

#include "llm/backends/chat.hpp"

namespace kelvo_llm::backends {

struct OllamaConfig {
    std::string base_url;
    std::string model;
    // Same defaults as OpenAICompatConfig: a 60 s timeout, backoff from 200 ms to 5000 ms, and
    // three retries.
    std::chrono::seconds timeout{60};
    std::chrono::milliseconds initial_backoff{200};
    std::chrono::milliseconds max_backoff{5000};
    uint32_t max_retries = 3;
    uint32_t max_tokens = 1024;
    float temperature = 0.7f;
};

class OllamaBackend : public LLMBackend {
public:
    // The constructor is private, so this factory is the only way to get an instance; the string
    // alternative carries the failure text.
    static std::variant<std::unique_ptr<OllamaBackend>, std::string> create(OllamaConfig config);

    kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages) override;
    kelvo_net::Task<LLMResult> complete_with_tools(const std::vector<Message>& messages,
                                                   const std::vector<ToolDefinition>& tools) override;
    // A fixed 8192, whatever model is configured.
    size_t context_window_size() const override { return 8192; }

private:
    explicit OllamaBackend(std::unique_ptr<ChatClient> c) : client_(std::move(c)) {}
    // Owned exclusively, which also makes the backend non-copyable.
    std::unique_ptr<ChatClient> client_;
};

}  // namespace kelvo_llm::backends
