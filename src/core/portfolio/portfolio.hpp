// Money-side records: a multi-currency portfolio with cash in integer micro-units (the risk controls check orders
// against one), the trade record a backtest writes when it reduces or closes a position, and the record of one
// applied fill. The portfolio is a plain value without locking; its owner serialises access.
#pragma once

#include "core/portfolio/instrument_table.hpp"
#include "core/portfolio/micros.hpp"
#include "core/types/instrument.hpp"
#include "core/types/market.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvo_core {

// A three-byte currency code: the first three bytes of a text, zero-padded ("USDT" and "USD" are the same).
struct Currency {
    std::array<char, 3> code{};

    Currency() = default;
    explicit Currency(std::string_view text) {
        for (size_t i = 0; i < 3 && i < text.size(); ++i) code[i] = text[i];
    }
    friend bool operator==(const Currency&, const Currency&) = default;
    std::string text() const;  // the code without padding
};

struct CurrencyHash {
    size_t operator()(const Currency& c) const noexcept {
        return (size_t)(uint8_t)c.code[0] | ((size_t)(uint8_t)c.code[1] << 8) | ((size_t)(uint8_t)c.code[2] << 16);
    }
};

struct Position {
    Instrument instrument;
    double quantity = 0.0;  // signed; negative is short
    double avg_cost = 0.0;
    std::optional<double> market_price;
    // Carried as the builder gave them; nothing here reads them.
    std::string symbol;
    double unrealized_pnl = 0.0;
    bool is_short = false;
};

class Portfolio {
public:
    Portfolio(Currency base_currency, double commission_rate)
        : base_currency_(base_currency), commission_rate_(commission_rate) {}

    // Adds micro-units of `amount` (negative withdraws), creating the entry at 0 first.
    void deposit(Currency currency, double amount);
    // Stores the position under its instrument, replacing an earlier one; |quantity| < 2^-52 is dropped and leaves
    // the portfolio (and any existing position of that instrument) unchanged.
    void add_position(Position position);
    // Cash of every currency (added without conversion) plus trunc(market_price × quantity × 1e6) of each position
    // that has a market price, in micro-units.
    int64_t nav() const;

    Currency base_currency() const { return base_currency_; }
    double commission_rate() const { return commission_rate_; }
    int64_t cash(Currency c) const {
        auto it = cash_.find(c);
        return it == cash_.end() ? 0 : it->second;
    }
    const std::unordered_map<Currency, int64_t, CurrencyHash>& cash_entries() const { return cash_; }
    const std::unordered_map<Instrument, Position, InstrumentHash>& positions() const { return positions_; }
    const Position* position(const Instrument& i) const {
        auto it = positions_.find(i);
        return it == positions_.end() ? nullptr : &it->second;
    }

private:
    Currency base_currency_;
    double commission_rate_;
    std::unordered_map<Currency, int64_t, CurrencyHash> cash_;
    std::unordered_map<Instrument, Position, InstrumentHash> positions_;
};

// One reduction, close or flip of a backtest position. Compact on purpose (one per closing fill, millions per run):
// the instrument is an id in the writing engine's `InstrumentTable`; money fields are micro-units.
struct TradeRecord {
    Timestamp timestamp_ns = 0;
    double price = 0.0;
    double quantity = 0.0;
    uint64_t buyer_order_id = 0;   // the buying order of the fill
    uint64_t seller_order_id = 0;  // the selling order of the fill
    int64_t realized_pnl = 0;      // micro-units
    int64_t commission = 0;        // micro-units, fee of the closing fill
    int64_t net_quantity = 0;      // micro-units, signed (positive: bought)
    InstrumentId instrument = 0;
};

namespace portfolio {

// One fill applied by a backtest, with the engine's time of application. Compact like `TradeRecord`.
struct FillRecord {
    Timestamp timestamp_ns = 0;
    uint64_t taker_order_id = 0;
    uint64_t maker_order_id = 0;
    double price = 0.0;
    double quantity = 0.0;
    InstrumentId instrument = 0;
    Side taker_side = Side::Buy;
};

}  // namespace portfolio
}  // namespace kelvo_core
