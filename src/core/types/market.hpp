// Time and market rows: nanosecond timestamps, ticks, and the book view that impact models read.
#pragma once

#include "core/types/instrument.hpp"
#include "core/types/price.hpp"

#include <cstdint>
#include <vector>

namespace kelvo_core {

// Signed nanoseconds since the Unix epoch, UTC.
using Timestamp = int64_t;

// The current UTC time in nanoseconds; 0 when it does not fit in a signed 64-bit count.
Timestamp now_ns();

struct Tick {
    Timestamp ts_ns = 0;
    Price price;
    Quantity qty = 0.0;
    Side side = Side::Buy;
};

// One price level of a book view: the total quantity at that price.
struct OrderBookLevel {
    Price price;
    Quantity quantity = 0.0;
};

// Bids and asks, each best price first.
struct OrderBookSnapshot {
    std::vector<OrderBookLevel> bids;
    std::vector<OrderBookLevel> asks;
    Timestamp timestamp_ns = 0;  // signed ns, like every time of the system
};

}  // namespace kelvo_core
