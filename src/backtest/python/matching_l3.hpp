// Shared pieces of the Python classes over the multi-asset engine: the instance values of `MultiAssetMatchingEngine`
// and of the four level-3 value classes, the conversions between them and the native records, and the one place
// where a level-3 engine error becomes `BacktestError` ("MatchingL3").
#pragma once

#include "backtest/matching/l3/engine_l3.hpp"
#include "python/bind/py.hpp"
#include "python/bind/types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelvo_backtest::python {

namespace l3 = kelvo_backtest::l3;

struct PyMultiAssetMatchingEngine {
    l3::MultiAssetMatchingEngine engine;
};

// An instrument as five plain fields: kind "spot"/"swap", base, quote, and for a swap settle and contract size.
struct InstrumentFields {
    std::string kind;
    std::string base;
    std::string quote;
    std::optional<std::string> settle;
    std::optional<double> contract_size;
};

InstrumentFields instrument_fields(const kelvo_core::Instrument& instrument);
// The instrument the fields describe (exact texts: "spot"; "swap" with "usd_margin"/"UsdMargin" or
// "coin_margin"/"CoinMargin" and a contract size), or none.
std::optional<kelvo_core::Instrument> build_instrument(const InstrumentFields& fields);
// {"kind", "base", "quote"[, "settle"][, "contract_size"]}.
kelvo_bind::Ref instrument_to_dict(const InstrumentFields& fields);

struct PyCrossPair {
    InstrumentFields leg1;
    InstrumentFields leg2;
    double ratio = 0.0;
    double max_quantity = 0.0;
};

struct PyDarkOrder {
    uint64_t order_id = 0;
    std::string base;
    std::string quote;
    std::string side;        // "buy" / "sell"
    std::string order_type;  // "market" / "limit"
    double quantity = 0.0;
    std::string tif;         // "GTC", "IOC", ...
    double visible_quantity = 0.0;
    double hidden_quantity = 0.0;
    std::string kind;        // "spot" / "swap"
    std::optional<std::string> settle;
    std::optional<double> contract_size;
    std::optional<double> price;
};

struct AuctionFillRow {
    uint64_t fill_id;
    uint64_t taker_order_id;
    uint64_t maker_order_id;
    double price;
    double quantity;
    kelvo_core::Side taker_side;
};

struct PyAuctionResult {
    std::vector<AuctionFillRow> fills;
    double clearing_price = 0.0;
    double clearing_volume = 0.0;
    std::size_t unfilled_order_count = 0;
};

struct PyArbitrageOpportunity {
    std::string leg1;  // display texts (BTC/USDT, BTC/USDT:SWAP)
    std::string leg2;
    double ratio = 0.0;
    double max_quantity = 0.0;
    std::optional<double> leg1_mid;
    std::optional<double> leg2_mid;
    std::optional<double> implied_ratio;
    double deviation = 0.0;
    double estimated_profit = 0.0;
};

// The class objects (created on first call, shared by every import).
PyTypeObject* l3_engine_class();
PyTypeObject* dark_order_class();
PyTypeObject* cross_pair_class();
PyTypeObject* auction_result_class();
PyTypeObject* arbitrage_opportunity_class();

// Raises the engine error as BacktestError("MatchingL3", "[MatchingL3] {display}").
[[noreturn]] void raise_l3(const l3::MatchingL3Error& e);

// A `CrossPair` object or a cross-pair dict ("leg1", "leg2", "ratio", "max_quantity"); else ValueError
// "cross_pair must be a CrossPair or dict". A non-finite max_quantity becomes 0.0; nothing else is checked.
l3::CrossPair cross_pair_from_any(PyObject* obj);
// "continuous", "auction", "dark_pool" (or "darkpool") in any letter case, else ValueError
// "invalid batch mode: {lower-cased text} (expected 'continuous' / 'auction' / 'dark_pool')".
l3::BatchMode parse_batch_mode(PyObject* text);
// A new list of fill dicts.
kelvo_bind::Ref fills_to_pylist(const std::vector<MatchFill>& fills);
kelvo_bind::Ref auction_result_to_py(const l3::AuctionResult& result);
kelvo_bind::Ref opportunity_to_py(const l3::ArbitrageOpportunity& opportunity);
// The engine record of a `DarkOrder` object (read under a shared borrow); raises InvalidDarkOrder when its
// instrument fields form no instrument or its visible quantity exceeds its hidden quantity.
l3::DarkOrder dark_order_from_py(PyObject* obj);
bool is_dark_order(PyObject* obj);

// Method tables of the order-entry and snapshot members (each ends with a null entry).
extern PyMethodDef g_order_methods[];
extern PyMethodDef g_snapshot_methods[];

}  // namespace kelvo_backtest::python
