/*
 * Simulates trading one symbol against an L1 matching engine. Orders fill against the engine's
 * book; each fill moves the cash balance and an averaged position per symbol. `advance_bar`
 * rebuilds the book around a new mid price. One shared mutex guards the engine, the portfolio and
 * the order counter: writers lock it exclusively, snapshots take it shared. The coroutine methods
 * complete at once with the synchronous results, and cancel and replace always fail.
 */
#include "llm/trading/backtest.hpp"

#include "core/text/float_text.hpp"

#include <cmath>
#include <mutex>

namespace kelvo_llm {

// Example: 2 held at 100, buy 1 at 130, average becomes (130·1 + 100·2)/3 = 110. Selling 1 of the
// 2 leaves the average at 100. Selling 3 leaves −1 at the fill price.
void book_fill(PositionEntry& entry, double delta, double price) {
    double old_qty = entry.quantity;
    double new_qty = old_qty + delta;
    // A fill adds when the position is flat or the fill has the position's sign. Otherwise it
    // reduces, closes or crosses the position.
    bool adding = old_qty == 0.0 || (old_qty > 0.0) == (delta > 0.0);
    if (adding) {
        // The long-only form: (fill notional + old average × old quantity) / new quantity, on absolute values.
        double abs_new = std::fabs(old_qty) + std::fabs(delta);
        // abs_new is zero only when both the old quantity and the delta are zero.
        entry.avg_price = abs_new == 0.0 ? 0.0 : (price * std::fabs(delta) + entry.avg_price * std::fabs(old_qty)) / abs_new;
    } else if (new_qty == 0.0) {
        entry.avg_price = 0.0;
    } else if ((new_qty > 0.0) != (old_qty > 0.0)) {
        entry.avg_price = price;  // crossed zero: the remainder was opened at this fill
    }
    entry.quantity = new_qty;
}

}  // namespace kelvo_llm

