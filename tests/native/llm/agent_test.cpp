// The reasoning agent's paths that Python cannot reach (the tool branch, permission refusals, unknown tools, the
// iteration limit after tool runs, the window's tool messages), the context window's summarising rule, the
// memory bound and the token meter's counters.
#include "core/log/log.hpp"
#include "llm/backends/mock.hpp"
#include "llm/context.hpp"
#include "llm/meter.hpp"
#include "llm/react_agent.hpp"
#include "net/asio.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvo_llm {
namespace {

using backends::MockBackend;
using context::ContextManager;
using context::ConversationMemory;
using react_agent::AgentResponse;
using react_agent::ReActAgent;
using react_agent::ReasonResult;

// A message with only a role and content; tool fields are left at their defaults.
Message msg(Role role, std::string content) {
    Message m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

// Repeats unit n times. unit may be multi-byte UTF-8, so chars(10, "价") is 30 bytes but 10
// characters.
std::string chars(size_t n, const char* unit = "x") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// ---- token estimate and context window ----

TEST(LlmContext, TokenEstimateCountsCharactersNotBytes) {
    // At a ratio of 2.5 every row equals ceil(characters / 2.5): 6 gives 2.4, which rounds up to
    // 3; 41 gives 17; ten 价 characters (30 bytes) give 4; nine emoji give 4; 17 é plus abc gives
    // 20 characters, so 8.
    struct Case {
        std::string text;
        uint64_t tokens;
    } cases[] = {{"", 0},          {"a", 1},         {"ab", 1},         {chars(5), 2},         {chars(6), 3},
                 {chars(30), 12},  {chars(38), 16},  {chars(41), 17},   {chars(10, "价"), 4},   {chars(9, "\U0001F600"), 4},
                 {chars(17, "é") + "abc", 8}};
    for (const Case& c : cases) EXPECT_EQ(context::estimate_tokens(c.text, 2.5), c.tokens) << c.text;
}

// One add to a context window: the window's budget, the messages added first, the added message,
// and the contents and token total expected afterwards.
struct WindowCase {
    const char* name;
    uint64_t budget;
    std::vector<Message> before;
    Message added;
    std::vector<std::string> contents_after;  // every message's content after the add
    uint64_t tokens_after;
};

TEST(LlmContext, SummarisingTable) {
    const std::string long_user = chars(20, "ab") + chars(20, "cd");  // 80 characters
    const std::string head30 = long_user.substr(0, 30);
    // Tokens are ceil(chars/2.5). In the shortening case, 10+60+10 characters give 4+24+4 = 32,
    // which exceeds 30. The 60-character user message becomes a 7-character marker, 30 characters
    // and an ellipsis: 38 characters, or 16 tokens, for a total of 24. A 30-character message
    // would become 38 characters, so it is kept as is (4+12+4 = 20). With fifty 价, the result is
    // 1+16+1 = 18.
    std::vector<WindowCase> cases = {
        {"one message: appended over the budget", 1, {msg(Role::User, chars(60))}, msg(Role::User, chars(10)),
         {chars(60), chars(10)}, 28},
        {"the candidate is shortened to 38 characters", 30,
         {msg(Role::System, chars(10)), msg(Role::User, chars(30, "u") + chars(30, "v"))}, msg(Role::User, chars(10)),
         {chars(10), "[历史摘要] " + chars(30, "u") + "…", chars(10)}, 24},
        {"exactly 30 characters would grow: unchanged", 10,
         {msg(Role::System, chars(10)), msg(Role::User, chars(30))}, msg(Role::User, chars(10)),
         {chars(10), chars(30), chars(10)}, 20},
        {"20 characters would grow: unchanged", 10, {msg(Role::System, chars(10)), msg(Role::User, chars(20))},
         msg(Role::User, chars(10)), {chars(10), chars(20), chars(10)}, 16},
        {"a first user message is never the candidate", 10, {msg(Role::User, chars(80)), msg(Role::User, chars(80))},
         msg(Role::User, chars(10)), {chars(80), chars(80), chars(10)}, 68},
        {"only system messages: nothing to shorten", 10,
         {msg(Role::System, chars(80)), msg(Role::System, chars(80))}, msg(Role::User, chars(10)),
         {chars(80), chars(80), chars(10)}, 68},
        {"empty content within the budget", 100, {msg(Role::System, chars(10)), msg(Role::User, chars(80))},
         msg(Role::User, ""), {chars(10), chars(80), ""}, 36},
        {"multi-byte text is cut at characters", 10, {msg(Role::System, "s"), msg(Role::User, chars(50, "价"))},
         msg(Role::User, "x"), {"s", "[历史摘要] " + chars(30, "价") + "…", "x"}, 18},
    };
    // Each case gets a fresh window with ratio 2.5, and the messages are added one by one.
    for (const WindowCase& c : cases) {
        ContextManager w(c.budget, 2.5);
        for (const Message& m : c.before) w.add_message(m);
        w.add_message(c.added);
        std::vector<std::string> got;
        for (const Message& m : w.messages()) got.push_back(m.content);
        EXPECT_EQ(got, c.contents_after) << c.name;
        EXPECT_EQ(w.current_tokens(), c.tokens_after) << c.name;
    }
}

// 4+24+4 = 32 exceeds 30, so message 1 is summarised (4+16+4 = 24). Adding 20 characters (8
// tokens) then gives 32 with no second summary and no message dropped.
TEST(LlmContext, ASummaryIsMadeOnceAndLaterMessagesGoOverTheBudget) {
    ContextManager w(30, 2.5);
    w.add_message(msg(Role::System, chars(10)));
    w.add_message(msg(Role::User, chars(60)));
    w.add_message(msg(Role::User, chars(10)));
    ASSERT_EQ(w.current_tokens(), 24u);
    w.add_message(msg(Role::User, chars(20)));
    EXPECT_EQ(w.current_tokens(), 32u);
    EXPECT_EQ(w.messages()[1].content, "[历史摘要] " + chars(30) + "…");
    EXPECT_EQ(w.messages().size(), 4u);
}

// Budget 10 against 1 + 24 tokens. Once the tool reply is added, the assistant message at index 1
// is expected to be summarised as a user message with both tool fields cleared, while the tool
// reply keeps its role.
TEST(LlmContext, ASummarisedAssistantMessageBecomesAUserMessageWithoutToolCalls) {
    ContextManager w(10, 2.5);
    w.add_message(msg(Role::System, "s"));
    Message asked = msg(Role::Assistant, chars(60));
    asked.tool_calls = std::vector<ToolCall>{{"c1", "price", "{}"}};
    asked.tool_call_id = "old";
    w.add_message(asked);
    w.add_message(msg(Role::Tool, "42"));
    const Message& m = w.messages()[1];
    EXPECT_EQ(m.role, Role::User);
    EXPECT_FALSE(m.tool_calls.has_value());
    EXPECT_FALSE(m.tool_call_id.has_value());
    EXPECT_EQ(w.messages()[2].role, Role::Tool);
}

// 1001 adds into a bound of 1000 drop only the oldest, "0". A bound of 0 keeps nothing.
TEST(LlmContext, MemoryKeepsTheNewestMessagesUpToItsBound) {
    ConversationMemory memory(1000);
    for (int i = 0; i < 1001; ++i) memory.add(msg(Role::User, std::to_string(i)));
    ASSERT_EQ(memory.messages().size(), 1000u);
    EXPECT_EQ(memory.messages().front().content, "1");
    EXPECT_EQ(memory.messages().back().content, "1000");
    ConversationMemory none(0);
    none.add(msg(Role::User, "x"));
    EXPECT_TRUE(none.messages().empty());
}

// ---- the agent ----

// A mock back end that also keeps every conversation and tool list it was sent.
class Recording : public LLMBackend {
public:
    // Replies are handed out by the wrapped mock in the order given.
    explicit Recording(std::vector<LLMResponse> replies) : mock_(std::move(replies)) {}
    // Counts calls made without tools; a conversation sent this way is not recorded in sent.
    kelvo_net::Task<LLMResult> complete(const std::vector<Message>& messages) override {
        ++plain_calls;
        co_return mock_.take();
    }
    // Copies each conversation and tool list, one entry per call, in call order.
    kelvo_net::Task<LLMResult> complete_with_tools(const std::vector<Message>& messages,
                                                   const std::vector<ToolDefinition>& tools) override {
        sent.push_back(messages);
        offered.push_back(tools);
        co_return mock_.take();
    }
    size_t context_window_size() const override { return 8192; }

    std::vector<std::vector<Message>> sent;
    std::vector<std::vector<ToolDefinition>> offered;
    int plain_calls = 0;

private:
    MockBackend mock_;
};

// A tool that logs "name:arguments" into a vector shared with AgentRun. The argument "fail" yields
// an execution error with message "x"; any other argument returns "seen " plus the argument.
class Echo : public Tool {
public:
    Echo(std::string name, std::vector<std::string>* runs) : name_(std::move(name)), runs_(runs) {}
    std::string name() const override { return name_; }
    std::string description() const override { return "echoes " + name_; }
    nlohmann::ordered_json parameters_schema() const override { return {{"type", "object"}}; }
    kelvo_net::Task<ToolResult> execute(std::string_view arguments) override {
        runs_->push_back(name_ + ":" + std::string(arguments));
        if (arguments == "fail") co_return ToolError::execution_failed("x");
        co_return "seen " + std::string(arguments);
    }

private:
    std::string name_;
    // Not owned; the vector must outlive the tool.
    std::vector<std::string>* runs_;
};

// TokenUsage is ordered prompt, completion, total, as the sums checked in the first agent test
// show.
LLMResponse answer(std::string content, TokenUsage usage = {1, 1, 2}) {
    return LLMResponse{std::move(content), std::nullopt, usage, FinishReason::Stop};
}
// A tool-call reply, with optional accompanying content as the step's thought.
LLMResponse calls(std::vector<ToolCall> tool_calls, std::optional<std::string> content = std::nullopt,
                  TokenUsage usage = {1, 1, 2}) {
    return LLMResponse{std::move(content), std::move(tool_calls), usage, FinishReason::ToolCalls};
}

// backend points into the unique_ptr handed to the agent, so it stays valid only while agent
// lives. Every Echo holds &runs, so an AgentRun is used in place and not copied.
struct AgentRun {
    Recording* backend;
    std::unique_ptr<ReActAgent> agent;
    std::vector<std::string> runs;

    explicit AgentRun(std::vector<LLMResponse> replies, agent::AgentConfig config = {},
                 std::vector<std::string> tools = {"a", "b"}) {
        auto b = std::make_unique<Recording>(std::move(replies));
        backend = b.get();
        agent = std::make_unique<ReActAgent>(std::move(config), std::move(b));
        for (const auto& t : tools) agent->add_tool(std::make_unique<Echo>(t, &runs));
    }
    // Each call builds its own runtime and blocks until the agent's reasoning finishes.
    ReasonResult reason(std::string query = "q") {
        kelvo_net::Runtime rt;
        return kelvo_net::block_on(rt, agent->reason(std::move(query)));
    }
};

// The error's display text, or "(answered)" when the result holds a response.
std::string error_of(const ReasonResult& r) {
    auto* e = std::get_if<agent::AgentError>(&r);
    return e ? e->display() : "(answered)";
}

// Usage is summed over both completions: 3+10 = 13, 4+20 = 24, 7+30 = 37. The third reply,
// "never", must stay unused.
TEST(LlmAgent, RunsTheRequestedToolAndFeedsItsResultBack) {
    AgentRun run({calls({{"c1", "a", "{\"x\":1}"}}, "think", {3, 4, 7}), answer("done", {10, 20, 30}),
             answer("never")});
    ReasonResult r = run.reason();
    ASSERT_EQ(r.index(), 0u) << error_of(r);
    const AgentResponse& out = std::get<AgentResponse>(r);
    EXPECT_EQ(out.answer, "done");
    EXPECT_EQ(out.iterations, 2u);
    EXPECT_EQ((std::vector<uint64_t>{out.token_usage.prompt_tokens, out.token_usage.completion_tokens,
                                     out.token_usage.total_tokens}),
              (std::vector<uint64_t>{13, 24, 37}));
    ASSERT_EQ(out.reasoning_trace.size(), 2u);
    const auto& step = out.reasoning_trace[0];
    EXPECT_EQ(step.thought, "think");
    ASSERT_TRUE(step.action && step.observation);
    EXPECT_EQ(step.action->id, "c1");
    EXPECT_EQ(step.action->arguments, "{\"x\":1}");
    EXPECT_EQ(*step.observation, "seen {\"x\":1}");
    EXPECT_FALSE(out.reasoning_trace[1].action || out.reasoning_trace[1].observation);
    EXPECT_EQ(run.runs, (std::vector<std::string>{"a:{\"x\":1}"}));
    EXPECT_EQ(run.backend->plain_calls, 0);
    // Tools are offered on both completions, and both registered tools appear each time.
    ASSERT_EQ(run.backend->offered.size(), 2u);
    ASSERT_EQ(run.backend->offered[0].size(), 2u);
    EXPECT_EQ(run.backend->offered[0][0].name, "a");
    EXPECT_EQ(run.backend->offered[0][0].description, "echoes a");
    EXPECT_EQ(run.backend->offered[0][0].parameters, (nlohmann::ordered_json{{"type", "object"}}));
    // memory: the query, the tool message, the answer
    const auto& memory = run.agent->memory().messages();
    ASSERT_EQ(memory.size(), 3u);
    EXPECT_EQ(memory[1].role, Role::Tool);
    EXPECT_EQ(memory[1].tool_call_id, std::optional<std::string>("c1"));
    EXPECT_EQ(memory[2].content, "done");
}

// Only c1 runs. The second conversation holds the system prompt, the query, an assistant turn with
// empty content carrying only c1, and c1's tool reply.
TEST(LlmAgent, ATwoCallReplyRunsTheFirstAndTheWindowAnswersEveryCallItKeeps) {
    AgentRun run({calls({{"c1", "a", "1"}, {"c2", "b", "2"}}), answer("done")});
    ReasonResult r = run.reason();
    ASSERT_EQ(r.index(), 0u) << error_of(r);
    EXPECT_EQ(run.runs, (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(std::get<AgentResponse>(r).reasoning_trace[0].action->id, "c1");
    const std::vector<Message>& second = run.backend->sent.at(1);
    ASSERT_EQ(second.size(), 4u);
    const Message& asked = second[2];
    EXPECT_EQ(asked.role, Role::Assistant);
    EXPECT_EQ(asked.content, "");
    ASSERT_TRUE(asked.tool_calls.has_value());
    ASSERT_EQ(asked.tool_calls->size(), 1u);
    EXPECT_EQ(asked.tool_calls->front().id, "c1");
    EXPECT_EQ(second[3].role, Role::Tool);
    EXPECT_EQ(second[3].content, "seen 1");
    EXPECT_EQ(second[3].tool_call_id, std::optional<std::string>("c1"));
    // every call id the window carries is answered by a tool message
    for (const Message& m : second)
        if (m.tool_calls)
            for (const ToolCall& c : *m.tool_calls) {
                bool answered = false;
                for (const Message& t : second) answered |= t.role == Role::Tool && t.tool_call_id == c.id;
                EXPECT_TRUE(answered) << c.id;
            }
}

// A tool-call reply with an empty list ends the run with its content as the answer, and no tool
// runs.
TEST(LlmAgent, AnEmptyToolCallListIsAnAnswer) {
    AgentRun run({calls({}, "done")});
    ReasonResult r = run.reason();
    ASSERT_EQ(r.index(), 0u);
    EXPECT_EQ(std::get<AgentResponse>(r).answer, "done");
    EXPECT_TRUE(run.runs.empty());
}

// One failing run: the replies, the config, the expected error text and the tool runs expected
// before the failure.
struct ErrorCase {
    const char* name;
    std::vector<LLMResponse> replies;
    agent::AgentConfig config;
    std::string error;
    std::vector<std::string> runs;
};

// Permission is checked before existence, so "x" under only_a is refused as not allowed. A tool
// error ends the run without a second completion. With two iterations, both tool runs happen
// before the limit error.
TEST(LlmAgent, ErrorTable) {
    agent::AgentConfig only_a;
    only_a.allowed_tools = {"a"};
    agent::AgentConfig two;
    two.max_iterations = 2;
    agent::AgentConfig zero;
    zero.max_iterations = 0;
    std::vector<ErrorCase> cases = {
        {"unknown tool", {calls({{"c", "x", "{}"}})}, {}, "工具执行失败: 工具 'x' 不存在", {}},
        {"a tool name is matched exactly", {calls({{"c", "A", "{}"}})}, {}, "工具执行失败: 工具 'A' 不存在", {}},
        {"not allowed, though registered", {calls({{"c", "b", "{}"}})}, only_a, "权限拒绝: b 不在允许的工具列表中", {}},
        {"not allowed and unknown", {calls({{"c", "x", "{}"}})}, only_a, "权限拒绝: x 不在允许的工具列表中", {}},
        {"tool error", {calls({{"c", "a", "fail"}})}, {}, "工具执行失败: 工具执行失败: x", {"a:fail"}},
        {"tool error is not fed back", {calls({{"c", "a", "fail"}}), answer("done")}, {},
         "工具执行失败: 工具执行失败: x", {"a:fail"}},
        {"limit after tool runs", {calls({{"c1", "a", "1"}}), calls({{"c2", "b", "2"}}), answer("late")}, two,
         "超过最大推理轮次 (2)", {"a:1", "b:2"}},
        {"zero iterations", {answer("never")}, zero, "超过最大推理轮次 (0)", {}},
        {"back end exhausted after a tool run", {calls({{"c", "a", "1"}})}, {}, "LLM 调用失败: mock backend responses exhausted",
         {"a:1"}},
    };
    // Each case gets a fresh agent with the default tools a and b.
    for (const ErrorCase& c : cases) {
        AgentRun run(c.replies, c.config);
        EXPECT_EQ(error_of(run.reason()), c.error) << c.name;
        EXPECT_EQ(run.runs, c.runs) << c.name;
    }
}

// With max_iterations 0 the query is still stored in memory, but no completion is requested.
TEST(LlmAgent, ZeroIterationsRecordTheQueryWithoutCallingTheBackEnd) {
    agent::AgentConfig zero;
    zero.max_iterations = 0;
    AgentRun run({answer("never")}, zero);
    run.reason("the query");
    EXPECT_TRUE(run.backend->sent.empty());
    ASSERT_EQ(run.agent->memory().messages().size(), 1u);
    EXPECT_EQ(run.agent->memory().messages()[0].content, "the query");
}

// No tools are registered, so the first run fails on 'a'. The second run's conversation holds only
// the default system prompt and the new query, nothing from the first run.
TEST(LlmAgent, EveryCallStartsFromThePromptAndTheQuery) {
    AgentRun run({calls({{"c", "a", "1"}}), answer("one"), answer("two")}, {}, {});
    EXPECT_EQ(error_of(run.reason("first")), "工具执行失败: 工具 'a' 不存在");
    ASSERT_EQ(run.reason("second").index(), 0u);
    const std::vector<Message>& last = run.backend->sent.back();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].content, "你是一个有用的助手。请直接回答用户的问题。");
    EXPECT_EQ(last[1].content, "second");
    EXPECT_TRUE(run.backend->offered.back().empty());
}

// Registering "a" again leaves one tool, and its prompt line appears exactly once (find equals
// rfind).
TEST(LlmAgent, ALaterToolOfTheSameNameReplacesTheFirst) {
    AgentRun run({answer("x")}, {}, {"a"});
    std::vector<std::string> second_runs;
    run.agent->add_tool(std::make_unique<Echo>("a", &second_runs));
    EXPECT_EQ(run.agent->tools().size(), 1u);
    EXPECT_EQ(run.agent->build_system_prompt().find("- a: echoes a"),
              run.agent->build_system_prompt().rfind("- a: echoes a"));
}

// The previous sink is restored before any assertion, so a failed check cannot leave capture in
// place. Two iterations out of three give two debug events.
TEST(LlmAgent, LogsEachIterationAtDebug) {
    std::vector<kelvo_core::log::Event> events;
    auto previous = kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) { events.push_back(e); });
    agent::AgentConfig three;
    three.max_iterations = 3;
    AgentRun run({calls({{"c", "a", "1"}}), answer("done")}, three);
    run.reason();
    kelvo_core::log::set_sink(previous);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "kelvo_llm::react_agent");
    EXPECT_EQ(events[0].level, kelvo_core::log::Level::Debug);
    EXPECT_EQ(events[0].message, "ReAct 轮次 1/3");
    EXPECT_EQ(events[1].message, "ReAct 轮次 2/3");
    EXPECT_TRUE(events[0].fields.empty());
}

