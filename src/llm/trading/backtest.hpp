// The back end an agent is backtested on, bar by bar: one level-1 book of one trading pair, refilled with synthetic
// liquidity around each bar's price, and a simulated account of cash and signed positions. No fees, no funding, no
// cancellation. Every operation completes without suspending; the `*_now` forms are the bodies the interface runs.
#pragma once

#include "backtest/matching/l1.hpp"
#include "llm/trading/backend.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo_llm {

struct PositionEntry {
    double quantity = 0.0;  // negative for a short
    double avg_price = 0.0;
};

struct PortfolioState {
    std::unordered_map<std::string, PositionEntry> positions;  // entries are never removed
    double cash = 0.0;
};

struct OrderBookSnapshot {
    std::string symbol;
    std::vector<std::pair<double, double>> bids;  // (price, quantity), best first
    std::vector<std::pair<double, double>> asks;
    int64_t as_of_ms = 0;
};

// Books one fill of signed quantity `delta` at `price` into `entry`: adding (same sign, or from flat) averages by
// absolute quantity, reducing keeps the average, landing on 0 resets it to 0, crossing zero starts at the fill price.
void book_fill(PositionEntry& entry, double delta, double price);

}  // namespace kelvo_llm

namespace kelvo_llm::trading {

// "BTC-USDT" -> (BTC, USDT); "ETH-USD-SWAP" -> (ETH, USD-SWAP); no "-": (symbol, USDT).
std::pair<std::string, std::string> split_symbol(std::string_view symbol);

class BacktestTradingBackend final : public TradingBackend {
public:
    BacktestTradingBackend(std::string symbol, double initial_cash);

    std::string name() const override { return "backtest"; }
    kelvo_net::Task<Result<OrderAck>> place_order(const PlaceOrderArgs& req) override;
    kelvo_net::Task<Result<BalanceSnapshot>> get_balance() override;
    kelvo_net::Task<Result<std::vector<PositionSnapshot>>> get_positions() override;
    // There is no cancellation or replacement in a backtest: both refuse with a back-end error.
    kelvo_net::Task<Result<OrderAck>> cancel_order(std::string_view order_id) override;
    kelvo_net::Task<Result<OrderAck>> replace_order(std::string_view order_id,
                                                                    const PlaceOrderArgs& req) override;

    Result<OrderAck> place_now(const PlaceOrderArgs& req);
    BalanceSnapshot balance_now() const;
    std::vector<PositionSnapshot> positions_now() const;
    // The refusal message of an argument not above zero ("mid_price must be positive, got 0"); nothing changes then.
    std::optional<std::string> advance_bar(double mid_price, double half_spread, uint64_t depth_levels,
                                           double size_per_level);
    OrderBookSnapshot book_snapshot(uint64_t levels) const;

    const std::string& symbol() const { return symbol_; }

private:
    kelvo_core::Order make_order(uint64_t id, kelvo_core::Side side, kelvo_core::OrderType type, double quantity) const;

    std::string symbol_;
    std::string base_;
    std::string quote_;
    mutable std::shared_mutex mu_;
    kelvo_backtest::L1MatchingEngine engine_;
    PortfolioState portfolio_;
    uint64_t next_order_ = 1;  // every order handed to the engine takes one, seeded ones included
};

}  // namespace kelvo_llm::trading
