/*
 * Implements the order limits and the daily counter. check runs the whitelist, notional and
 * position tests in that order and returns the first refusal. DailyCounter keys its counts by the
 * day number from today_key and reads and updates them under its mutex.
 */
#include "llm/trading/safety.hpp"

#include "core/text/float_text.hpp"

#include <chrono>
#include <cmath>

namespace kelvo_llm::trading {


namespace {

// `limit < value` would let a NaN on either side through; only a value at most its limit passes.
bool within(double value, double limit) { return value <= limit; }

// Joins the debug-quoted items with a comma and space inside brackets for the whitelist refusal
// message.
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += kelvo_core::text::debug_quoted(items[i]);
    }
    return out + "]";
}

}  // namespace

std::optional<TradingError> RiskLimits::check(const PlaceOrderArgs& req,
                                              const std::vector<PositionSnapshot>& positions) const {
    // Matching is an exact, case-sensitive comparison against each listed symbol.
    if (allowed_symbols) {
        bool listed = false;
        for (const auto& s : *allowed_symbols) {
            if (s == req.symbol) {
                listed = true;
                break;
            }
        }
        if (!listed) {
            return TradingError::risk_rejected("symbol '" + req.symbol + "' 不在白名单 " + debug_list(*allowed_symbols) +
                                               " 中");
        }
    }
    // An order without a price, such as a market order, skips the notional test because there is
    // nothing to multiply.
    if (max_order_notional && req.price) {
        // The magnitude: a sell written as a negative quantity is as large an order as the buy.
        double notional = std::fabs(*req.price * req.quantity);
        if (!within(notional, *max_order_notional)) {
            return TradingError::risk_rejected("单笔金额 " + kelvo_core::text::fixed(notional, 2) + " 超过限额 " +
                                               kelvo_core::text::fixed(*max_order_notional, 2));
        }
    }
    if (max_position_abs) {
        // Every position of the symbol is summed, so several entries for one symbol count as one
        // net quantity.
        double current = -0.0;
        for (const auto& p : positions)
            if (p.symbol == req.symbol) current += p.quantity;
        // Example: current 3, limit 5. Sell 10 gives |3 − 10| = 7 and is refused; Buy 2 gives 5
        // and passes, since equality is allowed.
        double after = req.side == OrderSide::Buy ? std::fabs(current + req.quantity)
                                                         : std::fabs(current - req.quantity);
        if (!within(after, *max_position_abs)) {
            return TradingError::risk_rejected("下单后持仓 " + kelvo_core::text::fixed(after, 4) + " 超过限额 " +
                                               kelvo_core::text::fixed(*max_position_abs, 4));
        }
    }
    return std::nullopt;
}

std::string today_key() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Integer division starts a new key at each UTC midnight; for example, 172800 seconds is day
    // 2.
    return std::to_string(secs < 0 ? 0 : secs / 86400);
}

std::optional<TradingError> DailyCounter::increment_and_check(uint32_t limit) {
    std::string key = today_key();
    uint32_t count;
    {
        std::lock_guard lock(mu_);
        // operator[] creates today's entry at 0 on first use, so the first call of a day yields 1.
        uint32_t& c = counts_[std::move(key)];
        if (c != UINT32_MAX) ++c;  // saturates: a wrapped count would let orders through again
        count = c;
    }
    // Refused only once the count exceeds the limit. With limit 3, the third call passes and the
    // fourth is refused; limit 0 refuses every call.
    if (limit < count) {
        return TradingError::risk_rejected("单日订单数 " + std::to_string(count) + " 已超过限额 " + std::to_string(limit));
    }
    return std::nullopt;
}

uint32_t DailyCounter::today_count() const {
    std::string key = today_key();
    std::lock_guard lock(mu_);
    auto it = counts_.find(key);
    // find creates no entry, so a day without calls reads as 0.
    return it == counts_.end() ? 0 : it->second;
}

}  // namespace kelvo_llm::trading
