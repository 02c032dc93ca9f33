// Python `RunResult` and `RunStats`: read-only views of a finished run and of the counters after one step.
// A RunResult shares the engine's append-only record lists up to the length they had when the run ended, so making
// one copies nothing; each property access builds a fresh Python list or dict from the native records.
#include "backtest/python/engine_internal.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/method.hpp"

#include <optional>
#include <string>

namespace kelvo_backtest::python {

using namespace kelvo_bind;
using kelvo_backtest::engine::InstrumentValues;
using kelvo_backtest::engine::NavPoint;
using kelvo_backtest::engine::RunResult;
using kelvo_backtest::engine::RunStats;
namespace text = kelvo_core::text;

// Builds a 3-tuple for spot instruments and a 5-tuple for swaps, for example ("spot", "BTC",
// "USDT"). The leading label has an explicit length of 4, which fits both "spot" and "swap". Base
// and quote are passed as pointer plus size, so exactly text.size() bytes of each are read.
Ref instrument_to_tuple(const kelvo_core::Instrument& i) {
    if (i.is_spot()) return check(Py_BuildValue("(s#s#s#)", "spot", (Py_ssize_t)4, i.base.text.data(),
                                                (Py_ssize_t)i.base.text.size(), i.quote.text.data(),
                                                (Py_ssize_t)i.quote.text.size()));
    // Any settle value other than UsdMargin is labelled "coin_margin".
    const char* settle = i.settle == kelvo_core::SwapSettle::UsdMargin ? "usd_margin" : "coin_margin";
    // The settle label is passed as a C string ("s") and the contract size as a Python float
    // ("d"), after the same base and quote fields as the spot case.
    return check(Py_BuildValue("(s#s#s#sd)", "swap", (Py_ssize_t)4, i.base.text.data(), (Py_ssize_t)i.base.text.size(),
                               i.quote.text.data(), (Py_ssize_t)i.quote.text.size(), settle, i.contract_size));
}

namespace {

// {instrument tuple: value}, each value the list's own or, when given, `same` for every instrument.
Ref values_dict(const InstrumentValues& values, std::optional<double> same = std::nullopt) {
    // Each entry is converted to its tuple key. If two instruments give equal tuples, the later
    // PyDict_SetItem replaces the earlier value. When `same` is set (risk_dict passes 0.0), every
    // key gets that value instead of the list's own.
    Ref d = new_dict();
    for (const auto& [instrument, v] : values) {
        Ref k = instrument_to_tuple(instrument);
        // Example: for positions {BTC spot: 2.5}, `same` = 0.0 gives {("spot", "BTC", "USDT"):
        // 0.0}, and no `same` gives 2.5.
        Ref val = f64(same ? *same : v);
        check_status(PyDict_SetItem(d.get(), k.get(), val.get()));
    }
    return d;
}

// The list is preallocated at the curve's length and every slot is filled in order.
// PyList_SET_ITEM takes over the tuple's reference, so nothing is released on success.
Ref curve_list(const kelvo_backtest::engine::LogView<NavPoint>& curve) {
    Ref list = new_list((Py_ssize_t)curve.size());
    for (size_t k = 0; k < curve.size(); ++k) {
        // "L" carries the signed nanosecond timestamp and "d" the NAV, giving (timestamp_ns, nav)
        // pairs. A failed build leaves the Python error set for PyErrorSet.
        PyObject* t = Py_BuildValue("(Ld)", (long long)curve[k].timestamp_ns, curve[k].nav);
        if (!t) throw PyErrorSet{};
        PyList_SET_ITEM(list.get(), (Py_ssize_t)k, t);
    }
    return list;
}

// The per-leg entries are keyed by the instruments in `positions`. Delta per leg is the position
// itself, and gamma per leg is 0.0 for every held instrument. The portfolio-wide figures come from
// risk_metrics.
Ref risk_dict(const RunResult& r) {
    const auto& m = r.risk_metrics;
    Ref d = new_dict();
    set_item(d.get(), "per_leg_delta", values_dict(r.positions));
    set_item(d.get(), "portfolio_delta", f64(m.portfolio_delta));
    set_item(d.get(), "per_leg_gamma", values_dict(r.positions, 0.0));
    set_item(d.get(), "total_gamma", f64(m.total_gamma));
    set_item(d.get(), "vega", f64(m.vega));
    set_item(d.get(), "sharpe_with_legs", f64(m.sharpe_with_legs));
    return d;
}


// Joins the whole-second and nanosecond parts of the run's duration. For example, 2 seconds and
// 500000000 nanos give 2.5.
double duration_secs(const RunResult& r) { return (double)r.duration_secs + (double)r.duration_nanos / 1e9; }




// d[key] = value with an interned key (the record lists build millions of these).
void put(PyObject* d, PyObject* key, Ref value) { check_status(PyDict_SetItem(d, key, value.get())); }
using kelvo_backtest::python::interned;

// The interned key strings are static, so they are created on the first access and reused by every
// later call and every record.
Ref get_trades(PyObject* self) {
    static PyObject* const kTs = interned("timestamp_ns");
    static PyObject* const kPrice = interned("price");
    static PyObject* const kQty = interned("quantity");
    static PyObject* const kBuyer = interned("buyer_order_id");
    static PyObject* const kSeller = interned("seller_order_id");
    static PyObject* const kPnl = interned("realized_pnl");
    static PyObject* const kCommission = interned("commission");
    static PyObject* const kNet = interned("net_quantity");
    Read<RunResult> r(self);
    // The list has exactly one slot per trade. Each slot receives its dict through release(),
    // which moves ownership into the list.
    Ref list = new_list((Py_ssize_t)r->trades.size());
    for (size_t k = 0; k < r->trades.size(); ++k) {
        // By value: building the dict may run Python code (a finaliser) that makes the engine append to the
        // shared list, which may move its elements.
        const kelvo_core::TradeRecord t = r->trades[k];
        Ref d = new_dict();
        put(d.get(), kTs, i64(t.timestamp_ns));
        put(d.get(), kPrice, f64(t.price));
        put(d.get(), kQty, f64(t.quantity));
        put(d.get(), kBuyer, u64(t.buyer_order_id));
        put(d.get(), kSeller, u64(t.seller_order_id));
        // PnL, commission and net quantity are held as integer micro-units and converted with
        // from_micros. Price and quantity are already doubles.
        put(d.get(), kPnl, f64(kelvo_core::from_micros(t.realized_pnl)));
        put(d.get(), kCommission, f64(kelvo_core::from_micros(t.commission)));
        put(d.get(), kNet, f64(kelvo_core::from_micros(t.net_quantity)));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)k, d.release());
    }
    return list;
}