namespace kelvo_llm::trading {

using kelvo_core::text::display;

namespace {

// A non-finite or negative price becomes 0, and a non-finite quantity becomes 0.
double price_of(double v) { return std::isfinite(v) && v >= 0.0 ? v : 0.0; }
double quantity_of(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

// Splits at the first dash: "BTC-USDT" gives (BTC, USDT), "A-B-C" gives (A, B-C), and "BTC" alone
// gives (BTC, USDT).
std::pair<std::string, std::string> split_symbol(std::string_view symbol) {
    size_t dash = symbol.find('-');
    if (dash == std::string_view::npos) return {std::string(symbol), "USDT"};
    return {std::string(symbol.substr(0, dash)), std::string(symbol.substr(dash + 1))};
}

BacktestTradingBackend::BacktestTradingBackend(std::string symbol, double initial_cash) : symbol_(std::move(symbol)) {
    auto [base, quote] = split_symbol(symbol_);
    base_ = std::move(base);
    quote_ = std::move(quote);
    portfolio_.cash = initial_cash;
}

kelvo_core::Order BacktestTradingBackend::make_order(uint64_t id, kelvo_core::Side side, kelvo_core::OrderType type,
                                                     double quantity) const {
    return kelvo_core::Order::spot(id, kelvo_core::Symbol(base_), kelvo_core::Symbol(quote_), side, type,
                                   quantity_of(quantity), kelvo_core::TimeInForce::GTC);
}

// The validation lets a NaN quantity or NaN limit price through; `quantity_of` and `price_of`
// later turn them into 0.
Result<OrderAck> BacktestTradingBackend::place_now(const PlaceOrderArgs& req) {
    if (req.symbol != symbol_)
        return TradingError::invalid_args("symbol mismatch: backend bound to " + symbol_ + ", request " + req.symbol);
    if (!(req.quantity > 0.0) && !std::isnan(req.quantity))
        return TradingError::invalid_args("quantity must be positive, got " + display(req.quantity));
    if (req.order_type == OrderKind::Limit && (!req.price || (!(*req.price > 0.0) && !std::isnan(*req.price))))
        return TradingError::invalid_args("limit order price must be positive, got " +
                                          kelvo_core::text::debug_optional(req.price));

    std::unique_lock lock(mu_);
    // Ids are drawn under the exclusive lock from the counter that `advance_bar` also uses, so
    // every order in the engine gets a distinct id.
    uint64_t id = next_order_++;
    kelvo_core::OrderType type = req.order_type == OrderKind::Market
                                     ? kelvo_core::OrderType::market()
                                     : kelvo_core::OrderType::limit(kelvo_core::Price{price_of(*req.price)});
    kelvo_core::Side side = req.side == OrderSide::Buy ? kelvo_core::Side::Buy : kelvo_core::Side::Sell;
    kelvo_backtest::SubmitResult result = engine_.submit(make_order(id, side, type, req.quantity));
    if (!result.fills.empty()) {
        // The symbol here equals the bound symbol, and its entry is created on the first fill
        // only.
        PositionEntry& entry = portfolio_.positions[req.symbol];
        for (const auto& fill : result.fills) {
            double price = fill.price.value;
            double notional = price * fill.quantity;
            bool buy = fill.taker_side == kelvo_core::Side::Buy;
            // The taker side sets the cash flow: buying 0.5 at 100 costs 50, and selling it
            // returns 50.
            portfolio_.cash += buy ? -notional : notional;
            book_fill(entry, buy ? fill.quantity : -fill.quantity, price);
        }
    }
    const char* status = result.is_filled ? "Filled" : result.is_partially_filled ? "PartiallyFilled" : "Submitted";
    // The ack carries the requested quantity, not the filled quantity, under an id such as "bt-7".
    return OrderAck{"bt-" + std::to_string(id), req.symbol, req.side, req.quantity, status, now_ms(),
                           std::nullopt};
}

BalanceSnapshot BacktestTradingBackend::balance_now() const {
    std::shared_lock lock(mu_);
    // The cash is reported as one entry labelled USDT, whatever the quote currency.
    return BalanceSnapshot{{CurrencyBalance{"USDT", portfolio_.cash, 0.0}}, now_ms()};
}

std::vector<PositionSnapshot> BacktestTradingBackend::positions_now() const {
    std::shared_lock lock(mu_);
    int64_t as_of = now_ms();
    kelvo_backtest::BookDepth top = engine_.depth(1);
    double bid = top.bids.empty() ? 0.0 : top.bids.front().price.value;
    double ask = top.asks.empty() ? 0.0 : top.asks.front().price.value;
    // The mark is the mid when both sides exist (bid 99, ask 101 give 100), else the side present,
    // else 0.
    double mark = bid > 0.0 ? (ask > 0.0 ? (bid + ask) * 0.5 : bid) : (ask > 0.0 ? ask : 0.0);
    std::vector<PositionSnapshot> out;
    out.reserve(portfolio_.positions.size());
    for (const auto& [symbol, e] : portfolio_.positions) {
        // Example: −2 held at 110 with a mark of 100 gives a pnl of +20. A missing mark or average
        // gives 0.
        double pnl = mark > 0.0 && e.avg_price > 0.0 ? e.quantity * (mark - e.avg_price) : 0.0;
        out.push_back(PositionSnapshot{symbol, e.quantity, e.avg_price, pnl, as_of});
    }
    return out;
}

std::optional<std::string> BacktestTradingBackend::advance_bar(double mid_price, double half_spread,
                                                               uint64_t depth_levels, double size_per_level) {
    // The negated comparisons also reject NaN.
    if (!(mid_price > 0.0)) return "mid_price must be positive, got " + display(mid_price);
    if (!(half_spread > 0.0)) return "half_spread must be positive, got " + display(half_spread);
    if (!(size_per_level > 0.0)) return "size_per_level must be positive, got " + display(size_per_level);
    uint64_t levels = depth_levels == 0 ? 10 : depth_levels;

    std::unique_lock lock(mu_);
    // Replacing the engine drops every resting order, including unfilled limit orders placed
    // through `place_now`.
    engine_ = kelvo_backtest::L1MatchingEngine();
    for (uint64_t k = 1; k <= levels; ++k) {
        // Example: mid 100, half spread 0.5, three levels give asks 100.5, 101, 101.5 and bids
        // 99.5, 99, 98.5. A bid level below zero is clamped to 0. Asks sit above the mid and bids
        // below it, so these orders never cross.
        double step = half_spread * (double)k;
        engine_.submit(make_order(next_order_++, kelvo_core::Side::Sell,
                                  kelvo_core::OrderType::limit(kelvo_core::Price{price_of(mid_price + step)}),
                                  size_per_level));
        engine_.submit(make_order(next_order_++, kelvo_core::Side::Buy,
                                  kelvo_core::OrderType::limit(kelvo_core::Price{price_of(mid_price - step)}),
                                  size_per_level));
    }
    return std::nullopt;
}

OrderBookSnapshot BacktestTradingBackend::book_snapshot(uint64_t levels) const {
    std::shared_lock lock(mu_);
    // A depth of 0 requests 10 levels, as in `advance_bar`.
    kelvo_backtest::BookDepth depth = engine_.depth(levels == 0 ? 10 : (size_t)levels);
    OrderBookSnapshot out{symbol_, {}, {}, 0};
    out.bids.reserve(depth.bids.size());
    out.asks.reserve(depth.asks.size());
    for (const auto& l : depth.bids) out.bids.emplace_back(l.price.value, l.quantity);
    for (const auto& l : depth.asks) out.asks.emplace_back(l.price.value, l.quantity);
    out.as_of_ms = now_ms();
    return out;
}

// The order is placed synchronously before the task is returned.
kelvo_net::Task<Result<OrderAck>> BacktestTradingBackend::place_order(const PlaceOrderArgs& req) {
    co_return place_now(req);
}

kelvo_net::Task<Result<BalanceSnapshot>> BacktestTradingBackend::get_balance() { co_return balance_now(); }

kelvo_net::Task<Result<std::vector<PositionSnapshot>>> BacktestTradingBackend::get_positions() {
    co_return positions_now();
}

kelvo_net::Task<Result<OrderAck>> BacktestTradingBackend::cancel_order(std::string_view) {
    co_return TradingError::backend("the backtest back end does not cancel orders");
}

kelvo_net::Task<Result<OrderAck>> BacktestTradingBackend::replace_order(std::string_view,
                                                                               const PlaceOrderArgs&) {
    co_return TradingError::backend("the backtest back end does not replace orders");
}

}  // namespace kelvo_llm::trading
