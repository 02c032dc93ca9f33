// What an impact model is: given the taker side, the pre-trade book and the order quantity, it estimates how far the
// order moves the price. `instantaneous` moves the order's own fills, `permanent` accumulates into the book's offset.
// Both parts are magnitudes in price units; the caller decides the direction from the taker side.
#pragma once

#include "core/types/market.hpp"

#include <cstddef>
#include <string>

namespace kelvo_core::impact {

struct ImpactResult {
    double instantaneous = 0.0;
    double permanent = 0.0;
};

// Which part of the pre-trade book a model reads, so the engine copies no more than that before each submission.
struct BookNeed {
    std::size_t levels;  // best levels per side (the engine caps this at its own snapshot depth)
    bool both_sides;     // false: only the side opposite the taker (the side the order trades against)
};

class ImpactModel {
public:
    virtual ~ImpactModel() = default;

    virtual ImpactResult compute_impact(Side taker_side, const OrderBookSnapshot& book, double quantity) const = 0;
    virtual std::string name() const = 0;
    virtual std::string params() const = 0;

    // Defaults to the whole snapshot: a model that reads less says so and makes every submission cheaper.
    virtual BookNeed book_need() const { return {static_cast<std::size_t>(-1), true}; }
};

}  // namespace kelvo_core::impact

namespace kelvo_core {
using impact::ImpactModel;
using impact::ImpactResult;
}  // namespace kelvo_core