// Each fill becomes a dict whose side is one of two shared interned strings, "Buy" or "Sell". Its
// instrument is a tuple built once per instrument index.
Ref get_fills_detail(PyObject* self) {
    static PyObject* const kTs = interned("timestamp_ns");
    static PyObject* const kInstrument = interned("instrument");
    static PyObject* const kTaker = interned("taker_order_id");
    static PyObject* const kMaker = interned("maker_order_id");
    static PyObject* const kSide = interned("taker_side");
    static PyObject* const kPrice = interned("price");
    static PyObject* const kQty = interned("quantity");
    static PyObject* const kBuy = interned("Buy");
    static PyObject* const kSell = interned("Sell");
    Read<RunResult> r(self);
    // One tuple per instrument, shared by every fill of that instrument.
    std::vector<Ref> tuples(r->instruments ? r->instruments->size() : 0);
    Ref list = new_list((Py_ssize_t)r->fills_detail.size());
    for (size_t k = 0; k < r->fills_detail.size(); ++k) {
        const kelvo_core::portfolio::FillRecord f = r->fills_detail[k];  // by value, as in get_trades
        // A reference into the cache, so the tuple built below stays stored for later fills of the
        // same instrument.
        Ref& tuple = tuples[f.instrument];
        if (!tuple) {
            // The instrument is copied out before Python objects are built from it, for the same
            // reason the fill is copied.
            const kelvo_core::Instrument instrument = r->instrument(f.instrument);
            tuple = instrument_to_tuple(instrument);
        }
        Ref d = new_dict();
        put(d.get(), kTs, i64(f.timestamp_ns));
        // put takes the Ref by value, so the dict gets its own reference while the cached tuple
        // stays in place.
        put(d.get(), kInstrument, tuple);
        put(d.get(), kTaker, u64(f.taker_order_id));
        put(d.get(), kMaker, u64(f.maker_order_id));
        // Ref::borrow adds a reference to the shared interned string, so the static keeps its own
        // reference.
        put(d.get(), kSide, Ref::borrow(f.taker_side == kelvo_core::Side::Buy ? kBuy : kSell));
        put(d.get(), kPrice, f64(f.price));
        put(d.get(), kQty, f64(f.quantity));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)k, d.release());
    }
    return list;
}

