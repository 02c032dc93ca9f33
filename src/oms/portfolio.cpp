/*
 * Implements the ledger's operations. apply_fill settles a fill against the USDT cash balance and
 * the position for the fill's symbol, while deposit and withdraw change the balance of any
 * currency directly. Each operation first computes every new value with checked arithmetic and
 * writes nothing until every check has passed. apply_fill reaches its two entries through the
 * found_ cache. The cache remembers the settlement cash and the last symbol's position, so a run
 * of fills on one symbol skips the map lookups.
 */
#include "oms/portfolio.hpp"

#include "core/portfolio/accounting.hpp"

namespace kelvo_oms {

// The text comes from the kind. For InsufficientCash, text_ holds the currency: need 201 and have
// 150 in USDT give "insufficient cash: need 201 USDT, have 150". The final return covers a kind
// value outside the three cases.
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

// Holds the settlement currency as a std::string made once; it is the key when apply_fill creates
// the cash entry.
const std::string& cash_currency() {
    static const std::string text = kCashCurrency;
    return text;
}

}  // namespace

// Fills the cache's settlement slot when the entry exists. When it does not, it returns the slot
// unchanged, which is null here because settlement_cash calls this only while the slot is empty.
Decimal* Portfolio::find_settlement_cash() {
    auto it = cash_.find(std::string_view(kCashCurrency));
    if (it != cash_.end()) found_.settlement = &it->second;
    return found_.settlement;
}

// A found symbol becomes the cached last position. A missing symbol leaves the cache as it was and
// returns null.
Position* Portfolio::find_position(std::string_view symbol) {
    auto it = positions_.find(symbol);
    if (it == positions_.end()) return nullptr;
    return found_.last = &it->second;
}

std::optional<PortfolioError> Portfolio::apply_fill(const FillView& fill) {
    using kelvo_core::checked_add;
    using kelvo_core::checked_mul;
    using kelvo_core::checked_sub;
    // The fill's numbers are read where they are: the caller has only just written them, and a copy of a whole
    // decimal would wait for those writes (see DecimalAccounting::store).
    const Decimal& q = fill.quantity;
    // A zero quantity is refused before anything is computed, with the fill id as the message
    // text.
    if (q.is_zero()) return PortfolioError::zero_quantity(std::string(fill.fill_id));
    auto overflow = [&](const char* what) {
        return PortfolioError::overflow(std::string(what) + " of fill " + std::string(fill.fill_id));
    };

    // The notional uses the unsigned quantity, so a sell of -2 at 100 has notional 200, the same
    // as a buy of 2.
    const Decimal abs_q = q.abs();
    const auto notional = checked_mul(fill.price, abs_q);
    if (!notional) return overflow("notional");

    // Cash in the settlement currency.
    Decimal* cash = settlement_cash();
    // A missing USDT entry counts as a zero balance.
    const Decimal have = cash ? *cash : Decimal();
    std::optional<Decimal> new_cash;
    // Sell: cash grows by notional minus fee, so 200 - 1 adds 199. Buy (else branch): notional
    // plus fee must be covered, so needing 201 against a balance of 150 returns InsufficientCash
    // and touches nothing.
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

    // Position of the fill's symbol: the step changes it in place once everything it computes has succeeded.
    using Accounting = kelvo_core::DecimalAccounting;
    Position* pos = position_of(fill.symbol);
    // Default decimals give a first fill on a symbol a flat position to start from. The step
    // writes its results into them, and they become a map entry only after the step succeeds.
    Decimal fresh[3];  // a new position's quantity, average price and realised profit
    const auto step = kelvo_core::position_step_in_place<Accounting>(
        pos ? pos->quantity : fresh[0], pos ? pos->avg_price : fresh[1], pos ? pos->realized_pnl : fresh[2], q, abs_q,
        fill.price, *notional);
    // step.overflow names the value that left the range. With fill id f1 it shows as "cost basis
    // overflow: <name> of fill f1".
    if (step.overflow) return overflow(step.overflow);
    if (pos) {
        pos->updated_at = fill.timestamp;
    } else {
        std::string symbol(fill.symbol);
        // The new position is inserted with the step's results and becomes the cached last
        // position. Its address stays valid for later fills.
        found_.last =
            &positions_.emplace(symbol, Position{symbol, fresh[0], fresh[1], fresh[2], fill.timestamp}).first->second;
    }

    // Nothing above changed the cash.
    if (cash)
        Accounting::store(*cash, *new_cash);
    else
        found_.settlement = &cash_.emplace(cash_currency(), *new_cash).first->second;
    return std::nullopt;
}

// A currency without an entry starts from zero. insert_or_assign either creates the entry or
// assigns in place, so a cached settlement pointer still points at the live USDT balance
// afterwards.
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
    // A shortfall is refused before the subtraction. Withdrawing 80 from 50 reports need 80, have
    // 50, and a currency without an entry has zero.
    if (have < amount) return PortfolioError::insufficient(currency, amount, have);
    auto next = kelvo_core::checked_sub(have, amount);
    if (!next) return PortfolioError::overflow("cash balance " + currency);
    cash_.insert_or_assign(currency, *next);
    return std::nullopt;
}

// Takes a copy at call time. Positions come out in the map's iteration order, which is
// unspecified, and as_of is the moment of the copy.
PortfolioSnapshot Portfolio::snapshot() const {
    PortfolioSnapshot s;
    s.cash = cash_;
    s.positions.reserve(positions_.size());
    for (const auto& [_, p] : positions_) s.positions.push_back(p);
    s.as_of = UtcTime::now();
    return s;
}

}  // namespace kelvo_oms
