/*
 * Routes each order by batch mode to one of three places: straight into the instrument's level-2
 * book, into one shared auction queue that run_auction clears per instrument, or into
 * per-instrument dark lists through try_dark_match. Books and dark lists live in insertion-ordered
 * InstrumentMaps filled by register_instrument, which cross-pair registration and restore also
 * call. Auction fills draw ids from the book and are recorded in its stats, while dark fills use a
 * separate engine-wide counter. Arbitrage reads book mids to estimate profit and then sends both
 * legs through submit, so the current mode decides where they go.
 */
#include "backtest/matching/l3/engine_l3.hpp"

#include "backtest/matching/l3/auction.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace kelvo_backtest::l3 {

using kelvo_core::Instrument;
using kelvo_core::Order;
using kelvo_core::Side;

namespace {

// Clamps at the uint64 maximum instead of wrapping: max - 1 plus 5 gives max, so counters never
// fall back to small values.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// Orders reaching a book or a pool are accepted: Created -> Pending (any other status is kept).
void activate(Order& order) { order.transition_to(kelvo_core::OrderStatus::Pending); }

}  // namespace

void MultiAssetMatchingEngine::register_instrument(const Instrument& instrument) {
    // A swap whose contract size is NaN equals nothing, so its book could never be found again: registering it
    // would only add an unreachable book each time.
    if (!instrument.is_keyable()) return;
    // Both maps get an entry together, so a registered instrument always has a dark list; repeats
    // change nothing.
    books_.get_or_insert(instrument);
    dark_books_.get_or_insert(instrument);
    // Recomputed from the book map rather than incremented, so repeated registrations keep the
    // count exact.
    counters_.total_assets = books_.size();
}

Result<const MultiAssetMatchingEngine::Book*> MultiAssetMatchingEngine::find_book(const Instrument& instrument) const {
    if (const Book* book = books_.find(instrument)) return book;
    return MatchingL3Error(MatchingL3Error::AssetNotFound{instrument});
}

Result<std::vector<MatchFill>> MultiAssetMatchingEngine::submit(Order order) {
    switch (batch_mode_) {
        case BatchMode::Auction:
            pending_.push_back(std::move(order));
            return std::vector<MatchFill>{};
        case BatchMode::DarkPool: {
            if (!order.limit_price()) return MatchingL3Error(MatchingL3Error::MissingLimitPrice{order.id});
            double open = order.open_quantity();
            // The instrument is copied before the order is moved into the DarkOrder, because
            // argument expressions have no fixed evaluation order. Both declared sizes are set to
            // the open quantity.
            Instrument instrument = order.instrument;
            return try_dark_and_store(instrument, DarkOrder{std::move(order), open, open});
        }
        case BatchMode::Continuous:
            break;
    }
    // Only continuous mode needs a registered instrument; the queue and the dark pool accept any.
    Book* book = books_.find(order.instrument);
    if (!book) return MatchingL3Error(MatchingL3Error::AssetNotFound{order.instrument});
    SubmitResult result = book->submit(std::move(order));  // level-1 matching, then the book's counters
    return std::move(result.fills);
}

Result<std::vector<MatchFill>> MultiAssetMatchingEngine::submit_batch(std::vector<Order> orders) {
    std::vector<MatchFill> all;
    for (auto& order : orders) {
        auto r = submit(std::move(order));
        // Fills gathered so far are discarded with the error, though their trades stay in the
        // books.
        if (!r) return std::move(r.error());
        auto& fills = r.value();
        all.insert(all.end(), fills.begin(), fills.end());
    }
    return all;
}

