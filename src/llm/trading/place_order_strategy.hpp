// The execution strategies of the place-order tool, one per mode; they hold no state.
#pragma once

#include "llm/trading/place_order_tool.hpp"

#include <chrono>

namespace kelvo_llm::trading {

using Outcome = std::variant<OrderAck, ToolError>;
using Instant = std::chrono::steady_clock::time_point;

class OrderExecutionStrategy {
public:
    virtual ~OrderExecutionStrategy() = default;
    virtual kelvo_net::Task<Outcome> execute(PlaceOrderTool& tool, const PlaceOrderArgs& req,
                                             Instant start) const = 0;
};

class DryRunStrategy final : public OrderExecutionStrategy {
public:
    kelvo_net::Task<Outcome> execute(PlaceOrderTool& tool, const PlaceOrderArgs& req,
                                     Instant start) const override;
};

class TwoPhaseStrategy final : public OrderExecutionStrategy {
public:
    kelvo_net::Task<Outcome> execute(PlaceOrderTool& tool, const PlaceOrderArgs& req,
                                     Instant start) const override;
};

class DirectStrategy final : public OrderExecutionStrategy {
public:
    kelvo_net::Task<Outcome> execute(PlaceOrderTool& tool, const PlaceOrderArgs& req,
                                     Instant start) const override;
};

// The strategy of a mode (DryRun, TwoPhase, Direct).
const OrderExecutionStrategy& strategy_for(ExecutionMode mode);

// Nanoseconds since `start` on the monotonic clock (0 if the clock reads earlier).
uint64_t elapsed_ns(Instant start);

// A version-4 UUID text whose 122 random bits come from the operating system; nullopt if it cannot deliver.
std::optional<std::string> new_confirm_token();

}  // namespace kelvo_llm::trading