// Has 21 keys. The record lists appear only as counts (trades_count, equity_curve_points,
// bar_nav_curve_points). total_funding_pnl, rebalances_triggered, marks and leg_targets are left
// out; they are reachable only as attributes.
Ref to_dict(PyObject* self) {
    Read<RunResult> r(self);
    Ref d = new_dict();
    set_item(d.get(), "events_processed", u64(r->events_processed));
    set_item(d.get(), "orders_accepted", u64(r->orders_accepted));
    set_item(d.get(), "orders_rejected", u64(r->orders_rejected));
    set_item(d.get(), "fills", u64(r->fills));
    set_item(d.get(), "orders_cancelled", u64(r->orders_cancelled));
    set_item(d.get(), "orders_modified", u64(r->orders_modified));
    set_item(d.get(), "total_pnl", f64(r->total_pnl));
    set_item(d.get(), "max_drawdown", f64(r->max_drawdown));
    set_item(d.get(), "final_nav", f64(r->final_nav));
    set_item(d.get(), "duration_secs", f64(duration_secs(*r)));
    set_item(d.get(), "final_time_ns", i64(r->final_time_ns));
    set_item(d.get(), "total_fees", f64(r->total_fees));
    set_item(d.get(), "nav_peak", f64(r->nav_peak));
    set_item(d.get(), "max_drawdown_pct", f64(r->max_drawdown_pct));
    set_item(d.get(), "win_rate", f64(r->win_rate));
    set_item(d.get(), "sharpe_ratio", f64(r->sharpe_ratio));
    // Counts come from size(), so no per-record Python objects are built here.
    set_item(d.get(), "trades_count", u64(r->trades.size()));
    set_item(d.get(), "equity_curve_points", u64(r->equity_curve.size()));
    set_item(d.get(), "bar_nav_curve_points", u64(r->bar_nav_curve.size()));
    set_item(d.get(), "positions", values_dict(r->positions));
    set_item(d.get(), "risk_metrics", risk_dict(*r));
    return d;
}

// Money figures are shown with 2 decimals and fees with 4. win_rate is scaled to a percentage, so
// 0.625 shows as "62.50%".
Ref result_repr(PyObject* self) {
    Read<RunResult> r(self);
    std::string s = "RunResult(events=" + std::to_string(r->events_processed) +
                    ", accepted=" + std::to_string(r->orders_accepted) +
                    ", rejected=" + std::to_string(r->orders_rejected) + ", fills=" + std::to_string(r->fills) +
                    ", pnl=" + text::fixed(r->total_pnl, 2) + ", drawdown=" + text::fixed(r->max_drawdown, 2) +
                    ", nav=" + text::fixed(r->final_nav, 2) + ", fees=" + text::fixed(r->total_fees, 4) +
                    ", win_rate=" + text::fixed(r->win_rate * 100.0, 2) + "%, sharpe=" +
                    text::fixed(r->sharpe_ratio, 2) + ")";
    return str(s);
}

// Null-terminated method table of RunResult, holding only to_dict.
PyMethodDef kResultMethods[] = {
    method0<to_dict>("to_dict",
                "转换为普通字典(21 个键):计数、盈亏与风险指标,列表只给出条数(trades_count、equity_curve_points、"
        "bar_nav_curve_points),另含 positions 与 risk_metrics。"),
    {nullptr, nullptr, 0, nullptr},
};

