// The reasoning agent's context window: 1,000 add_message calls into a fresh window with a 2,000-token budget (a
// system prompt, a long query that gets summarised once, then tool-sized messages appended over the budget).
// legend: BM_ContextWindow1000Adds = one fresh window per iteration, 1,000 adds each (time is per 1,000 adds); items/s = add_message calls
#include "llm/context.hpp"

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

}  // namespace
