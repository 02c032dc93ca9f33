// Decision report rendering: generate_decision_report (ranking, HTML and Markdown) over 1,000 explanations with 50
// features each, every explanation with one attribution of 5 + 5 contributions and one counterfactual.
#include "explain/report.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kelvo_explain;

namespace {

// Each explanation varies with i: confidence rises by 0.0004 per index (0.5 up to 0.8996 at i =
// 999), so no two tie in ranking, and the summary carries <, > and & for the HTML output to
// handle.
std::vector<types::Explanation> make_explanations(int n, int features) {
    std::vector<types::Explanation> out;
    out.reserve((size_t)n);
    for (int i = 0; i < n; ++i) {
        types::Explanation e;
        e.id = "exp-" + std::to_string(i);
        e.observation_id = "obs-" + std::to_string(i);
        e.summary = "decision <" + std::to_string(i) + "> & more";
        e.confidence = 0.5 + 0.0004 * i;
        e.action = {0.25, 100.0 + i, 95.0, 110.0, "limit"};
        for (int j = 0; j < features; ++j)
            e.feature_importance.emplace_back("feature_" + std::to_string(j), std::sin(0.1 * i + j));
        types::ActionAttribution a;
        a.dimension = "position";
        for (int j = 0; j < 5; ++j) {
            // Contribution values run 0.0 to 0.4 and 0.0 to -0.4, so the j = 0 pair contributes
            // zero.
            a.top_positive.push_back({"feature_" + std::to_string(j), 0.1 * j, 1.0 * j,
                                      types::ContributionDirection::Positive});
            a.top_negative.push_back({"feature_" + std::to_string(j + 5), -0.1 * j, 2.0 * j,
                                      types::ContributionDirection::Negative});
        }
        e.action_attributions.push_back(a);
        types::CounterfactualExplanation cf;
        cf.narrative = "rsi > 70 would flip it";
        e.counterfactuals.push_back(cf);
        out.push_back(std::move(e));
    }
    return out;
}

void BM_GenerateDecisionReport(benchmark::State& state) {
    const auto explanations = make_explanations(1000, 50);
    const auto t0 = kelvo_core::parse_rfc3339_datetime("2024-01-01T00:00:00Z").value;
    const auto t1 = kelvo_core::parse_rfc3339_datetime("2024-02-01T00:00:00Z").value;
    for (auto _ : state) {
        // The list is moved into the generator, so a fresh copy is needed each iteration and its
        // cost is inside the timing.
        auto copy = explanations;  // the generator takes its own list, as the Python binding hands it over
        auto r = report::ReportGenerator::generate_decision_report("bench", std::move(copy), t0, t1);
        benchmark::DoNotOptimize(r.html_content->size());
    }
    // Items are explanations rendered, 1,000 per report.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GenerateDecisionReport)->Unit(benchmark::kMillisecond);

}  // namespace