// ---- the token meter ----

TEST(LlmMeter, CountsCallsThroughItsBackEndAndComparesTheBudgetStrictly) {
    // The first call uses exactly the budget (10 in, 5 out) and is not over. The second adds one
    // input token, making 11, which is over. The third fails because the mock is exhausted.
    meter::TokenMeter m("m", meter::TokenBudget{10, 5}, 0.8f,
                        std::make_unique<MockBackend>(std::vector<LLMResponse>{answer("a", {10, 5, 15}),
                                                                               answer("b", {1, 0, 1})}));
    kelvo_net::Runtime rt;
    kelvo_net::block_on(rt, m.complete({}));
    meter::MeterReport r = m.report();
    EXPECT_EQ(r.input_tokens, 10u);
    EXPECT_EQ(r.total_tokens, 15u);
    EXPECT_EQ(r.call_count, 1u);
    EXPECT_FALSE(r.over_budget);
    kelvo_net::block_on(rt, m.complete({}));
    EXPECT_TRUE(m.report().over_budget);
    LLMResult exhausted = kelvo_net::block_on(rt, m.complete({}));
    EXPECT_EQ(std::get<LLMError>(exhausted).kind(), LLMError::Kind::MockExhausted);
    EXPECT_EQ(m.report().call_count, 2u);  // a failed completion is not counted
    // record adds the cost directly, with no completion call.
    m.record({0, 0, 0}, 0.5);
    EXPECT_DOUBLE_EQ(m.report().estimated_cost_usd, 0.5);
    // reset zeroes the counters and cost and clears over_budget, while the model name stays.
    m.reset();
    r = m.report();
    EXPECT_EQ(r.input_tokens + r.output_tokens + r.call_count, 0u);
    EXPECT_EQ(r.estimated_cost_usd, 0.0);
    EXPECT_FALSE(r.over_budget);
    EXPECT_EQ(m.model(), "m");
}

TEST(LlmMeter, WithoutABudgetNothingIsOver) {
    // With no budget, even maximal counts are not over.
    meter::TokenMeter m("m", std::nullopt, 0.8f, std::make_unique<MockBackend>(std::vector<LLMResponse>{}));
    m.record({UINT64_MAX, UINT64_MAX, 0}, 0.0);
    meter::MeterReport r = m.report();
    EXPECT_FALSE(r.over_budget);
    // Adding the two maximal counts stays at UINT64_MAX instead of wrapping.
    EXPECT_EQ(r.total_tokens, UINT64_MAX);  // saturates
}

}  // namespace
}  // namespace kelvo_llm
