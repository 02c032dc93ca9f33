// The language-model configuration read from a Python dict (already converted to JSON): back-end entries, retry
// settings and the explain section, with the record reader's error texts and key paths, the single-back-end
// fallback and validation. Pure functions; nothing here does input or output.
#pragma once

#include "net/secret.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_llm {

struct BackendConfig {
    std::string name = "primary";
    std::string base_url;
    kelvo_net::Secret api_key;
    std::string model;
    uint32_t max_tokens = 1024;
    float temperature = 0.7f;
    uint64_t timeout_secs = 60;
};

struct RetryConfig {
    uint32_t max_retries = 3;
    uint64_t initial_backoff_ms = 200;
    uint64_t max_backoff_ms = 5000;
};

struct ExplainConfig {
    bool record_decisions = false;
    std::optional<std::string> store_path;
};

class ConfigError {
public:
    enum class Kind { Parse, Validation };
    static ConfigError parse(std::string text) { return {Kind::Parse, std::move(text), {}}; }
    static ConfigError validation(std::string field, std::string message) {
        return {Kind::Validation, std::move(field), std::move(message)};
    }
    Kind kind() const { return kind_; }
    // "config parse error: {}" or "validation: {} {}".
    std::string display() const;

private:
    ConfigError(Kind k, std::string a, std::string b) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
    Kind kind_;
    std::string a_;
    std::string b_;
};

struct LLMConfig {
    std::vector<BackendConfig> backends;
    std::optional<BackendConfig> backend;
    RetryConfig retry;
    ExplainConfig explain;

    // Normalises the top-level keys, reads the records, applies the fallback and validates.
    static std::variant<LLMConfig, ConfigError> from_dict(std::map<std::string, nlohmann::ordered_json> entries);
    std::optional<ConfigError> validate() const;
};

// "maxRetries" -> "max_retries", "Backends" -> "backends", "baseURL" -> "base_u_r_l".
std::string normalise_key(std::string_view key);

struct OpenAICompatConfig {
    std::string base_url;
    kelvo_net::Secret api_key;
    std::string model;
    std::chrono::seconds timeout{60};
    std::chrono::milliseconds initial_backoff{200};
    std::chrono::milliseconds max_backoff{5000};
    uint32_t max_retries = 3;
    uint32_t max_tokens = 1024;
    float temperature = 0.7f;

    // Entry `index` of the configuration with its retry settings, or the text "backends[index] not found".
    static std::variant<OpenAICompatConfig, const char*> from_llm_config(const LLMConfig& config, size_t index);
};

}  // namespace kelvo_llm
