// Language-model internals Python cannot reach: jitter bounds, backoff delays, the mock's order, the retry loop's
// attempt counts, the record reader's positional forms and the tool-call reading form.
#include "llm/backends/chat.hpp"
#include "llm/backends/mock.hpp"
#include "llm/backends/retry.hpp"
#include "llm/config.hpp"
#include "llm/json.hpp"
#include "net/asio.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo_llm {
namespace {

using backends::RetrySettings;
using std::chrono::milliseconds;

TEST(LlmRetry, JitterStaysInItsBand) {
    for (int i = 0; i < 200000; ++i) {
        double f = backends::jitter_factor();
        ASSERT_GE(f, 0.9);
        ASSERT_LT(f, 1.1);
    }
}

TEST(LlmRetry, DelayDoublesIsCappedAndOnlyShortenedByRetryAfter) {
    RetrySettings d;  // 3, 200 ms, 5000 ms
    LLMError busy = LLMError::backend("x");
    EXPECT_EQ(backends::delay_ms(d, 0, busy, 1.0), 200u);
    EXPECT_EQ(backends::delay_ms(d, 2, busy, 0.9), 720u);
    EXPECT_EQ(backends::delay_ms(d, 5, busy, 1.0), 5000u);
    RetrySettings slow{3, milliseconds(3000), milliseconds(5000)};
    EXPECT_EQ(backends::delay_ms(slow, 0, busy, 0.9), 2700u);
    EXPECT_EQ(backends::delay_ms(slow, 1, busy, 0.9), 5000u);
    EXPECT_EQ(backends::delay_ms(slow, 0, LLMError::rate_limited(1), 1.0), 1000u);
    EXPECT_EQ(backends::delay_ms(d, 1, LLMError::rate_limited(60), 1.0), 400u);
    EXPECT_EQ(backends::delay_ms(d, 1, LLMError::rate_limited(0), 1.0), 0u);
    EXPECT_EQ(backends::delay_ms(d, 1, LLMError::rate_limited(std::nullopt), 1.0), 400u);
    EXPECT_EQ(backends::delay_ms(d, 1, LLMError::rate_limited(UINT64_MAX), 1.0), 400u);
    RetrySettings huge{3, std::chrono::nanoseconds::max() / 2, milliseconds(5000)};
    EXPECT_EQ(backends::delay_ms(huge, 30, busy, 1.09), 5000u);
}

TEST(LlmRetry, OnlyTransientErrorsAreRepeated) {
    kelvo_net::Runtime rt;
    struct Case {
        LLMError error;
        uint32_t max_retries;
        int attempts;
    } cases[] = {
        {LLMError::backend("503"), 3, 4},  {LLMError::network("x"), 2, 3}, {LLMError::rate_limited(0), 1, 2},
        {LLMError::parse("x"), 3, 1},      {LLMError::auth("x"), 3, 1},    {LLMError::mock_exhausted(), 3, 1},
        {LLMError::context_overflow(2, 1), 3, 1}, {LLMError::backend("x"), 0, 1},
    };
    for (const Case& c : cases) {
        int attempts = 0;
        RetrySettings s{c.max_retries, milliseconds(0), milliseconds(0)};
        LLMResult r = kelvo_net::block_on(rt, backends::with_backoff(s, [&]() -> kelvo_net::Task<LLMResult> {
            ++attempts;
            co_return c.error;
        }));
        EXPECT_EQ(attempts, c.attempts) << c.error.display();
        EXPECT_EQ(std::get<LLMError>(r).display(), c.error.display());
    }
}

TEST(LlmErrors, DisplayTexts) {
    EXPECT_EQ(LLMError::rate_limited(std::nullopt).display(), "rate limited (retry_after=Nones)");
    EXPECT_EQ(LLMError::rate_limited(5).display(), "rate limited (retry_after=Some(5)s)");
    EXPECT_EQ(LLMError::context_overflow(9000, 8192).display(), "context window overflow: 9000 > 8192");
    EXPECT_EQ(LLMError::mock_exhausted().display(), "mock backend responses exhausted");
    EXPECT_EQ(LLMError::auth("k").display(), "auth error: k");
}

TEST(LlmMock, AnswersInOrderThenIsExhausted) {
    kelvo_net::Runtime rt;
    LLMResponse a, b;
    a.content = "A";
    b.content = "B";
    backends::MockBackend mock({a, b});
    std::vector<Message> none;
    auto first = kelvo_net::block_on(rt, mock.complete_with_tools(none, {}));
    auto second = kelvo_net::block_on(rt, mock.complete(none));
    auto third = kelvo_net::block_on(rt, mock.complete(none));
    EXPECT_EQ(*std::get<LLMResponse>(first).content, "A");
    EXPECT_EQ(*std::get<LLMResponse>(second).content, "B");
    EXPECT_EQ(std::get<LLMError>(third).kind(), LLMError::Kind::MockExhausted);
    backends::MockBackend empty({});
    EXPECT_EQ(empty.context_window_size(), 8192u);
    EXPECT_EQ(std::get<LLMError>(kelvo_net::block_on(rt, empty.complete(none))).kind(), LLMError::Kind::MockExhausted);
}

TEST(LlmTypes, ServiceTextsMatchExactly) {
    EXPECT_EQ(finish_reason_from_service("tool_calls"), FinishReason::ToolCalls);
    EXPECT_EQ(finish_reason_from_service("length"), FinishReason::Length);
    EXPECT_EQ(finish_reason_from_service("LENGTH"), FinishReason::Stop);
    EXPECT_EQ(role_from_text("Assistant"), Role::User);
}

std::variant<LLMConfig, ConfigError> read(const char* text) {
    std::map<std::string, nlohmann::ordered_json> entries;
    auto v = nlohmann::ordered_json::parse(text);
    for (auto it = v.begin(); it != v.end(); ++it) entries.emplace(it.key(), it.value());
    return LLMConfig::from_dict(std::move(entries));
}

TEST(LlmConfig, RecordsWrittenAsArraysTakeTheirFieldsInOrder) {
    auto r = read(R"({"backends": [["n", "http://h/v1", "k", "m", 7, 0.5, 9]], "retry": [5, 10], "explain": [true]})");
    ASSERT_TRUE(std::holds_alternative<LLMConfig>(r)) << std::get<ConfigError>(r).display();
    const LLMConfig& c = std::get<LLMConfig>(r);
    EXPECT_EQ(c.backends[0].name, "n");
    EXPECT_EQ(c.backends[0].model, "m");
    EXPECT_EQ(c.backends[0].max_tokens, 7u);
    EXPECT_EQ(c.backends[0].temperature, 0.5f);
    EXPECT_EQ(c.backends[0].timeout_secs, 9u);
    EXPECT_EQ(c.retry.max_retries, 5u);
    EXPECT_EQ(c.retry.initial_backoff_ms, 10u);
    EXPECT_EQ(c.retry.max_backoff_ms, 5000u);
    EXPECT_TRUE(c.explain.record_decisions);
    auto four = read(R"({"backends": [["n", "http://h", "k", "m"]]})");
    const LLMConfig& d = std::get<LLMConfig>(four);
    EXPECT_EQ(d.backends[0].max_tokens, 1024u);
    EXPECT_EQ((double)d.backends[0].temperature, 0.699999988079071);
    EXPECT_EQ(d.backends[0].timeout_secs, 60u);
}

TEST(LlmConfig, PositionalFormsReportTheMissingPosition) {
    struct Case {
        const char* text;
        const char* display;
    } cases[] = {
        {R"({"backends": [[]]})",
         "config parse error: invalid length 1, expected struct BackendConfig with 7 elements\nin `backends`\n"},
        {R"({"backends": [["n", "http://h"]]})",
         "config parse error: invalid length 2, expected struct BackendConfig with 7 elements\nin `backends`\n"},
        {R"({"backend": ["n", "http://h", "k", "m", 1, 1, 1, 1]})",
         "config parse error: invalid length 8, expected fewer elements in array\nin `backend`\n"},
        {R"({"backends": [["n", "http://h", "k", "m", -3]]})",
         "config parse error: invalid value: integer `-3`, expected u32\nin `backends`\n"},
    };
    for (const Case& c : cases) {
        auto r = read(c.text);
        ASSERT_TRUE(std::holds_alternative<ConfigError>(r)) << c.text;
        EXPECT_EQ(std::get<ConfigError>(r).display(), c.display);
    }
}

TEST(LlmConfig, OpenAiSettingsComeFromTheEntryAndRetry) {
    auto r = read(R"({"backend": {"name": "x", "base_url": "http://h", "api_key": "k", "model": "m",
                                  "timeout_secs": 3}, "retry": {"max_retries": 1, "max_backoff_ms": 9}})");
    const LLMConfig& c = std::get<LLMConfig>(r);
    auto oc = OpenAICompatConfig::from_llm_config(c, 0);
    const auto& o = std::get<OpenAICompatConfig>(oc);
    EXPECT_EQ(o.timeout.count(), 3);
    EXPECT_EQ(o.max_retries, 1u);
    EXPECT_EQ(o.initial_backoff.count(), 200);
    EXPECT_EQ(o.max_backoff.count(), 9);
    EXPECT_STREQ(std::get<const char*>(OpenAICompatConfig::from_llm_config(c, 1)), "backends[index] not found");
}

TEST(LlmJson, ToolCallReadingForm) {
    auto calls = json::read_tool_calls(R"([{"id":"a","function_name":"f","arguments":"{}","x":1},["b","g","[1]"]])");
    ASSERT_TRUE(calls);
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[1].id, "b");
    EXPECT_EQ((*calls)[1].function_name, "g");
    EXPECT_EQ((*calls)[1].arguments, "[1]");
    EXPECT_TRUE(json::read_tool_calls("[]")->empty());
    EXPECT_FALSE(json::read_tool_calls(R"([{"id":"a","arguments":"{}"}])"));
    EXPECT_FALSE(json::read_tool_calls(R"([["a","b","c","d"]])"));
    EXPECT_FALSE(json::read_tool_calls(R"([["a","b",1]])"));
    EXPECT_FALSE(json::read_tool_calls(R"([] [])"));
}

