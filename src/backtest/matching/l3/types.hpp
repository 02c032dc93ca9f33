// Records of the multi-asset engine: the routing mode, cross-asset pairs, snapshots, and the insertion-ordered
// per-instrument map that keys books and dark lists (registration order is the order snapshots list them in).
#pragma once

#include "backtest/matching/matching_engine.hpp"
#include "core/types/instrument.hpp"
#include "core/types/price.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo_backtest::l3 {

// How `submit` routes an order: match at once, queue for a call auction, or the dark pool.
enum class BatchMode : uint8_t { Continuous = 0, Auction = 1, DarkPool = 2 };

// "continuous", "auction", "dark_pool".
std::string_view batch_mode_text(BatchMode mode);

// Two instruments tied to a target price ratio (leg1 price / leg2 price). `ratio` is the value the engine validates
// and compares against; pairs built at the Python boundary carry the same value in `leg_pair.ratio`.
struct CrossPair {
    kelvo_core::LegPair leg_pair;
    double ratio = 0.0;
    double max_quantity = 0.0;  // largest quantity per execution; also the quantity of the profit estimate
};

// The summary of one book: its top, up to 20 depth rows per side and its fill count.
struct L2Snapshot {
    kelvo_core::Instrument instrument;
    std::optional<kelvo_core::Price> best_bid;
    std::optional<kelvo_core::Price> best_ask;
    std::vector<DepthLevel> bid_depth;
    std::vector<DepthLevel> ask_depth;
    uint64_t trade_count = 0;
};

// The engine's configuration and a summary of its books. Restoring it brings back the batch mode, the instruments
// (with empty books) and the pairs; resting orders, dark lists, the auction queue and counters are not part of it.
struct MatchingEngineSnapshot {
    BatchMode batch_mode = BatchMode::Continuous;
    uint64_t timestamp_ns = 0;
    std::vector<L2Snapshot> engines;  // one per instrument, in the engine's book order
    std::vector<CrossPair> cross_pairs;
};

// A map from instrument to V that enumerates in insertion order. Values live on the heap and never move, so V need
// not be movable (a level-1 engine holds an atomic counter) and references stay valid while the entry exists.
template <class V>
class InstrumentMap {
public:
    V* find(const kelvo_core::Instrument& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : entries_[it->second].second.get();
    }
    const V* find(const kelvo_core::Instrument& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : entries_[it->second].second.get();
    }
    // The value for `key`, inserted default-constructed when absent; `inserted` tells which.
    V& get_or_insert(const kelvo_core::Instrument& key, bool* inserted = nullptr) {
        auto [it, fresh] = index_.try_emplace(key, entries_.size());
        if (inserted) *inserted = fresh;
        if (!fresh) return *entries_[it->second].second;
        entries_.emplace_back(key, std::make_unique<V>());
        return *entries_.back().second;
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        index_.clear();
        entries_.clear();
    }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

private:
    std::vector<std::pair<kelvo_core::Instrument, std::unique_ptr<V>>> entries_;
    std::unordered_map<kelvo_core::Instrument, std::size_t, kelvo_core::InstrumentHash> index_;
};

}  // namespace kelvo_backtest::l3
