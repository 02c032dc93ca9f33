/*
 * Implements the thread-safe collector. Each counter and the latency sum keep a mutex-guarded map
 * from a label list to a number. The record_* methods build label lists in a fixed order and bump
 * them, and snapshot flattens everything into MetricSample rows. The daily-orders gauge is kept as
 * the bit pattern of a double in an atomic integer, so it needs no lock.
 */
#include "llm/trading/metrics.hpp"

#include <bit>
#include <functional>

namespace kelvo_llm::trading {

size_t LabelListHash::operator()(const LabelList& l) const noexcept {
    // Folds each key hash and then each value hash into one 64-bit value by xor then multiply. The
    // same pairs in a different order therefore hash differently, which matches the ordered vector
    // equality the maps use.
    size_t h = 1469598103934665603ull;
    std::hash<std::string> hs;
    for (const auto& [k, v] : l) {
        h = (h ^ hs(k)) * 1099511628211ull;
        h = (h ^ hs(v)) * 1099511628211ull;
    }
    return h;
}

const char* kind_text(MetricKind k) {
    switch (k) {
        case MetricKind::Counter: return "Counter";
        case MetricKind::Gauge: return "Gauge";
        case MetricKind::Histogram: return "Histogram";
    }
    // Reached only for a value outside the enumerators.
    return "Counter";
}

const char* rule_text(RiskRule r) {
    switch (r) {
        case RiskRule::AllowedSymbols: return "allowed_symbols";
        case RiskRule::MaxOrderNotional: return "max_order_notional";
        case RiskRule::MaxPositionAbs: return "max_position_abs";
        case RiskRule::MaxDailyOrders: return "max_daily_orders";
        case RiskRule::MaxDailyCancels: return "max_daily_cancels";
        case RiskRule::Unknown: return "unknown";
    }
    return "unknown";
}

RiskRule rule_of(std::string_view d) {
    // The whitelist text carries the caller's symbol, so it is tested first.
    if (d.find("白名单") != std::string_view::npos) return RiskRule::AllowedSymbols;
    if (d.find("单笔金额") != std::string_view::npos) return RiskRule::MaxOrderNotional;
    // "持仓" is tested after "单笔金额", so a text containing both is counted as a notional refusal.
    if (d.find("持仓") != std::string_view::npos) return RiskRule::MaxPositionAbs;
    if (d.find("单日订单") != std::string_view::npos) return RiskRule::MaxDailyOrders;
    if (d.find("单日撤单") != std::string_view::npos) return RiskRule::MaxDailyCancels;
    return RiskRule::Unknown;
}

// Labels are compared as an ordered list, so the same keys in a different order form a separate
// series. The labels helper keeps each record call's order fixed.
void LabeledCounter::inc(LabelList labels) {
    std::lock_guard lock(mu_);
    ++series_[std::move(labels)];
}

std::vector<std::pair<LabelList, uint64_t>> LabeledCounter::snapshot() const {
    std::lock_guard lock(mu_);
    return {series_.begin(), series_.end()};
}

void LatencyHistogram::observe(LabelList labels, double value) {
    std::lock_guard lock(mu_);
    // Only a running sum per label set is kept, with no observation count and no buckets.
    sums_[std::move(labels)] += value;
}

std::vector<std::pair<LabelList, double>> LatencyHistogram::snapshot() const {
    std::lock_guard lock(mu_);
    return {sums_.begin(), sums_.end()};
}

namespace {

// Copies each value into an owned string and keeps the given pair order.
LabelList labels(std::initializer_list<std::pair<const char*, std::string_view>> kv) {
    LabelList l;
    l.reserve(kv.size());
    for (const auto& [k, v] : kv) l.emplace_back(k, std::string(v));
    return l;
}

}  // namespace

void TradingMetrics::record_order(std::string_view symbol, std::string_view side, std::string_view status,
                                  std::string_view mode, uint64_t latency_ns) {
    orders_.inc(labels({{"symbol", symbol}, {"side", side}, {"status", status}, {"mode", mode}}));
    // Latency goes to its own series, labelled by tool "place" and mode only, not by the order
    // labels.
    latency_.observe(labels({{"tool", "place"}, {"mode", mode}}), (double)latency_ns);
}

void TradingMetrics::record_cancel(std::string_view status, std::string_view mode) {
    cancels_.inc(labels({{"status", status}, {"mode", mode}}));
}

void TradingMetrics::record_replace(std::string_view status, std::string_view mode) {
    replaces_.inc(labels({{"status", status}, {"mode", mode}}));
}

void TradingMetrics::record_gate_block(std::string_view mode) { gate_blocks_.inc(labels({{"mode", mode}})); }

void TradingMetrics::record_risk_block(RiskRule rule, std::string_view mode) {
    risk_blocks_.inc(labels({{"rule", rule_text(rule)}, {"mode", mode}}));
}

void TradingMetrics::set_daily_orders_count(double value) {
    // The double is stored as raw bits via bit_cast, and snapshot turns them back. Before any set,
    // the gauge reads as 0.0.
    daily_orders_bits_.store(std::bit_cast<uint64_t>(value), std::memory_order_relaxed);
}

std::vector<MetricSample> TradingMetrics::snapshot() const {
    std::vector<MetricSample> out;
    auto to_map = [](const LabelList& l) {
        std::map<std::string, std::string> m;
        for (const auto& [k, v] : l) m[k] = v;
        return m;
    };
    const std::pair<const char*, const LabeledCounter*> counters[] = {
        {"trading_orders_total", &orders_},     {"trading_risk_blocks_total", &risk_blocks_},
        {"trading_gate_blocks_total", &gate_blocks_}, {"trading_cancels_total", &cancels_},
        {"trading_replaces_total", &replaces_},
    };
    // Each counter adds one sample per label set it has seen, so a counter that was never
    // incremented adds none.
    for (const auto& [name, counter] : counters) {
        for (const auto& [l, n] : counter->snapshot()) out.push_back({name, MetricKind::Counter, (double)n, to_map(l)});
    }
    for (const auto& [l, sum] : latency_.snapshot())
        out.push_back({"trading_order_latency_ns", MetricKind::Histogram, sum, to_map(l)});
    // The gauge always appears exactly once, with no labels.
    out.push_back({"trading_daily_orders_count", MetricKind::Gauge,
                   std::bit_cast<double>(daily_orders_bits_.load(std::memory_order_relaxed)), {}});
    return out;
}

std::vector<MetricSample> TradingMetrics::snapshot_filtered(std::string_view name) const {
    // Builds the full snapshot and keeps only the rows whose name matches exactly. An unknown name
    // gives an empty list.
    std::vector<MetricSample> all = snapshot();
    std::vector<MetricSample> out;
    for (auto& s : all)
        if (s.name == name) out.push_back(std::move(s));
    return out;
}

}  // namespace kelvo_llm::trading
