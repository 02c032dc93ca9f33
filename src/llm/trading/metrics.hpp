// The shared metrics collector of the trading tools: labelled counters of orders, risk and gate refusals, cancels and
// replaces, the summed placement latency per mode and the daily-orders gauge. Safe to share between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo_llm::trading {

using LabelList = std::vector<std::pair<std::string, std::string>>;

struct LabelListHash {
    size_t operator()(const LabelList& l) const noexcept;
};

enum class MetricKind { Counter, Gauge, Histogram };
const char* kind_text(MetricKind k);

struct MetricSample {
    std::string name;
    MetricKind kind;
    double value;
    std::map<std::string, std::string> labels;  // by key; a repeated key keeps its last value
};

class LabeledCounter {
public:
    void inc(LabelList labels);
    std::vector<std::pair<LabelList, uint64_t>> snapshot() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<LabelList, uint64_t, LabelListHash> series_;
};

class LatencyHistogram {
public:
    void observe(LabelList labels, double value);
    std::vector<std::pair<LabelList, double>> snapshot() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<LabelList, double, LabelListHash> sums_;
};

enum class RiskRule { AllowedSymbols, MaxOrderNotional, MaxPositionAbs, MaxDailyOrders, MaxDailyCancels, Unknown };
const char* rule_text(RiskRule r);
// The rule named by a refusal's display text (the first word found: 白名单, 单笔金额, 持仓, 单日订单, 单日撤单).
RiskRule rule_of(std::string_view display);

class TradingMetrics {
public:
    void record_order(std::string_view symbol, std::string_view side, std::string_view status, std::string_view mode,
                      uint64_t latency_ns);
    void record_cancel(std::string_view status, std::string_view mode);
    void record_replace(std::string_view status, std::string_view mode);
    void record_gate_block(std::string_view mode);
    void record_risk_block(RiskRule rule, std::string_view mode);
    void set_daily_orders_count(double value);

    std::vector<MetricSample> snapshot() const;
    std::vector<MetricSample> snapshot_filtered(std::string_view name) const;

private:
    LabeledCounter orders_, risk_blocks_, gate_blocks_, cancels_, replaces_;
    LatencyHistogram latency_;
    std::atomic<uint64_t> daily_orders_bits_{0};  // the bits of 0.0
};

}  // namespace kelvo_llm::trading

namespace kelvo_llm {
using trading::RiskRule;
using trading::TradingMetrics;
}  // namespace kelvo_llm