// Works on indices into pending_ rather than on copies, so fills update the queued orders
// themselves.
Result<AuctionResult> MultiAssetMatchingEngine::run_auction(const Instrument& instrument) {
    // Positions of the instrument's orders in the queue, in queue order.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i].instrument == instrument) positions.push_back(i);
    if (positions.empty()) return AuctionResult{};

    std::vector<const Order*> orders;
    orders.reserve(positions.size());
    for (std::size_t p : positions) orders.push_back(&pending_[p]);

    Book* book = books_.find(instrument);
    std::optional<double> reference;
    // The reference given to find_clearing_price is the instrument's last clearing price if there
    // was one, otherwise the book's mid, otherwise absent.
    if (auto it = last_clearing_price_.find(instrument); it != last_clearing_price_.end()) reference = it->second;
    else if (book) reference = mid_price_from_engine(*book);

    auto clearing = find_clearing_price(orders, reference);
    if (!clearing) return std::move(clearing.error());
    const ClearingPrice cp = clearing.value();
    // A zero-volume result returns before the book check, so an unregistered instrument with no
    // cross is not an error.
    if (!(cp.volume > 0.0)) return AuctionResult{};
    if (!book) return MatchingL3Error(MatchingL3Error::AssetNotFound{instrument});

    std::vector<Match> matches = allocate(orders, cp.price);

    // Fills at the clearing price; the later-queued order of each match is the taker. Ids come from the book's
    // own fill counter, so auction and continuous fills of one book share one gap-free sequence.
    AuctionResult result;
    result.clearing_price = cp.price;
    result.fills.reserve(matches.size());
    // Reserves one id per match up front; the loop then counts up from the first.
    uint64_t fill_id = book->inner.take_fill_ids(matches.size());
    for (const auto& m : matches) {
        Order& buy = pending_[positions[m.buy]];
        Order& sell = pending_[positions[m.sell]];
        // Positions are queue indices, so the larger one is the order queued later. The address
        // comparison then picks the other order as maker.
        const Order& taker = positions[m.buy] > positions[m.sell] ? buy : sell;
        const Order& maker = &taker == &buy ? sell : buy;
        result.fills.push_back(MatchFill{fill_id++, taker.id, maker.id, kelvo_core::Price(cp.price), m.quantity,
                                         taker.created_at_ns, taker.side});
        // Both orders are activated before the fill is added, so the fill applies to an accepted
        // order rather than a Created one.
        activate(buy);
        activate(sell);
        add_fill(buy, m.quantity);
        add_fill(sell, m.quantity);
        result.clearing_volume += m.quantity;
    }
    SubmitResult recorded;
    recorded.fills = result.fills;
    // Only the fills are set, so the book's statistics, and the trade_count of later snapshots,
    // include auction fills.
    book->stats.record(recorded);
    counters_.total_batch_fills = saturating_add(counters_.total_batch_fills, result.fills.size());
    last_clearing_price_[instrument] = cp.price;

    // Completely filled orders and orders that can never trade leave the queue; the others keep their places.
    std::vector<Order> kept;
    kept.reserve(pending_.size());
    // next walks positions in step with i. Both ascend, so each of the instrument's orders is
    // recognised in one pass and other instruments' orders pass through untouched.
    std::size_t next = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            Order& o = pending_[i];
            bool complete = o.status == kelvo_core::OrderStatus::Filled ||
                            (o.filled_quantity > 0.0 && o.open_quantity() <= kelvo_core::kFillEpsilon);
            if (complete) continue;
            // Every order of this instrument that is not complete is reported, including those
            // that never traded. Orders that can_trade rejects are reported but not kept.
            result.unfilled_orders.push_back(o);
            if (!can_trade(o)) continue;
        }
        kept.push_back(std::move(pending_[i]));
    }
    // Rebuilding keeps the relative order of all surviving orders, and that order decides takers
    // in the next auction.
    pending_ = std::move(kept);
    return result;
}

Result<std::vector<MatchFill>> MultiAssetMatchingEngine::submit_dark_order(DarkOrder dark) {
    Instrument instrument = dark.order.instrument;
    return try_dark_and_store(instrument, std::move(dark));
}

