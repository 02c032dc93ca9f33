// Traded instruments: spot pairs and perpetual swaps. An instrument keys every per-instrument map of the system;
// equality and `InstrumentHash` agree (symbols compare byte-wise, so case matters; contract sizes compare as floats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo_core {

// An asset name (a base or quote currency), owned UTF-8 text.
struct Symbol {
    std::string text;

    Symbol() = default;
    explicit Symbol(std::string t) : text(std::move(t)) {}
    explicit Symbol(std::string_view t) : text(t) {}
    explicit Symbol(const char* t) : text(t) {}

    friend bool operator==(const Symbol&, const Symbol&) = default;
    std::string debug() const;  // Symbol("BTC")
};

enum class Side : uint8_t { Buy = 0, Sell = 1 };
inline const char* display(Side s) { return s == Side::Buy ? "BUY" : "SELL"; }
inline const char* debug(Side s) { return s == Side::Buy ? "Buy" : "Sell"; }
inline Side opposite(Side s) { return s == Side::Buy ? Side::Sell : Side::Buy; }

enum class SwapSettle : uint8_t { UsdMargin = 0, CoinMargin = 1 };
inline const char* debug(SwapSettle s) { return s == SwapSettle::UsdMargin ? "UsdMargin" : "CoinMargin"; }

// Spot {base, quote} or Swap {base, quote, settle, contract_size}; settle and contract_size mean nothing for spot.
struct Instrument {
    enum class Kind : uint8_t { Spot = 0, Swap = 1 };

    Kind kind = Kind::Spot;
    Symbol base;
    Symbol quote;
    SwapSettle settle = SwapSettle::UsdMargin;
    double contract_size = 0.0;

    static Instrument spot(Symbol base, Symbol quote) {
        return Instrument{Kind::Spot, std::move(base), std::move(quote), SwapSettle::UsdMargin, 0.0};
    }
    static Instrument swap(Symbol base, Symbol quote, SwapSettle settle, double contract_size) {
        return Instrument{Kind::Swap, std::move(base), std::move(quote), settle, contract_size};
    }

    bool is_spot() const { return kind == Kind::Spot; }
    bool is_swap() const { return kind == Kind::Swap; }

    // Whether this instrument can find itself again in a hashed map (a NaN contract size equals nothing).
    bool is_keyable() const { return kind == Kind::Spot || contract_size == contract_size; }

    friend bool operator==(const Instrument& a, const Instrument& b) {
        if (a.kind != b.kind || a.base != b.base || a.quote != b.quote) return false;
        return a.kind == Kind::Spot || (a.settle == b.settle && a.contract_size == b.contract_size);
    }

    std::string display() const;  // BTC/USDT or BTC/USDT:SWAP
    std::string debug() const;     // Spot(SpotInstrument { base: Symbol("BTC"), quote: Symbol("USDT") })
};

struct InstrumentHash {
    size_t operator()(const Instrument& i) const noexcept;
};

// Two legs and a ratio (cross-asset pairs).
struct LegPair {
    Instrument leg1;
    Instrument leg2;
    double ratio = 0.0;
};

}  // namespace kelvo_core
