// A back end that answers from a prepared list, first in first out, then fails with MockExhausted for ever.
#pragma once

#include "llm/backend.hpp"

#include <deque>
#include <mutex>

namespace kelvo_llm::backends {

class MockBackend : public LLMBackend {
public:
    explicit MockBackend(std::vector<LLMResponse> responses);

    kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages) override;
    kelvo_net::Task<LLMResult> complete_with_tools(const std::vector<Message>& messages,
                                                   const std::vector<ToolDefinition>& tools) override;
    size_t context_window_size() const override { return 8192; }

    // Takes the next prepared response (the lock is held only for the take).
    LLMResult take();

private:
    std::mutex mutex_;
    std::deque<LLMResponse> responses_;
};

}  // namespace kelvo_llm::backends
