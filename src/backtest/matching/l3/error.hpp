// Errors of the multi-asset (level-3) engine. The engine never throws: every operation returns a value or one of
// these. `display()` is the user-visible message (full-width punctuation, as shown to users).
#pragma once

#include "backtest/matching/matching_engine.hpp"
#include "core/types/instrument.hpp"
#include "core/types/price.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelvo_backtest::l3 {

class MatchingL3Error {
public:
    struct AssetNotFound { kelvo_core::Instrument instrument; };
    struct InvalidCrossPair { kelvo_core::Instrument leg1; kelvo_core::Instrument leg2; double ratio; };
    struct InvalidDarkOrder { kelvo_core::Price visible; kelvo_core::Price hidden; };
    struct NoClearingPrice {};
    struct SnapshotFailed { std::string reason; };
    struct RestoreFailed { std::string reason; };
    struct Matching { MatchingError error; };
    struct MissingLimitPrice { uint64_t order_id; };

    using Value = std::variant<AssetNotFound, InvalidCrossPair, InvalidDarkOrder, NoClearingPrice, SnapshotFailed,
                               RestoreFailed, Matching, MissingLimitPrice>;

    template <class V>
    MatchingL3Error(V v) : value(std::move(v)) {}

    // "资产不存在：BTC/USDT", "批量拍卖无可清算价格（供需不平衡）", ...
    std::string display() const;
    // The variant's name ("AssetNotFound", ...).
    const char* kind_name() const;

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }

    Value value;
};

// A value or a `MatchingL3Error`.
template <class T>
class Result {
public:
    Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    Result(MatchingL3Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const MatchingL3Error& error() const { return std::get<1>(v_); }
    MatchingL3Error& error() { return std::get<1>(v_); }

private:
    std::variant<T, MatchingL3Error> v_;
};

// Success or a `MatchingL3Error`, for operations without a value.
using Status = std::optional<MatchingL3Error>;

}  // namespace kelvo_backtest::l3
