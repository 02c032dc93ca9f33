// Level-3 book changes for book-diff subscribers: orders added, removed and modified at one instrument and time.
// Subscribers register with a granularity (per bar, per fill or both) and receive diffs through `on_diff`.
#pragma once

#include "core/types/instrument.hpp"
#include "core/types/market.hpp"

#include <cstdint>
#include <vector>

namespace kelvo_backtest::streaming {

struct L3Order {
    uint64_t order_id = 0;
    kelvo_core::Side side = kelvo_core::Side::Buy;
    double qty = 0.0;
    kelvo_core::Timestamp timestamp_ns = 0;
};

struct L3BookDiff {
    kelvo_core::Instrument instrument;
    std::vector<L3Order> added;
    std::vector<uint64_t> removed;   // cancelled or completely filled
    std::vector<L3Order> modified;   // remaining quantity changed
    kelvo_core::Timestamp timestamp_ns = 0;
};

enum class SubscriberKind : uint8_t { PerBar = 0, PerFill = 1, Both = 2 };

inline bool receives_per_bar(SubscriberKind k) { return k != SubscriberKind::PerFill; }
inline bool receives_per_fill(SubscriberKind k) { return k != SubscriberKind::PerBar; }

// A receiver of diffs; it cannot fail towards the engine.
class L3BookSubscriber {
public:
    virtual ~L3BookSubscriber() = default;
    virtual void on_diff(const L3BookDiff& diff) = 0;
};

}  // namespace kelvo_backtest::streaming
