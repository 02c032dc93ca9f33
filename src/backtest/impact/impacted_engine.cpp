#include "backtest/impact/impacted_engine.hpp"

#include "backtest/matching/book_view.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo_backtest::impact {
namespace {

using kelvo_core::OrderBookLevel;
using kelvo_core::Side;

// Negative, infinite or NaN prices show as 0.0; -0.0 and positive values stay.
double safe_price(double p) { return (p < 0.0 || !std::isfinite(p)) ? 0.0 : p; }

// Up to `wanted` non-empty levels among the first `kSnapshotLevels` levels of one side, best first, at shown
// prices. Showing is monotonic in the raw price, so the book's order is already the shown order.
template <class Levels, class Shown>
void collect(const Levels& levels, size_t wanted, const Shown& shown, std::vector<OrderBookLevel>& out) {
    size_t seen = 0;
    for (auto it = levels.begin(); it != levels.end() && seen < ImpactedMatchingEngine::kSnapshotLevels &&
                                   out.size() < wanted;
         ++it, ++seen) {
        double q = book_view::level_quantity(it->second);
        if (q > 0.0) out.push_back({kelvo_core::Price(shown(it->first)), q});
    }
}

}  // namespace

ImpactedMatchingEngine::ImpactedMatchingEngine(std::unique_ptr<kelvo_core::ImpactModel> model)
    : model_(std::move(model)) {}

std::optional<std::string> ImpactedMatchingEngine::set_permanent_decay(double decay) {
    if (!(decay >= 0.0 && decay <= 1.0)) return std::string(kDecayRange);
    permanent_decay_ = decay;
    return std::nullopt;
}

double ImpactedMatchingEngine::shown(double raw_price) const { return safe_price(raw_price + permanent_offset_); }

kelvo_core::OrderBookSnapshot ImpactedMatchingEngine::snapshot_with_offset(kelvo_core::Timestamp timestamp_ns) const {
    BookDepth depth = engine_.depth(kSnapshotLevels);
    kelvo_core::OrderBookSnapshot snap;
    snap.timestamp_ns = timestamp_ns;
    snap.bids.reserve(depth.bids.size());
    snap.asks.reserve(depth.asks.size());
    for (const DepthLevel& row : depth.bids) snap.bids.push_back({kelvo_core::Price(shown(row.price.value)), row.quantity});
    for (const DepthLevel& row : depth.asks) snap.asks.push_back({kelvo_core::Price(shown(row.price.value)), row.quantity});
    std::stable_sort(snap.bids.begin(), snap.bids.end(),
                     [](const OrderBookLevel& a, const OrderBookLevel& b) { return a.price.value > b.price.value; });
    std::stable_sort(snap.asks.begin(), snap.asks.end(),
                     [](const OrderBookLevel& a, const OrderBookLevel& b) { return a.price.value < b.price.value; });
    auto empty = [](const OrderBookLevel& l) { return !(l.quantity > 0.0); };
    snap.bids.erase(std::remove_if(snap.bids.begin(), snap.bids.end(), empty), snap.bids.end());
    snap.asks.erase(std::remove_if(snap.asks.begin(), snap.asks.end(), empty), snap.asks.end());
    return snap;
}

kelvo_core::OrderBookSnapshot ImpactedMatchingEngine::pre_trade_snapshot(const kelvo_core::Order& order) const {
    kelvo_core::OrderBookSnapshot snap;
    fill_pre_trade_snapshot(order, snap);
    return snap;
}

void ImpactedMatchingEngine::fill_pre_trade_snapshot(const kelvo_core::Order& order,
                                                     kelvo_core::OrderBookSnapshot& snap) const {
    snap.bids.clear();
    snap.asks.clear();
    snap.timestamp_ns = 0;
    const L1Book* book = engine_.find_book(order.instrument);
    if (!book) return;
    // A limit order that does not reach the opposite best price cannot trade, so no model will read this view.
    if (order.order_type.is_limit()) {
        const double limit = order.order_type.price.value;
        // Written as "not beyond the limit" so that a NaN limit, which the walk does not stop at, counts as reaching.
        bool reaches = order.side == Side::Buy ? (!book->asks.empty() && !(book->asks.begin()->first > limit))
                                               : (!book->bids.empty() && !(book->bids.begin()->first < limit));
        if (!reaches) return;
    }
    kelvo_core::impact::BookNeed need = model_->book_need();
    size_t wanted = std::min(need.levels, kSnapshotLevels);
    auto show = [this](double p) { return shown(p); };
    // A buy trades against the asks, a sell against the bids.
    if (need.both_sides || order.side == Side::Sell) collect(book->bids, wanted, show, snap.bids);
    if (need.both_sides || order.side == Side::Buy) collect(book->asks, wanted, show, snap.asks);
}

SubmitResult ImpactedMatchingEngine::submit(kelvo_core::Order order) {
    // The model sees the book as it was before this order traded.
    fill_pre_trade_snapshot(order, scratch_);
    const kelvo_core::OrderBookSnapshot& before = scratch_;
    SubmitResult result = engine_.submit(std::move(order));
    stats_.submitted_orders += 1;
    if (result.fills.empty()) return result;

    double q = -0.0;
    for (const MatchFill& f : result.fills) q += f.quantity;
    if (q > 0.0) {
        const Side taker = result.fills.front().taker_side;
        kelvo_core::ImpactResult impact = model_->compute_impact(taker, before, std::isfinite(q) ? q : 0.0);
        const double inst = impact.instantaneous;
        const double perm = impact.permanent;
        if (inst != 0.0) {
            for (MatchFill& f : result.fills) {
                double p = f.taker_side == Side::Buy ? f.price.value + inst : f.price.value - inst;
                f.price = kelvo_core::Price((p < 0.0 || !std::isfinite(p) || p == 0.0) ? 0.0 : p);
            }
        }
        if (perm != 0.0) {
            double d = std::clamp(permanent_decay_.value_or(0.0), 0.0, 1.0);
            // Buying pressure lifts the shown book, selling pressure lowers it.
            double signed_perm = taker == Side::Buy ? perm : -perm;
            permanent_offset_ = signed_perm + permanent_offset_ * (1.0 - d);
        }
        stats_.cumulative_instantaneous += std::fabs(inst) * q;
        stats_.cumulative_permanent += std::fabs(perm) * q;
    }
    stats_.filled_orders += 1;
    stats_.total_fills += result.fills.size();
    return result;
}

std::optional<double> ImpactedMatchingEngine::best_bid() const {
    auto p = engine_.best_bid();
    if (!p) return std::nullopt;
    return shown(p->value);
}

std::optional<double> ImpactedMatchingEngine::best_ask() const {
    auto p = engine_.best_ask();
    if (!p) return std::nullopt;
    return shown(p->value);
}

std::optional<double> ImpactedMatchingEngine::mid_price() const {
    auto bid = best_bid();
    auto ask = best_ask();
    if (!bid || !ask) return std::nullopt;
    return safe_price((*bid + *ask) * 0.5);
}

void ImpactedMatchingEngine::reset_impact_state() {
    permanent_offset_ = 0.0;
    stats_ = ImpactStats{};
}

}  // namespace kelvo_backtest::impact
