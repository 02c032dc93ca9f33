// Python class `MultiAssetMatchingEngine`: construction, text form, instruments, cross pairs, batch mode and the
// per-instrument queries; the order-entry members live in matching_l3_orders.cpp, snapshots in
// matching_l3_snapshot.cpp, the value classes in matching_l3_values.cpp. Registration adds the engine class, then
// `DarkOrder`, `CrossPair`, `AuctionResult` and `ArbitrageOpportunity`.
#include "backtest/python/matching_l3.hpp"

#include "backtest/python/error.hpp"
#include "backtest/python/registrations.hpp"
#include "backtest/python/bind_names.hpp"
#include "backtest/python/types.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"

#include <string>
#include <vector>

namespace kelvo_backtest::python {

using Engine = l3::MultiAssetMatchingEngine;

// Every level-3 engine error that reaches Python goes through here, so the error code kMatchingL3
// and the use of the error's display text are set in one place; callers treat it as never
// returning.
void raise_l3(const l3::MatchingL3Error& e) { raise(kMatchingL3, e.display()); }

// The list is created at full size and each slot is filled with PyList_SET_ITEM, which steals a
// reference, so release() hands each fill dict to the list; fills keep the engine's order.
Ref fills_to_pylist(const std::vector<MatchFill>& fills) {
    Ref list = kelvo_bind::new_list((Py_ssize_t)fills.size());
    for (size_t i = 0; i < fills.size(); ++i)
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, match_fill_to_dict(fills[i]).release());
    return list;
}

// Matching is done on the lower-cased text, so "Auction" and "AUCTION" both pick Auction, and
// "DarkPool" becomes "darkpool" and is accepted; any other text falls through to the ValueError,
// which shows the lower-cased form.
l3::BatchMode parse_batch_mode(PyObject* text) {
    std::string t = lowered(text);
    if (t == "continuous") return l3::BatchMode::Continuous;
    if (t == "auction") return l3::BatchMode::Auction;
    if (t == "dark_pool" || t == "darkpool") return l3::BatchMode::DarkPool;
    kelvo_bind::raise_value_error("invalid batch mode: " + t +
                                  " (expected 'continuous' / 'auction' / 'dark_pool')");
}