TEST(LlmJson, DepthLimitIsOneHundredTwentySevenLevels) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(json::parse_strict(ok));
    EXPECT_FALSE(json::parse_strict(deep));
    auto err = std::get<json::TextError>(json::parse(deep));
    EXPECT_EQ(err.display(), "recursion limit exceeded at line 1 column 128");
}

TEST(LlmJson, WriterSortsKeysAndWritesShortestFloats) {
    auto v = nlohmann::ordered_json::parse(R"({"b": {"z": 1, "a": [0.1, 1.0, 1e16, -0.0]}, "a": "\u0001\"é"})");
    std::string out;
    json::write(out, v);
    EXPECT_EQ(out, "{\"a\":\"\\u0001\\\"é\",\"b\":{\"a\":[0.1,1.0,1e16,-0.0],\"z\":1}}");
}

}  // namespace
}  // namespace kelvo_llm

namespace kelvo_llm {
namespace {

TEST(LlmChat, ToolsAreWrittenInTheProtocolFormWithSortedKeys) {
    backends::ChatSettings s;
    s.model = "m";
    s.temperature = std::nanf("");
    ToolDefinition t{"quote", "last price",
                     nlohmann::ordered_json::parse(R"({"type":"object","properties":{"sym":{"type":"string"}}})")};
    Message m;
    m.role = Role::Assistant;
    m.tool_calls = std::vector<ToolCall>{{"c1", "quote", "{\"sym\":\"BTC\"}"}};
    EXPECT_EQ(backends::request_body(s, {m}, {t}),
              "{\"max_tokens\":1024,\"messages\":[{\"content\":\"\",\"role\":\"assistant\",\"tool_calls\":[{\"function\":"
              "{\"arguments\":\"{\\\"sym\\\":\\\"BTC\\\"}\",\"name\":\"quote\"},\"id\":\"c1\",\"type\":\"function\"}]}],"
              "\"model\":\"m\",\"temperature\":null,\"tools\":[{\"function\":{\"description\":\"last price\",\"name\":"
              "\"quote\",\"parameters\":{\"properties\":{\"sym\":{\"type\":\"string\"}},\"type\":\"object\"}},"
              "\"type\":\"function\"}]}");
}

TEST(LlmChat, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xE2\x82", "a\xEF\xBF\xBD"},                                // truncated sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // encoded surrogate: one per byte
        {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},      // stray continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(backends::utf8_lossy(c.in), c.out);
}

TEST(LlmChat, RetryAfterValues) {
    EXPECT_EQ(backends::parse_retry_after("7"), 7u);
    EXPECT_EQ(backends::parse_retry_after("+7"), 7u);
    EXPECT_EQ(backends::parse_retry_after("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "-1", "1.5", "1 2", "18446744073709551616", "7\x01", "\xC3\xA9"})
        EXPECT_FALSE(backends::parse_retry_after(bad)) << bad;
}

}  // namespace
}  // namespace kelvo_llm
