/*
 * Hands out the prepared responses in the given order, each at most once, under a mutex so
 * concurrent callers never share one; both completion coroutines ignore their arguments and just
 * take the next.
 */
#include "llm/backends/mock.hpp"

namespace kelvo_llm::backends {

MockBackend::MockBackend(std::vector<LLMResponse> responses)
    : responses_(std::make_move_iterator(responses.begin()), std::make_move_iterator(responses.end())) {}

LLMResult MockBackend::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the queue is empty, every further call gets mock_exhausted.
    if (responses_.empty()) return LLMError::mock_exhausted();
    LLMResponse r = std::move(responses_.front());
    responses_.pop_front();
    return r;
}

kelvo_net::Task<LLMResult> MockBackend::complete(const std::vector<Message>&) { co_return take(); }

kelvo_net::Task<LLMResult> MockBackend::complete_with_tools(const std::vector<Message>&,
                                                            const std::vector<ToolDefinition>&) {
    co_return take();
}

}  // namespace kelvo_llm::backends
