// The reasoning agent's native costs: 1,000 add_message calls into a fresh context window with a 2,000-token budget
// (a system prompt, a long query that gets summarised once, then tool-sized messages appended over the budget); the
// per-call runtime of a Python `reason` (made and dropped); one reasoning call answered at once by a native back end,
// on a fresh runtime as `reason` does it, and on one kept runtime.
// legend: BM_ContextWindow1000Adds = one fresh window per iteration, 1,000 adds (time per 1,000 adds); BM_RuntimeMakeDrop = make and drop one runtime; BM_Reason* = one-iteration reasoning call; items/s = operations
#include "llm/context.hpp"
#include "llm/react_agent.hpp"
#include "net/asio.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using kelvo_llm::Message;
using kelvo_llm::Role;

std::vector<Message> messages() {
    std::vector<Message> out;
    out.push_back(Message{Role::System, std::string(200, 's'), std::nullopt, std::nullopt});
    out.push_back(Message{Role::User, "最新的 BTC 价格与订单簿深度如何？请先查询再回答，并说明依据。" + std::string(60, 'q'),
                          std::nullopt, std::nullopt});
    for (int i = 0; i < 998; ++i) {
        Role role = i % 2 ? Role::Tool : Role::Assistant;
        out.push_back(Message{role, "observation " + std::to_string(i) + ": {\"bid\": 64000.5, \"ask\": 64001.0}",
                              std::nullopt, std::nullopt});
    }
    return out;
}

void BM_ContextWindow1000Adds(benchmark::State& state) {
    const std::vector<Message> source = messages();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Message> batch = source;  // the window takes ownership; copies are made outside the timing
        state.ResumeTiming();
        kelvo_llm::context::ContextManager window(2000, 2.5);
        for (Message& m : batch) window.add_message(std::move(m));
        benchmark::DoNotOptimize(window.current_tokens());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ContextWindow1000Adds)->Unit(benchmark::kMicrosecond);

void BM_RuntimeMakeDrop(benchmark::State& state) {
    for (auto _ : state) {
        kelvo_net::Runtime runtime;
        benchmark::DoNotOptimize(&runtime);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuntimeMakeDrop);

// A back end that answers at once, as a Python back end does on the calling thread.
class Immediate : public kelvo_llm::LLMBackend {
public:
    kelvo_net::Task<kelvo_llm::LLMResult> complete(const std::vector<Message>&) override { co_return reply(); }
    kelvo_net::Task<kelvo_llm::LLMResult> complete_with_tools(const std::vector<Message>&,
                                                              const std::vector<kelvo_llm::ToolDefinition>&) override {
        co_return reply();
    }
    size_t context_window_size() const override { return 8192; }

private:
    static kelvo_llm::LLMResponse reply() {
        return {std::string("fine"), std::nullopt, {10, 2, 12}, kelvo_llm::FinishReason::Stop};
    }
};

void BM_ReasonFreshRuntime(benchmark::State& state) {
    kelvo_llm::react_agent::ReActAgent agent({}, std::make_unique<Immediate>());
    for (auto _ : state) {
        kelvo_net::Runtime runtime;
        auto result = kelvo_net::block_on(runtime, agent.reason("what is the price?"));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReasonFreshRuntime);

void BM_ReasonKeptRuntime(benchmark::State& state) {
    kelvo_llm::react_agent::ReActAgent agent({}, std::make_unique<Immediate>());
    kelvo_net::Runtime runtime;
    for (auto _ : state) {
        auto result = kelvo_net::block_on(runtime, agent.reason("what is the price?"));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReasonKeptRuntime);

// The spawn alone: a task that completes at once, on a kept runtime.
kelvo_net::Task<int> nothing() { co_return 1; }
void BM_SpawnAndDriveEmptyTask(benchmark::State& state) {
    kelvo_net::Runtime runtime;
    for (auto _ : state) benchmark::DoNotOptimize(kelvo_net::block_on(runtime, nothing()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnAndDriveEmptyTask);

}  // namespace
