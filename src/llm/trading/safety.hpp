// Order safety: the static limits every order is checked against, the per-tool count of a UTC day's orders (or
// cancels), and the gate that can refuse every order at once. A refusal is a `TradingError` of kind RiskRejected.
#pragma once

#include "llm/trading/backend.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_llm::trading {

struct RiskLimits {
    std::optional<double> max_order_notional;
    std::optional<uint32_t> max_daily_orders;
    std::optional<uint32_t> max_daily_cancels;
    std::optional<double> max_position_abs;
    std::optional<std::vector<std::string>> allowed_symbols;  // present and empty: nothing may be traded

    // Whitelist, then notional (only with a price), then the absolute position after the order. A value passes
    // only when it is at most its limit: a NaN on either side refuses.
    std::optional<TradingError> check(const PlaceOrderArgs& req,
                                               const std::vector<PositionSnapshot>& positions) const;
};

// Whole days since the Unix epoch as decimal text (0 before the epoch).
std::string today_key();

class DailyCounter {
public:
    // Counts the call (also a refused one), then refuses when today's count exceeds `limit`.
    std::optional<TradingError> increment_and_check(uint32_t limit);
    uint32_t today_count() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, uint32_t> counts_;
};

class RiskGate {
public:
    virtual ~RiskGate() = default;
    // A reason refuses every order; nullopt is open.
    virtual std::optional<std::string> is_blocked() const = 0;
};

class AlwaysOpenGate final : public RiskGate {
public:
    std::optional<std::string> is_blocked() const override { return std::nullopt; }
};

}  // namespace kelvo_llm::trading
