/*
 * Implements the in-memory back end. Placing an order fills it at once, moves the free amounts of
 * the pair's quote and base currencies, and merges the fill into that symbol's position. Cancel
 * and replace only edit the logged acknowledgement. The order log, the cancelled set, the balance,
 * the positions and the id counter each have their own mutex. These are taken one at a time,
 * except that cancel holds the log lock while it checks the cancelled set.
 */
#include "llm/trading/mock.hpp"

#include <cmath>

namespace kelvo_llm::trading {


MockTradingBackend::MockTradingBackend() {
    balance_.currencies = {{"USDT", 10000.0, 0.0}, {"BTC", 0.1, 0.0}};
    balance_.as_of_ms = 1700000000000;
    positions_.push_back(PositionSnapshot{"BTC-USDT", 0.1, 50000.0, 100.0, 1700000000000});
}

OrderAck MockTradingBackend::place_now(const PlaceOrderArgs& req) {
    uint64_t n;
    {
        std::lock_guard lock(counter_mu_);
        // Ids run MOCK-1, MOCK-2 and so on in call order, and stay distinct under concurrent
        // calls.
        n = ++counter_;
    }
    OrderAck ack{"MOCK-" + std::to_string(n), req.symbol, req.side, req.quantity, "Filled", now_ms(), std::nullopt};
    {
        std::lock_guard lock(log_mu_);
        log_.push_back(ack);
    }
    std::string_view symbol = req.symbol;
    size_t dash = symbol.find('-');
    std::string_view base = dash == std::string_view::npos ? symbol : symbol.substr(0, dash);
    // A symbol with no dash is taken whole as the base, with USDT as the quote.
    std::string_view quote = dash == std::string_view::npos ? std::string_view(kDefaultQuote) : symbol.substr(dash + 1);
    double sign = req.side == OrderSide::Buy ? 1.0 : -1.0;
    double price = req.price ? *req.price : kReferencePrice;
    // Buying 0.1 BTC-USDT with no price takes 5000 from USDT and adds 0.1 to BTC. A sell does the
    // reverse.
    adjust_currency(quote, -(sign * (req.quantity * price)));
    adjust_currency(base, sign * req.quantity);

    double q = sign * req.quantity;
    std::lock_guard lock(positions_mu_);
    auto it = positions_.begin();
    for (; it != positions_.end(); ++it)
        if (it->symbol == req.symbol) break;
    if (it != positions_.end()) {
        double p = it->quantity;
        // A fill that brings the position within the tolerance of zero removes the entry instead
        // of leaving a zero position.
        if (std::fabs(q + p) < kPositionTolerance) {
            std::erase_if(positions_, [&](const PositionSnapshot& s) { return s.symbol == req.symbol; });
        } else {
            // Only an addition to a long position moves the entry price; a reduction, a short or a flip keeps it.
            if (q > 0 && p > 0) it->entry_price = (q * price + p * it->entry_price) / (q + p);
            // For example, a long of 0.1 at 50000 plus a buy of 0.1 at 60000 becomes 0.2 at 55000.
            it->quantity = q + p;
        }
    } else if (std::fabs(q) > kPositionTolerance) {
        positions_.push_back(PositionSnapshot{req.symbol, q, price, 0.0, now_ms()});
    }
    return ack;
}

void MockTradingBackend::adjust_currency(std::string_view currency, double delta) {
    std::lock_guard lock(balance_mu_);
    for (auto& c : balance_.currencies) {
        if (c.currency == currency) {
            c.free += delta;
            return;
        }
    }
    // An unseen currency is added with the delta as its free amount, which may be negative.
    balance_.currencies.push_back({std::string(currency), delta, 0.0});
}

BalanceSnapshot MockTradingBackend::balance_now() const {
    std::lock_guard lock(balance_mu_);
    return balance_;
}

std::vector<PositionSnapshot> MockTradingBackend::positions_now() const {
    std::lock_guard lock(positions_mu_);
    return positions_;
}

Result<OrderAck> MockTradingBackend::cancel_now(std::string_view order_id) {
    std::lock_guard lock(log_mu_);
    auto it = log_.begin();
    for (; it != log_.end(); ++it)
        if (it->order_id == order_id) break;
    // Only ids in the log are known. A second cancel of the same id is refused through the
    // cancelled set.
    if (it == log_.end()) return TradingError::backend("order " + std::string(order_id) + " not found");
    std::lock_guard lock2(cancelled_mu_);
    if (cancelled_.count(order_id)) return TradingError::backend("order " + std::string(order_id) + " already cancelled");
    it->status = "Cancelled";
    it->timestamp_ms = now_ms();
    cancelled_.emplace(order_id);
    return *it;
}

Result<OrderAck> MockTradingBackend::replace_now(std::string_view order_id, const PlaceOrderArgs& req) {
    std::lock_guard lock(log_mu_);
    auto it = log_.begin();
    for (; it != log_.end(); ++it)
        if (it->order_id == order_id) break;
    if (it == log_.end()) return TradingError::backend("order " + std::string(order_id) + " not found");
    // Only the quantity changes. Symbol and side must match the logged order.
    if (req.symbol != it->symbol)
        return TradingError::backend("replace symbol mismatch: expected " + it->symbol + ", got " + req.symbol);
    if (req.side != it->side) {
        return TradingError::backend(std::string("replace side mismatch: expected ") + side_text(it->side) +
                                     ", got " + side_text(req.side));
    }
    it->quantity = req.quantity;
    it->status = "Replaced";
    it->timestamp_ms = now_ms();
    return *it;
}

size_t MockTradingBackend::order_count() const {
    std::lock_guard lock(log_mu_);
    return log_.size();
}

// Each coroutine just returns the result of its synchronous body, so none of them suspends.
kelvo_net::Task<Result<OrderAck>> MockTradingBackend::place_order(const PlaceOrderArgs& req) {
    co_return place_now(req);
}
kelvo_net::Task<Result<BalanceSnapshot>> MockTradingBackend::get_balance() { co_return balance_now(); }
kelvo_net::Task<Result<std::vector<PositionSnapshot>>> MockTradingBackend::get_positions() { co_return positions_now(); }
kelvo_net::Task<Result<OrderAck>> MockTradingBackend::cancel_order(std::string_view order_id) {
    co_return cancel_now(order_id);
}
kelvo_net::Task<Result<OrderAck>> MockTradingBackend::replace_order(std::string_view order_id,
                                                                  const PlaceOrderArgs& req) {
    co_return replace_now(order_id, req);
}

}  // namespace kelvo_llm::trading
