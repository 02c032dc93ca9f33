// The decimal cash and position ledger of the order-management component. Every fill settles in the cash
// currency "USDT"; positions keep a weighted average entry price and accumulate realised profit when reduced.
// Every operation checks (and computes with checked arithmetic) before it changes anything, so a refused
// operation, an overflowing one included, leaves the ledger exactly as it was. No lock of its own: its owner
// guards it.
#pragma once

#include "oms/order.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvo_oms {

inline constexpr const char* kCashCurrency = "USDT";

// Maps keyed by text that are searched with a borrowed text (no std::string made for a lookup).
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Whether two texts are equal. Texts of 4 to 32 bytes (symbols, timestamps: compared on every fill) are compared in
// place with a few word loads instead of a library call.
inline bool same_text(std::string_view a, std::string_view b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    auto differs = [&](size_t at, auto word) {  // the bytes [at, at + sizeof word) of the two texts differ
        decltype(word) x, y;
        std::memcpy(&x, p + at, sizeof x);
        std::memcpy(&y, q + at, sizeof y);
        return x ^ y;
    };
    if (n >= 8 && n <= 16) return (differs(0, uint64_t{}) | differs(n - 8, uint64_t{})) == 0;
    if (n > 16 && n <= 32)
        return (differs(0, uint64_t{}) | differs(8, uint64_t{}) | differs(n - 16, uint64_t{}) |
                differs(n - 8, uint64_t{})) == 0;
    if (n >= 4 && n < 8) return (differs(0, uint32_t{}) | differs(n - 4, uint32_t{})) == 0;
    return std::memcmp(p, q, n) == 0;
}

struct Position {
    std::string symbol;
    Decimal quantity;      // signed: above zero long, below zero short
    Decimal avg_price;     // 0 when flat
    Decimal realized_pnl;  // before fees
    UtcTime updated_at;
};

struct PortfolioSnapshot {
    TextMap<Decimal> cash;
    std::vector<Position> positions;
    UtcTime as_of;
};

class PortfolioError {
public:
    enum class Kind : uint8_t { ZeroQuantityFill, CostBasisOverflow, InsufficientCash };

    static PortfolioError zero_quantity(std::string fill_id) { return {Kind::ZeroQuantityFill, std::move(fill_id)}; }
    static PortfolioError overflow(std::string what) { return {Kind::CostBasisOverflow, std::move(what)}; }
    static PortfolioError insufficient(std::string currency, Decimal need, Decimal have) {
        PortfolioError e{Kind::InsufficientCash, std::move(currency)};
        e.need_ = need;
        e.have_ = have;
        return e;
    }

    Kind kind() const { return kind_; }
    // "zero-quantity fill: {}", "cost basis overflow: {}", "insufficient cash: need {need} {currency}, have {have}"
    std::string message() const;

private:
    PortfolioError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    Decimal need_, have_;
};

// A fill as the ledger reads it: the texts are borrowed for the call.
struct FillView {
    std::string_view fill_id;
    std::string_view symbol;
    Decimal price;
    Decimal quantity;
    Decimal fee;
    UtcTime timestamp;
};

class Portfolio {
public:
    std::optional<PortfolioError> apply_fill(const Fill& fill) {
        return apply_fill(FillView{fill.fill_id, fill.symbol, fill.price, fill.quantity, fill.fee, fill.timestamp});
    }
    std::optional<PortfolioError> apply_fill(const FillView& fill);
    // Fails only when the balance would leave the decimal range.
    std::optional<PortfolioError> deposit(const std::string& currency, Decimal amount);
    std::optional<PortfolioError> withdraw(const std::string& currency, Decimal amount);
    PortfolioSnapshot snapshot() const;

    const TextMap<Decimal>& cash() const { return cash_; }
    const TextMap<Position>& positions() const { return positions_; }

private:
    // Entries found by earlier fills: the settlement cash and the last symbol's position. Map entries never move
    // and are never erased, so the pointers stay valid; a copied or moved ledger starts without them (they would
    // point into the other ledger's maps).
    struct Found {
        Decimal* settlement = nullptr;
        Position* last = nullptr;
        Found() = default;
        Found(const Found&) {}
        Found(Found&& o) noexcept { o.clear(); }
        Found& operator=(const Found&) {
            clear();
            return *this;
        }
        Found& operator=(Found&& o) noexcept {
            clear();
            o.clear();
            return *this;
        }
        void clear() { settlement = nullptr, last = nullptr; }
    };

    Decimal* settlement_cash() { return found_.settlement ? found_.settlement : find_settlement_cash(); }
    Position* position_of(std::string_view symbol) {
        if (found_.last && same_text(found_.last->symbol, symbol)) return found_.last;
        return find_position(symbol);
    }
    Decimal* find_settlement_cash();
    Position* find_position(std::string_view symbol);

    TextMap<Decimal> cash_;
    TextMap<Position> positions_;
    Found found_;
};

}  // namespace kelvo_oms
