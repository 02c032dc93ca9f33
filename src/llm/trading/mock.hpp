// An in-memory back end that fills every order at once, at its price or at the reference price 50000. It starts from
// a fixed account (USDT 10000, BTC 0.1, one BTC-USDT position) and never talks to anything outside the process.
#pragma once

#include "llm/trading/backend.hpp"

#include <cstdint>
#include <mutex>
#include <set>

namespace kelvo_llm::trading {

inline constexpr double kReferencePrice = 50000.0;
inline constexpr const char* kDefaultQuote = "USDT";
inline constexpr double kPositionTolerance = 2.220446049250313e-16;  // 2^-52

class MockTradingBackend final : public TradingBackend {
public:
    MockTradingBackend();

    std::string name() const override { return "mock"; }
    kelvo_net::Task<Result<OrderAck>> place_order(const PlaceOrderArgs& req) override;
    kelvo_net::Task<Result<BalanceSnapshot>> get_balance() override;
    kelvo_net::Task<Result<std::vector<PositionSnapshot>>> get_positions() override;
    kelvo_net::Task<Result<OrderAck>> cancel_order(std::string_view order_id) override;
    kelvo_net::Task<Result<OrderAck>> replace_order(std::string_view order_id,
                                                                    const PlaceOrderArgs& req) override;

    // The synchronous bodies of the operations above (the mock never suspends).
    OrderAck place_now(const PlaceOrderArgs& req);
    BalanceSnapshot balance_now() const;
    std::vector<PositionSnapshot> positions_now() const;
    Result<OrderAck> cancel_now(std::string_view order_id);
    Result<OrderAck> replace_now(std::string_view order_id, const PlaceOrderArgs& req);

    size_t order_count() const;
    void adjust_currency(std::string_view currency, double delta);

private:
    mutable std::mutex cancelled_mu_;
    std::set<std::string, std::less<>> cancelled_;
    mutable std::mutex balance_mu_;
    BalanceSnapshot balance_;
    mutable std::mutex log_mu_;
    std::vector<OrderAck> log_;
    mutable std::mutex positions_mu_;
    std::vector<PositionSnapshot> positions_;
    std::mutex counter_mu_;
    uint64_t counter_ = 0;
};

}  // namespace kelvo_llm::trading
