#include "llm/trading/backend.hpp"

namespace kelvo_llm::trading {

std::string TradingError::display() const {
    switch (kind_) {
        case Kind::InvalidArgs: return "参数解析失败: " + text_;
        case Kind::Backend: return "后端调用失败: " + text_;
        case Kind::RiskRejected: return "风控拒绝: " + text_;
        case Kind::PendingNotFound: return "未找到待确认订单: " + text_;
    }
    return text_;
}

// The two reads run one after the other, balance first: on this system's back ends they complete without
// suspending, so the first failure is the balance's whenever both would fail, as when they run side by side.
kelvo_net::Task<Result<PortfolioSnapshot>> TradingBackend::get_portfolio() {
    auto balance = co_await get_balance();
    if (auto* e = std::get_if<TradingError>(&balance)) co_return std::move(*e);
    auto positions = co_await get_positions();
    if (auto* e = std::get_if<TradingError>(&positions)) co_return std::move(*e);
    co_return PortfolioSnapshot{std::move(std::get<BalanceSnapshot>(balance)),
                                std::move(std::get<std::vector<PositionSnapshot>>(positions))};
}

}  // namespace kelvo_llm::trading
