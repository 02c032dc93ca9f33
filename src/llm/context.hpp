// The context window of one reasoning call and the agent's bounded conversation memory.
// The window keeps a running token estimate and, when a new message would pass the budget, shortens the first
// non-system message (never the window's first message) into a one-line summary; it never drops a message.
// The memory keeps at most `max_messages` messages, discarding the oldest.
#pragma once

#include "llm/types.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace kelvo_llm::context {

// Number of Unicode scalar values of UTF-8 text.
size_t char_count(std::string_view text);
// ceil(characters / chars_per_token).
uint64_t estimate_tokens(std::string_view text, double chars_per_token);

class ContextManager {
public:
    ContextManager(uint64_t token_budget, double chars_per_token)
        : token_budget_(token_budget), chars_per_token_(chars_per_token) {}

    // Appends `message`, summarising an earlier message first while the estimate would pass the budget.
    void add_message(Message message);

    void reserve(size_t n) { messages_.reserve(n); }
    const std::vector<Message>& messages() const { return messages_; }
    uint64_t current_tokens() const { return current_tokens_; }
    uint64_t token_budget() const { return token_budget_; }

private:
    // One summarising pass; false when it shortened nothing.
    bool summarise_once();

    std::vector<Message> messages_;
    uint64_t token_budget_;
    uint64_t current_tokens_ = 0;
    double chars_per_token_;
};

class ConversationMemory {
public:
    explicit ConversationMemory(uint64_t max_messages) : max_messages_(max_messages) {}

    void add(Message message);

    const std::deque<Message>& messages() const { return messages_; }
    uint64_t max_messages() const { return max_messages_; }

private:
    std::deque<Message> messages_;
    uint64_t max_messages_;
};

}  // namespace kelvo_llm::context