// member entries read a RunResult field directly. computed entries pass the RunResult to a
// function. property entries receive self. Every list or dict attribute is rebuilt on each access.
// The table ends with a null sentinel.
PyGetSetDef kResultGetSet[] = {
    member<&RunResult::events_processed, RunResult>("events_processed", "引擎处理的事件数。"),
    member<&RunResult::orders_accepted, RunResult>("orders_accepted", "被接受的下单数。"),
    member<&RunResult::orders_rejected, RunResult>("orders_rejected", "未被接受的下单数。"),
    member<&RunResult::fills, RunResult>("fills", "成交笔数。"),
    member<&RunResult::orders_cancelled, RunResult>("orders_cancelled", "成功从订单簿撤下的撤单数。"),
    member<&RunResult::orders_modified, RunResult>("orders_modified", "处理的改单事件数。"),
    member<&RunResult::total_pnl>("total_pnl", "期末净值减初始资金。"),
    member<&RunResult::max_drawdown>("max_drawdown", "最大回撤(金额)。"),
    member<&RunResult::final_nav>("final_nav", "期末净值。"),
    computed<RunResult, duration_secs>("duration_secs", "run 调用的实际耗时(秒)。"),
    member<&RunResult::final_time_ns>("final_time_ns", "结束时的引擎时钟(纳秒)。"),
    member<&RunResult::total_fees>("total_fees", "手续费合计。"),
    member<&RunResult::nav_peak>("nav_peak", "回撤计算中的净值峰值。"),
    member<&RunResult::max_drawdown_pct>("max_drawdown_pct", "最大回撤比例(0 到 1,相对于回撤发生时的峰值)。"),
    member<&RunResult::win_rate>("win_rate", "盈利平仓数 / 平仓数。"),
    member<&RunResult::sharpe_ratio>("sharpe_ratio", "按每笔成交对数收益计算并乘以 sqrt(35040) 年化的夏普比率。"),
    member<&RunResult::total_funding_pnl>("total_funding_pnl", "资金费率结算合计。"),
    member<&RunResult::rebalances_triggered>("rebalances_triggered", "再平衡产生的成交数合计。"),
    property<get_trades>("trades", "平仓记录列表(每次访问新建)。"),
    property<get_fills_detail>("fills_detail", "成交明细列表(每次访问新建)。"),
    computed<RunResult, [](const RunResult& r) { return curve_list(r.equity_curve); }>(
        "equity_curve", "净值曲线 [(timestamp_ns, nav)](每次访问新建)。"),
    computed<RunResult, [](const RunResult& r) { return curve_list(r.bar_nav_curve); }>(
        "bar_nav_curve", "bar 净值采样 [(timestamp_ns, nav)](每次访问新建)。"),
    computed<RunResult, [](const RunResult& r) { return values_dict(r.positions); }>(
        "positions", "期末持仓 {品种元组: 数量}。"),
    computed<RunResult, [](const RunResult& r) { return values_dict(r.marks); }>(
        "marks", "最新标记价格 {品种元组: 价格}。"),
    computed<RunResult, [](const RunResult& r) { return values_dict(r.leg_targets); }>(
        "leg_targets", "目标仓位 {品种元组: 目标}。"),
    computed<RunResult, risk_dict>("risk_metrics", "风险报告字典。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};


// Shows only events, fills and total_pnl; total_pnl is rounded to 2 decimals.
Ref stats_repr(PyObject* self) {
    Read<RunStats> s(self);
    return str("RunStats(events=" + std::to_string(s->events_processed) + ", fills=" + std::to_string(s->fills) +
               ", pnl=" + text::fixed(s->total_pnl, 2) + ")");
}

// Read-only counters of RunStats. total_pnl accumulates taker cash flow, and pnl_peak is its
// highest value so far.
PyGetSetDef kStatsGetSet[] = {
    member<&RunStats::events_processed, RunStats>("events_processed", "已处理的事件数。"),
    member<&RunStats::orders_accepted, RunStats>("orders_accepted", "被接受的下单数。"),
    member<&RunStats::orders_rejected, RunStats>("orders_rejected", "未被接受的下单数。"),
    member<&RunStats::fills, RunStats>("fills", "成交笔数。"),
    member<&RunStats::orders_cancelled, RunStats>("orders_cancelled", "成功撤单数。"),
    member<&RunStats::orders_modified, RunStats>("orders_modified", "改单事件数。"),
    member<&RunStats::total_pnl>("total_pnl", "吃单现金流累计(卖出加、买入减)。"),
    member<&RunStats::pnl_peak>("pnl_peak", "total_pnl 的历史最大值。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These cells hold the RunResult and RunStats class objects. The accessors below hand them to the
// other translation units.
ClassCell g_result_cell;
ClassCell g_stats_cell;

}  // namespace

ClassCell& run_result_cell() { return g_result_cell; }
ClassCell& run_stats_cell() { return g_stats_cell; }

// Sets up RunResult with its methods, getters and repr, then boxes RunResult values through
// g_result_cell.
PyTypeObject* run_result_class() {
    ClassSpec spec{"RunResult",
                   "回测运行结果(只读,由 BacktestEngine.run 返回)。\n\n"
                   "结果与引擎共享只追加的原生记录,不随引擎后续运行而改变。列表与字典类属性(trades、fills_detail、"
                   "equity_curve、bar_nav_curve、positions 等)在每次访问时新建 Python 对象,大结果请只访问一次并保存。"};
    spec.methods = kResultMethods;
    spec.getset = kResultGetSet;
    spec.repr = &unary<result_repr>;
    return make_box_class<RunResult>(g_result_cell, spec);
}

// RunStats has getters and a repr but no methods.
PyTypeObject* run_stats_class() {
    ClassSpec spec{"RunStats", "单步运行后的引擎计数(只读,由 BacktestEngine.step 返回)。"};
    spec.getset = kStatsGetSet;
    spec.repr = &unary<stats_repr>;
    return make_box_class<RunStats>(g_stats_cell, spec);
}

}  // namespace kelvo_backtest::python