Result<std::vector<MatchFill>> MultiAssetMatchingEngine::try_dark_and_store(const Instrument& instrument,
                                                                            DarkOrder dark) {
    if (!instrument.is_keyable()) {
        // A swap whose contract size is NaN equals no instrument, itself included: a dark list for it could never
        // be found again, so nothing can rest against it or meet it. Keep the limit check, store nothing.
        std::vector<DarkOrder> none;
        auto matched = try_dark_match(none, dark, next_dark_fill_id_);
        if (!matched) return std::move(matched.error());
        return std::vector<MatchFill>{};
    }
    // Creates the dark list for an unseen instrument. The reference stays valid because
    // InstrumentMap keeps values on the heap.
    auto& resting = dark_books_.get_or_insert(instrument);
    auto matched = try_dark_match(resting, dark, next_dark_fill_id_);
    if (!matched) return std::move(matched.error());
    std::vector<MatchFill>& fills = matched.value();
    // Dark fill ids form one engine-wide sequence, separate from the books' ids. For example,
    // three fills starting at 7 use ids 7 to 9 and leave 10.
    next_dark_fill_id_ = saturating_add(next_dark_fill_id_, fills.size());
    counters_.total_dark_fills = saturating_add(counters_.total_dark_fills, fills.size());

    // What the incoming order did not trade rests as dark liquidity.
    activate(dark.order);
    // The incoming order is filled only here, after matching, because try_dark_match takes it by
    // const reference.
    for (const auto& f : fills) add_fill(dark.order, f.quantity);
    // A remainder within kFillEpsilon is dropped rather than left resting.
    if (dark.order.open_quantity() > kelvo_core::kFillEpsilon) resting.push_back(std::move(dark));
    return std::move(fills);
}

Status MultiAssetMatchingEngine::validate_pair(const CrossPair& pair) {
    const auto& legs = pair.leg_pair;
    // !(ratio > 0.0) also rejects NaN, and isfinite rejects infinity, so only positive finite
    // ratios pass.
    if (legs.leg1 == legs.leg2 || !(pair.ratio > 0.0) || !std::isfinite(pair.ratio))
        return MatchingL3Error(MatchingL3Error::InvalidCrossPair{legs.leg1, legs.leg2, pair.ratio});
    return std::nullopt;
}

Status MultiAssetMatchingEngine::register_cross_pair(CrossPair pair) {
    // Validation comes before any change. Legs that are not keyable are silently left
    // unregistered, yet the pair is still appended.
    if (auto refused = validate_pair(pair)) return refused;
    register_instrument(pair.leg_pair.leg1);
    register_instrument(pair.leg_pair.leg2);
    cross_pairs_.push_back(std::move(pair));
    return std::nullopt;
}

std::optional<double> MultiAssetMatchingEngine::mid_price_from_engine(const Book& book) {
    auto bid = book.best_bid();
    auto ask = book.best_ask();
    if (!bid || !ask) return std::nullopt;
    double mid = (bid->value + ask->value) * 0.5;
    // Example: a bid of 100 and an ask of 102 give 101.
    if (!std::isfinite(mid) || mid < 0.0) mid = 0.0;
    return mid;
}

ArbitrageOpportunity MultiAssetMatchingEngine::opportunity(const CrossPair& pair) const {
    ArbitrageOpportunity o;
    o.leg_pair = pair.leg_pair;
    o.ratio = pair.ratio;
    o.max_quantity = pair.max_quantity;
    if (const Book* b = books_.find(pair.leg_pair.leg1)) o.leg1_mid = mid_price_from_engine(*b);
    if (const Book* b = books_.find(pair.leg_pair.leg2)) o.leg2_mid = mid_price_from_engine(*b);
    // Example: mids of 200 and 50 give an implied ratio of 4. With ratio 3.8 the deviation is 0.2
    // / 3.8, about 0.053, and max_quantity 10 gives a profit of 2.0.
    if (o.leg1_mid && o.leg2_mid && *o.leg2_mid > 0.0) {
        double implied = *o.leg1_mid / *o.leg2_mid;
        o.implied_ratio = implied;
        o.deviation = std::fabs((implied - pair.ratio) / pair.ratio);
        o.estimated_profit = pair.max_quantity * std::fabs(implied - pair.ratio);
    }
    return o;
}

std::vector<ArbitrageOpportunity> MultiAssetMatchingEngine::detect_arbitrage() const {
    std::vector<ArbitrageOpportunity> out;
    out.reserve(cross_pairs_.size());
    for (const auto& pair : cross_pairs_) out.push_back(opportunity(pair));
    return out;
}

Order MultiAssetMatchingEngine::build_leg_order(uint64_t id, const Instrument& instrument, Side side,
                                                kelvo_core::OrderType type, kelvo_core::TimeInForce tif,
                                                double quantity) {
    return Order::for_instrument(id, instrument, side, type, quantity, tif);
}

