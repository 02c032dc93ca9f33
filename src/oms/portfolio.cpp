#include "oms/portfolio.hpp"

namespace kelvo_oms {

std::string PortfolioError::message() const {
    switch (kind_) {
        case Kind::ZeroQuantityFill: return "zero-quantity fill: " + text_;
        case Kind::CostBasisOverflow: return "cost basis overflow: " + text_;
        case Kind::InsufficientCash: {
            std::string out = "insufficient cash: need ";
            need_.append_to(out);
            out += " " + text_ + ", have ";
            have_.append_to(out);
            return out;
        }
    }
    return text_;
}

namespace {

const std::string& cash_currency() {
    static const std::string text = kCashCurrency;
    return text;
}

}  // namespace

std::optional<PortfolioError> Portfolio::apply_fill(const FillView& fill) {
    using kelvo_core::checked_add;
    using kelvo_core::checked_div;
    using kelvo_core::checked_mul;
    using kelvo_core::checked_sub;
    const Decimal q = fill.quantity;
    if (q.is_zero()) return PortfolioError::zero_quantity(std::string(fill.fill_id));
    auto overflow = [&](const char* what) {
        return PortfolioError::overflow(std::string(what) + " of fill " + std::string(fill.fill_id));
    };

    const Decimal abs_q = q.abs();
    const auto notional = checked_mul(fill.price, abs_q);
    if (!notional) return overflow("notional");

    // Cash in the settlement currency.
    auto cash_it = cash_.find(std::string_view(kCashCurrency));
    const Decimal have = cash_it != cash_.end() ? cash_it->second : Decimal();
    std::optional<Decimal> new_cash;
    if (q.negative()) {
        auto proceeds = checked_sub(*notional, fill.fee);
        if (!proceeds) return overflow("proceeds");
        new_cash = checked_add(have, *proceeds);
        if (!new_cash) return overflow("cash balance");
    } else {
        auto need = checked_add(*notional, fill.fee);
        if (!need) return overflow("cost");
        if (have < *need) return PortfolioError::insufficient(kCashCurrency, *need, have);
        new_cash = checked_sub(have, *need);
        if (!new_cash) return overflow("cash balance");
    }

    // Position of the fill's symbol: the new values are computed first and stored only once all succeeded.
    auto pos_it = positions_.find(fill.symbol);
    const bool existing = pos_it != positions_.end();
    const Decimal old = existing ? pos_it->second.quantity : Decimal();
    Decimal avg_price = existing ? pos_it->second.avg_price : Decimal();
    Decimal realized = existing ? pos_it->second.realized_pnl : Decimal();
    const auto next = checked_add(old, q);
    if (!next) return overflow("position quantity");
    if (old.is_zero() || old.negative() == q.negative()) {
        const Decimal abs_old = old.abs();
        auto held = checked_mul(abs_old, avg_price);
        if (!held) return overflow("cost basis");
        auto total_cost = checked_add(*held, *notional);  // the fill's own cost is its notional
        auto total_qty = checked_add(abs_old, abs_q);
        if (!total_cost || !total_qty) return overflow("cost basis");
        auto avg = checked_div(*total_cost, *total_qty);
        if (!avg) return overflow("average price");
        avg_price = *avg;
    } else {
        const Decimal abs_old = old.abs();
        const Decimal closed = abs_q <= abs_old ? abs_q : abs_old;
        auto diff = old.negative() ? checked_sub(avg_price, fill.price) : checked_sub(fill.price, avg_price);
        if (!diff) return overflow("realized pnl");
        auto gain = checked_mul(*diff, closed);
        if (!gain) return overflow("realized pnl");
        auto pnl = checked_add(realized, *gain);
        if (!pnl) return overflow("realized pnl");
        realized = *pnl;
        if (next->is_zero())
            avg_price = Decimal();
        else if (next->negative() != old.negative())
            avg_price = fill.price;
    }

    // Commit: nothing above changed the ledger.
    if (cash_it != cash_.end())
        cash_it->second = *new_cash;
    else
        cash_.emplace(cash_currency(), *new_cash);
    if (existing) {
        Position& pos = pos_it->second;
        pos.quantity = *next;
        pos.avg_price = avg_price;
        pos.realized_pnl = realized;
        pos.updated_at = fill.timestamp;
    } else {
        std::string symbol(fill.symbol);
        positions_.emplace(symbol, Position{symbol, *next, avg_price, realized, fill.timestamp});
    }
    return std::nullopt;
}

std::optional<PortfolioError> Portfolio::deposit(const std::string& currency, Decimal amount) {
    auto it = cash_.find(currency);
    const Decimal have = it != cash_.end() ? it->second : Decimal();
    auto next = kelvo_core::checked_add(have, amount);
    if (!next) return PortfolioError::overflow("cash balance " + currency);
    cash_.insert_or_assign(currency, *next);
    return std::nullopt;
}

std::optional<PortfolioError> Portfolio::withdraw(const std::string& currency, Decimal amount) {
    auto it = cash_.find(currency);
    const Decimal have = it != cash_.end() ? it->second : Decimal();
    if (have < amount) return PortfolioError::insufficient(currency, amount, have);
    auto next = kelvo_core::checked_sub(have, amount);
    if (!next) return PortfolioError::overflow("cash balance " + currency);
    cash_.insert_or_assign(currency, *next);
    return std::nullopt;
}

PortfolioSnapshot Portfolio::snapshot() const {
    PortfolioSnapshot s;
    s.cash = cash_;
    s.positions.reserve(positions_.size());
    for (const auto& [_, p] : positions_) s.positions.push_back(p);
    s.as_of = UtcTime::now();
    return s;
}

}  // namespace kelvo_oms
