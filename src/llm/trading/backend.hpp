// The interface between the trading tools and whatever executes their orders, and its one error type. Tools hold a
// back end through a shared handle and never know which implementation is behind it.
#pragma once

#include "llm/trading/types.hpp"
#include "net/task.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo_llm::trading {

// Displays: "参数解析失败: {}", "后端调用失败: {}", "风控拒绝: {}", "未找到待确认订单: {}" (the text inserted as it is).
class TradingError {
public:
    enum class Kind { InvalidArgs, Backend, RiskRejected, PendingNotFound };

    TradingError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    static TradingError invalid_args(std::string t) { return {Kind::InvalidArgs, std::move(t)}; }
    static TradingError backend(std::string t) { return {Kind::Backend, std::move(t)}; }
    static TradingError risk_rejected(std::string t) { return {Kind::RiskRejected, std::move(t)}; }
    static TradingError pending_not_found(std::string token) { return {Kind::PendingNotFound, std::move(token)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string display() const;

private:
    Kind kind_;
    std::string text_;
};

template <class T>
using Result = std::variant<T, TradingError>;

class TradingBackend {
public:
    virtual ~TradingBackend() = default;
    virtual std::string name() const = 0;
    virtual kelvo_net::Task<Result<OrderAck>> place_order(const PlaceOrderArgs& req) = 0;
    virtual kelvo_net::Task<Result<BalanceSnapshot>> get_balance() = 0;
    virtual kelvo_net::Task<Result<std::vector<PositionSnapshot>>> get_positions() = 0;
    // Balance and positions of this back end; the balance's failure comes first.
    virtual kelvo_net::Task<Result<PortfolioSnapshot>> get_portfolio();
    virtual kelvo_net::Task<Result<OrderAck>> cancel_order(std::string_view order_id) = 0;
    virtual kelvo_net::Task<Result<OrderAck>> replace_order(std::string_view order_id,
                                                                   const PlaceOrderArgs& req) = 0;
};

}  // namespace kelvo_llm::trading

namespace kelvo_llm {
using trading::TradingBackend;
using trading::TradingError;
}  // namespace kelvo_llm