Result<std::vector<MatchFill>> MultiAssetMatchingEngine::execute_arbitrage(const CrossPair& pair, Side side_leg1,
                                                                           double quantity) {
    const auto& legs = pair.leg_pair;
    // The pair need not be registered or validated here; only the quantity cap is checked.
    if (quantity > pair.max_quantity)
        return MatchingL3Error(MatchingL3Error::InvalidCrossPair{legs.leg1, legs.leg2, pair.ratio});

    // The price that trades at once: the opposite best of the leg's book, 0.0 when there is none.
    auto leg_price = [&](const Instrument& leg, Side side) {
        const Book* book = books_.find(leg);
        if (!book) return 0.0;
        auto best = side == Side::Buy ? book->best_ask() : book->best_bid();
        return best ? best->value : 0.0;
    };
    const Side side_leg2 = kelvo_core::opposite(side_leg1);
    // Estimated before the legs trade, because their fills change the books' best prices and
    // therefore the mids.
    const double estimated_profit = opportunity(pair).estimated_profit;
    // Each leg takes an id even when a later step fails, so ids are never reused.
    Order leg1 = build_leg_order(next_leg_order_id_++, legs.leg1, side_leg1,
                                 kelvo_core::OrderType::limit(kelvo_core::Price(leg_price(legs.leg1, side_leg1))),
                                 kelvo_core::TimeInForce::GTC, quantity);
    Order leg2 = build_leg_order(next_leg_order_id_++, legs.leg2, side_leg2,
                                 kelvo_core::OrderType::limit(kelvo_core::Price(leg_price(legs.leg2, side_leg2))),
                                 kelvo_core::TimeInForce::GTC, quantity);

    // Legs go through submit, so in auction mode they are only queued and return no fills. If the
    // second leg fails, the first leg's trades remain.
    auto first = submit(std::move(leg1));
    if (!first) return std::move(first.error());
    auto second = submit(std::move(leg2));
    if (!second) return std::move(second.error());

    std::vector<MatchFill> fills = std::move(first.value());
    fills.insert(fills.end(), second.value().begin(), second.value().end());
    counters_.total_cross_fills = saturating_add(counters_.total_cross_fills, fills.size());
    // The estimate is counted once per execution that produced any fill, whichever leg traded.
    if (!fills.empty()) counters_.total_arbitrage_profit += estimated_profit;
    return fills;
}

MatchingEngineSnapshot MultiAssetMatchingEngine::snapshot() const {
    MatchingEngineSnapshot snap;
    snap.batch_mode = batch_mode_;
    // Snapshots carry no time; the field is always 0 here.
    snap.timestamp_ns = 0;
    snap.engines.reserve(books_.size());
    for (const auto& [instrument, book] : books_) {
        L2Snapshot s;
        s.instrument = instrument;
        s.best_bid = book->best_bid();
        s.best_ask = book->best_ask();
        BookDepth depth = book->depth(20);
        s.bid_depth = std::move(depth.bids);
        s.ask_depth = std::move(depth.asks);
        s.trade_count = book->stats.total_fills;
        snap.engines.push_back(std::move(s));
    }
    snap.cross_pairs = cross_pairs_;
    return snap;
}

// All pairs are validated before anything is cleared, so a refused snapshot leaves the engine as
// it was.
Status MultiAssetMatchingEngine::restore(MatchingEngineSnapshot snap) {
    for (const auto& pair : snap.cross_pairs)
        if (auto refused = validate_pair(pair)) return refused;

    // Clearing drops resting book orders and dark orders. The fill-id and leg-id counters and the
    // other counters survive.
    books_.clear();
    dark_books_.clear();
    pending_.clear();
    last_clearing_price_.clear();
    // Unkeyable instruments are skipped and duplicates collapse, as register_instrument decides.
    for (const auto& e : snap.engines) register_instrument(e.instrument);
    cross_pairs_ = std::move(snap.cross_pairs);
    batch_mode_ = snap.batch_mode;
    // Needed when the snapshot lists no instruments: register_instrument is then never called, and
    // the count would stay stale.
    counters_.total_assets = books_.size();
    return std::nullopt;
}

}  // namespace kelvo_backtest::l3