namespace {

// Holds the engine class once make_box_class has created it; it is filled on the first call to
// l3_engine_class.
kelvo_bind::ClassCell g_engine;

// An empty optional becomes None; otherwise the raw double inside the price is returned.
Ref optional_price(std::optional<kelvo_core::Price> p) { return p ? kelvo_bind::f64(p->value) : kelvo_bind::none(); }

// The instrument argument of a query: a dict, parsed before the engine is taken.
kelvo_core::Instrument instrument_arg(const Args& a, size_t i) {
    // The argument must already be a dict before parse_instrument sees it; parsing happens here so
    // that errors from it come before any borrow of the engine.
    kelvo_bind::Dict d = arg<kelvo_bind::Dict>(a, i);
    return parse_instrument(d.obj);
}

// The book of a registered instrument; BacktestError "MatchingL3" (AssetNotFound) otherwise.
const Engine::Book& book_of(const Engine& engine, const kelvo_core::Instrument& instrument) {
    // find_book yields either a book pointer or an error; raise_l3 does not return, so the
    // dereference only runs for a registered instrument. The reference points into the engine, so
    // callers keep their Read borrow alive while they use it.
    auto found = engine.find_book(instrument);
    if (!found) raise_l3(found.error());
    return *found.value();
}

// kNew takes no arguments; the box holds a default-constructed engine with no instruments and no
// pairs.
Ref construct(PyTypeObject* type, const Args&) { return kelvo_bind::new_box<PyMultiAssetMatchingEngine>(type); }
const Signature kNew{"MultiAssetMatchingEngine", {}, 0};

// For an engine with two instruments and one pair, the text starts
// "MultiAssetMatchingEngine(assets=2, cross_pairs=1, batch_mode=" and ends with the engine's own
// mode text.
Ref repr(PyObject* self) {
    Read<PyMultiAssetMatchingEngine> r(self);
    return kelvo_bind::str("MultiAssetMatchingEngine(assets=" + std::to_string(r->engine.asset_count()) +
                           ", cross_pairs=" + std::to_string(r->engine.cross_pair_count()) + ", batch_mode=" +
                           std::string(l3::batch_mode_text(r->engine.batch_mode())) + ")");
}

const Signature kRegisterInstrument{"MultiAssetMatchingEngine.register_instrument", {"instrument"}};
// The instrument dict is parsed before the exclusive borrow is taken, so a malformed dict raises
// without touching the engine. The engine call's result is not checked.
Ref register_instrument(PyObject* self, const Args& a) {
    kelvo_core::Instrument instrument = instrument_arg(a, 0);
    Write<PyMultiAssetMatchingEngine> w(self);
    w->engine.register_instrument(instrument);
    return kelvo_bind::none();
}

const Signature kRegisterCrossPair{"MultiAssetMatchingEngine.register_cross_pair", {"pair"}};
// cross_pair_from_any only turns a non-finite max_quantity into 0.0. The engine itself refuses a
// bad pair by returning an error, and that error is raised here.
Ref register_cross_pair(PyObject* self, const Args& a) {
    l3::CrossPair pair = cross_pair_from_any(a[0]);
    Write<PyMultiAssetMatchingEngine> w(self);
    if (auto refused = w->engine.register_cross_pair(std::move(pair))) raise_l3(*refused);
    return kelvo_bind::none();
}

const Signature kSetBatchMode{"MultiAssetMatchingEngine.set_batch_mode", {"mode"}};
// The text is parsed before the borrow, so an unknown mode raises ValueError and leaves the
// current mode as it was.
Ref set_batch_mode(PyObject* self, const Args& a) {
    kelvo_bind::Str mode = arg<kelvo_bind::Str>(a, 0);
    l3::BatchMode m = parse_batch_mode(mode.obj);
    Write<PyMultiAssetMatchingEngine> w(self);
    w->engine.set_batch_mode(m);
    return kelvo_bind::none();
}

// Reports the same text that repr and snapshot use, so the value can be passed back to
// set_batch_mode or restore.
Ref batch_mode(PyObject* self) {
    Read<PyMultiAssetMatchingEngine> r(self);
    return kelvo_bind::str(l3::batch_mode_text(r->engine.batch_mode()));
}
Ref asset_count(PyObject* self) { return kelvo_bind::u64(Read<PyMultiAssetMatchingEngine>(self)->engine.asset_count()); }
Ref cross_pair_count(PyObject* self) {
    return kelvo_bind::u64(Read<PyMultiAssetMatchingEngine>(self)->engine.cross_pair_count());
}
// The counters are copied out while the engine is borrowed. The temporary Read ends with the full
// expression on this line, so building the dict below does not hold the engine.
Ref stats(PyObject* self) {
    l3::EngineCounters c = Read<PyMultiAssetMatchingEngine>(self)->engine.counters();
    Ref d = kelvo_bind::new_dict();
    kelvo_bind::set_item(d.get(), "total_assets", kelvo_bind::u64(c.total_assets));
    kelvo_bind::set_item(d.get(), "total_cross_fills", kelvo_bind::u64(c.total_cross_fills));
    kelvo_bind::set_item(d.get(), "total_batch_fills", kelvo_bind::u64(c.total_batch_fills));
    kelvo_bind::set_item(d.get(), "total_dark_fills", kelvo_bind::u64(c.total_dark_fills));
    kelvo_bind::set_item(d.get(), "total_arbitrage_profit", kelvo_bind::f64(c.total_arbitrage_profit));
    return d;
}

const Signature kBestBid{"MultiAssetMatchingEngine.best_bid", {"instrument"}};
Ref best_bid(PyObject* self, const Args& a) {
    kelvo_core::Instrument instrument = instrument_arg(a, 0);
    Read<PyMultiAssetMatchingEngine> r(self);
    // An instrument that was never registered raises BacktestError "MatchingL3" from book_of, not
    // None; None means the instrument is registered but its bid side is empty.
    return optional_price(book_of(r->engine, instrument).best_bid());
}

const Signature kBestAsk{"MultiAssetMatchingEngine.best_ask", {"instrument"}};
Ref best_ask(PyObject* self, const Args& a) {
    kelvo_core::Instrument instrument = instrument_arg(a, 0);
    Read<PyMultiAssetMatchingEngine> r(self);
    return optional_price(book_of(r->engine, instrument).best_ask());
}

const Signature kSpread{"MultiAssetMatchingEngine.spread", {"instrument"}};
Ref spread(PyObject* self, const Args& a) {
    kelvo_core::Instrument instrument = instrument_arg(a, 0);
    Read<PyMultiAssetMatchingEngine> r(self);
    // spread returns an optional double, not a Price, so it is converted directly instead of
    // through optional_price.
    auto s = book_of(r->engine, instrument).spread();
    return s ? kelvo_bind::f64(*s) : kelvo_bind::none();
}

const Signature kDepth{"MultiAssetMatchingEngine.depth", {"instrument", "levels"}, {"10"}};
// levels defaults to 10. Both arguments are converted before the instrument is parsed, so a bad
// levels value is reported before a bad instrument dict. The inner scope ends the borrow before
// the rows are turned into Python lists.
Ref depth(PyObject* self, const Args& a) {
    kelvo_bind::Dict d = arg<kelvo_bind::Dict>(a, 0);
    const uint64_t levels = arg<uint64_t>(a, 1);
    kelvo_core::Instrument instrument = parse_instrument(d.obj);
    BookDepth rows;
    {
        Read<PyMultiAssetMatchingEngine> r(self);
        rows = book_of(r->engine, instrument).depth((size_t)levels);
    }
    Ref out = kelvo_bind::new_dict();
    kelvo_bind::set_item(out.get(), "bids", levels_to_pylist(rows.bids));
    kelvo_bind::set_item(out.get(), "asks", levels_to_pylist(rows.asks));
    return out;
}

const Signature kActiveOrderCount{"MultiAssetMatchingEngine.active_order_count", {"instrument"}};
Ref active_order_count(PyObject* self, const Args& a) {
    kelvo_core::Instrument instrument = instrument_arg(a, 0);
    Read<PyMultiAssetMatchingEngine> r(self);
    return kelvo_bind::u64(book_of(r->engine, instrument).active_order_count());
}

const Signature kFillCount{"MultiAssetMatchingEngine.fill_count", {"instrument"}};
Ref fill_count(PyObject* self, const Args& a) {
    kelvo_core::Instrument instrument = instrument_arg(a, 0);
    Read<PyMultiAssetMatchingEngine> r(self);
    // Reads the live stats field of the book directly, while stats_of copies the whole group
    // through stats_snapshot.
    return kelvo_bind::u64(book_of(r->engine, instrument).stats.total_fills);
}

const Signature kStatsOf{"MultiAssetMatchingEngine.stats_of", {"instrument"}};
// The snapshot is copied inside the scope, so the dict below is built after the shared borrow has
// ended.
Ref stats_of(PyObject* self, const Args& a) {
    kelvo_core::Instrument instrument = instrument_arg(a, 0);
    l2::MatchingStats s;
    {
        Read<PyMultiAssetMatchingEngine> r(self);
        s = book_of(r->engine, instrument).stats_snapshot();
    }
    Ref d = kelvo_bind::new_dict();
    kelvo_bind::set_item(d.get(), "total_fills", kelvo_bind::u64(s.total_fills));
    kelvo_bind::set_item(d.get(), "total_volume", kelvo_bind::u64(s.total_volume));
    kelvo_bind::set_item(d.get(), "total_turnover", kelvo_bind::u64(s.total_turnover));
    kelvo_bind::set_item(d.get(), "matched_orders", kelvo_bind::u64(s.matched_orders));
    return d;
}

// Must end with the null entry: all_methods walks this table until ml_name is null.
PyMethodDef g_query_methods[] = {
    kelvo_bind::method<kRegisterInstrument, register_instrument>(
        "register_instrument",
                "注册品种并为其创建订单簿(重复注册不影响已有订单簿)。instrument: 品种字典。"),
    kelvo_bind::method<kRegisterCrossPair, register_cross_pair>(
        "register_cross_pair",
                "注册跨资产交易对并注册其两腿品种。pair: CrossPair 对象或交易对字典"
        "(leg1, leg2, ratio, max_quantity)。两腿相同或比率非正数时抛出 BacktestError。"),
    kelvo_bind::method<kSetBatchMode, set_batch_mode>(
        "set_batch_mode",
                "设置路由模式: \"continuous\"(连续撮合)、\"auction\"(集合竞价排队)或 \"dark_pool\"(暗池)。"),
    kelvo_bind::method<kBestBid, best_bid>("best_bid",
                                           "品种的最优买价; 没有买单时为 None。"),
    kelvo_bind::method<kBestAsk, best_ask>("best_ask",
                                           "品种的最优卖价; 没有卖单时为 None。"),
    kelvo_bind::method<kSpread, spread>("spread",
                                        "买卖价差; 任一侧为空时为 None。"),
    kelvo_bind::method<kDepth, depth>("depth",
                                                                            "品种的订单簿深度: {\"bids\": [...], \"asks\": [...]}, 最优价在前。"),
    kelvo_bind::method<kActiveOrderCount, active_order_count>(
        "active_order_count", "品种订单簿中登记的挂单数量。"),
    kelvo_bind::method<kFillCount, fill_count>("fill_count",
                                               "品种订单簿的成交笔数。"),
    kelvo_bind::method<kStatsOf, stats_of>(
        "stats_of",                     "品种订单簿的计数: total_fills, total_volume, total_turnover, matched_orders。"),
    {nullptr, nullptr, 0, nullptr},
};

// Read-only properties; each getter takes its own shared borrow. The null entry marks the end of
// the table for CPython.
PyGetSetDef g_getset[] = {
    kelvo_bind::property<batch_mode>("batch_mode", "当前路由模式: \"continuous\"、\"auction\" 或 \"dark_pool\"。"),
    kelvo_bind::property<asset_count>("asset_count", "已注册的品种数量。"),
    kelvo_bind::property<cross_pair_count>("cross_pair_count", "已注册的跨资产交易对数量(含重复)。"),
    kelvo_bind::property<stats>("stats",
                                "引擎计数: total_assets, total_cross_fills, total_batch_fills, total_dark_fills, "
                                "total_arbitrage_profit。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// One method table from the three parts of the class.
PyMethodDef* all_methods() {
    // Built once, on the first call. The three tables are copied entry by entry up to each one's
    // null entry, in the order query, order, snapshot, and a single null entry is added at the
    // end. The static vector lives for the whole process, so the pointer returned below stays
    // valid after the class has been created.
    static std::vector<PyMethodDef> table = [] {
        std::vector<PyMethodDef> t;
        for (PyMethodDef* part : {g_query_methods, g_order_methods, g_snapshot_methods})
            for (PyMethodDef* m = part; m->ml_name; ++m) t.push_back(*m);
        t.push_back({nullptr, nullptr, 0, nullptr});
        return t;
    }();
    return table.data();
}

}  // namespace

PyTypeObject* l3_engine_class() {
    // The spec is built on the first call, and that is when all_methods merges the method tables
    // of the three source files.
    static const kelvo_bind::ClassSpec spec{
        .name = "MultiAssetMatchingEngine",
        .doc =                "多资产撮合引擎: 每个注册品种一个订单簿, 支持连续撮合、集合竞价与暗池三种路由模式, "
               "跨资产交易对与套利检测执行, 以及快照与恢复。\n\n"
               "引擎错误以 BacktestError 抛出, 错误码为 \"MatchingL3\"。",
        .methods = all_methods(),
        .getset = g_getset,
        .tp_new = &kelvo_bind::constructor<kNew, construct>,
        .repr = &kelvo_bind::unary<repr>,
    };
    // g_engine holds the class once it has been made, so later calls and repeated imports get the
    // same type object.
    return kelvo_bind::make_box_class<PyMultiAssetMatchingEngine>(g_engine, spec);
}

void register_matching_l3(PyObject* m) {
    // The engine class is added first, then the value classes; each add creates its class if no
    // earlier call has done so.
    kelvo_bind::add_class(m, l3_engine_class());
    kelvo_bind::add_class(m, dark_order_class());
    kelvo_bind::add_class(m, cross_pair_class());
    kelvo_bind::add_class(m, auction_result_class());
    kelvo_bind::add_class(m, arbitrage_opportunity_class());
}

}  // namespace kelvo_backtest::python
