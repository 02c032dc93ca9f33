/*
 * Estimates tokens as characters divided by chars_per_token, rounded up, and keeps
 * ContextManager's running total in step with its messages. When a new message would pass the
 * budget, the manager rewrites the first message after the leading system messages into a prefixed
 * summary of its first 30 characters. That message becomes User, so later passes pick it again and
 * stop once a summary no longer shrinks it. ConversationMemory is a plain bounded queue.
 */
#include "llm/context.hpp"

#include <cmath>
#include <cstring>

namespace kelvo_llm::context {

namespace {

constexpr size_t kSummaryChars = 30;

// Byte length of the first `n` characters of UTF-8 text (the whole text when it is shorter).
size_t prefix_bytes(std::string_view text, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == n) return i;
            ++chars;
        }
    }
    return text.size();
}

}  // namespace

size_t char_count(std::string_view text) {
    // Every byte except the continuation bytes (10xxxxxx) starts a character; eight bytes at a time.
    size_t continuation = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // A continuation byte has bit 7 set and bit 6 clear; this leaves 1 in the low bit of each
        // such byte, and multiplying by 0x0101… sums the eight flags into the top byte.
        uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;  // 1 in each continuation byte
        continuation += (size_t)((marks * 0x0101010101010101ull) >> 56);
    }
    for (; i < text.size(); ++i) continuation += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    return text.size() - continuation;
}

uint64_t estimate_tokens(std::string_view text, double chars_per_token) {
    return static_cast<uint64_t>(std::ceil(static_cast<double>(char_count(text)) / chars_per_token));
}

bool ContextManager::summarise_once() {
    size_t at = 0;
    while (at < messages_.size() && messages_[at].role == Role::System) ++at;
    // When at is 0, the first message is not a system message, so nothing is summarised.
    if (at == 0 || at == messages_.size()) return false;  // the first message, or no candidate at all
    Message& candidate = messages_[at];
    std::string_view content = candidate.content;
    std::string summary = "[历史摘要] ";
    summary.append(content.substr(0, prefix_bytes(content, kSummaryChars)));
    if (char_count(content) >= kSummaryChars) summary += "…";
    uint64_t old_tokens = estimate_tokens(content, chars_per_token_);
    uint64_t new_tokens = estimate_tokens(summary, chars_per_token_);
    if (new_tokens >= old_tokens) return false;
    candidate.content = std::move(summary);
    candidate.role = Role::User;
    candidate.tool_call_id.reset();
    candidate.tool_calls.reset();
    current_tokens_ = new_tokens + (current_tokens_ > old_tokens ? current_tokens_ - old_tokens : 0);
    return true;
}

void ContextManager::add_message(Message message) {
    uint64_t tokens = estimate_tokens(message.content, chars_per_token_);
    if (messages_.size() >= 2) {
        // The message is appended even when summarising cannot bring the total under the budget.
        while (current_tokens_ + tokens > token_budget_) {
            if (!summarise_once()) break;
        }
    }
    current_tokens_ += tokens;
    messages_.push_back(std::move(message));
}

void ConversationMemory::add(Message message) {
    messages_.push_back(std::move(message));
    while (messages_.size() > max_messages_) messages_.pop_front();
}

}  // namespace kelvo_llm::context
