// Python class `L1MatchingEngine`: one level-1 engine; orders go in as order dicts, results come back as dicts.
// Mutating methods take the instance exclusively, reads take it shared.
#include "backtest/matching/l1.hpp"
#include "backtest/python/registrations.hpp"
#include "backtest/python/bind_names.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kelvo_backtest::python {

// What the binding remembers of the instrument dict the previous submission named: most callers pass the same dict
// object every time. A dict's stamp is unique to the dict and its contents (the interpreter gives every new dict and
// every change a new one), so the memo needs no hold on the dict, which could otherwise form a cycle through it.
struct InstrumentMemo {
    const PyObject* dict = nullptr;  // compared, never used
    uint64_t stamp = 0;  // 0: nothing remembered
    kelvo_core::Instrument instrument;
    L1Book* book = nullptr;  // the engine's book of `instrument`, once one was needed
};

struct PyL1MatchingEngine {
    L1MatchingEngine engine;
    InstrumentMemo memo;
    std::vector<MatchFill> spare_fills;  // the previous answer's fill buffer, reused by the next one
};

namespace {

kelvo_bind::ClassCell g_class;

std::optional<double> as_double(std::optional<kelvo_core::Price> p) {
    if (!p) return std::nullopt;
    return p->value;
}

Ref optional_float(std::optional<double> v) { return v ? kelvo_bind::f64(*v) : kelvo_bind::none(); }

const Signature kNew{"L1MatchingEngine", {"symbol"}, {"None"}};
Ref construct(PyTypeObject* type, const Args& a) {
    (void)arg<std::optional<kelvo_bind::Str>>(a, 0);  // checked, not kept: the engine serves every instrument
    return kelvo_bind::new_box<PyL1MatchingEngine>(type);
}

// A submission read by the quick read (see types.hpp); false, with nothing changed, when the dict needs the general
// read. Runs no Python code.
bool submit_plain(PyObject* self, PyObject* dict, SubmitResult& result) {
    PlainOrder p;
    if (!read_plain_order(dict, p)) return false;
    const uint64_t stamp = dict_stamp(p.instrument);
    Write<PyL1MatchingEngine> w(self);
    InstrumentMemo& memo = w->memo;
    if (stamp == 0 || memo.stamp != stamp || memo.dict != p.instrument) {
        kelvo_core::Instrument instrument;
        if (!read_plain_instrument(p.instrument, instrument)) return false;
        memo.dict = p.instrument;
        memo.stamp = stamp;
        memo.instrument = std::move(instrument);
        memo.book = nullptr;
    }
    // The clock is read only for an order that trades: its fills carry it. Nothing here reads the creation time of
    // a resting order (a fill is stamped with its taker's), so one from Python rests without.
    RestingOrder taker;
    taker.id = p.id;
    taker.quantity = p.quantity;
    taker.order_type.price = kelvo_core::Price{p.price};
    taker.side = p.side;
    taker.time_in_force = p.tif;
    result.fills = std::move(w->spare_fills);
    if (L1Book* book = w->engine.submit(memo.instrument, memo.book, taker, p.market, result)) memo.book = book;
    if (!result.fills.empty()) {
        const kelvo_core::Timestamp now = kelvo_core::now_ns();
        for (MatchFill& f : result.fills) f.timestamp_ns = now;
    }
    return true;
}

Ref submit_dict(PyObject* self, PyObject* dict) {
    SubmitResult result;
    if (!submit_plain(self, dict, result)) {
        kelvo_core::Order order = dict_to_order(dict);  // may run Python code: read before taking the engine
        Write<PyL1MatchingEngine> w(self);
        result = w->engine.submit(std::move(order));
    }
    // Building the answer may run Python code (a collection's finalizers), which may submit again: the fill buffer
    // is handed back only once the answer is built, and only to a free engine.
    Ref answer = submit_result_to_dict(result);
    auto* box = kelvo_bind::Box<PyL1MatchingEngine>::of(self);
    if (box->head.borrow.load(std::memory_order_relaxed) == 0 && box->value().spare_fills.capacity() == 0)
        box->value().spare_fills = std::move(result.fills);
    return answer;
}

const Signature kSubmit{"L1MatchingEngine.submit", {"order_dict"}};
Ref submit(PyObject* self, const Args& a) { return submit_dict(self, arg<kelvo_bind::Dict>(a, 0).obj); }

// The method's entry: the usual call, one dict passed by position, skips the general argument binding.
PyObject* submit_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)kelvo_bind::kSignatureNoted<&submit_entry, kSubmit>;
    if (nargs == 1 && !kwnames && PyDict_Check(args[0]))
        return kelvo_bind::guard([&] { return submit_dict(self, args[0]).release(); });
    return kelvo_bind::fastcall<kSubmit, submit>(self, args, nargs, kwnames);
}

const Signature kCancel{"L1MatchingEngine.cancel", {"order_id"}};
Ref cancel(PyObject* self, const Args& a) {
    const uint64_t id = arg<uint64_t>(a, 0);
    Write<PyL1MatchingEngine> w(self);
    return kelvo_bind::boolean(w->engine.cancel(id));
}

const Signature kDepth{"L1MatchingEngine.depth", {"levels"}, {"10"}};
Ref depth(PyObject* self, const Args& a) {
    const uint64_t levels = arg<uint64_t>(a, 0);
    BookDepth rows;
    {
        Read<PyL1MatchingEngine> r(self);
        rows = r->engine.depth((size_t)levels);
    }
    Ref bids = levels_to_pylist(rows.bids);
    Ref asks = levels_to_pylist(rows.asks);
    Ref d = kelvo_bind::new_dict();
    kelvo_bind::set_item(d.get(), "bids", std::move(bids));
    kelvo_bind::set_item(d.get(), "asks", std::move(asks));
    return d;
}

Ref clear_book(PyObject* self) {
    Write<PyL1MatchingEngine> w(self);
    w->engine.clear_book();
    return kelvo_bind::none();
}

const Signature kSeed{"L1MatchingEngine.seed_liquidity",
                      {"mid_price", "half_spread", "depth_levels", "size_per_level", "instrument", "next_id"}};
Ref seed_liquidity(PyObject* self, const Args& a) {
    const double mid_price = arg<double>(a, 0);
    const double half_spread = arg<double>(a, 1);
    const uint64_t depth_levels = arg<uint64_t>(a, 2);
    const double size_per_level = arg<double>(a, 3);
    const uint64_t next_id = arg<uint64_t>(a, 5);
    // The instrument's conversion error does not name the argument.
    kelvo_bind::Dict inst = kelvo_bind::from_py<kelvo_bind::Dict>(a[4]);
    kelvo_core::Instrument instrument = parse_instrument(inst.obj);
    Write<PyL1MatchingEngine> w(self);
    return kelvo_bind::u64(w->engine.seed_liquidity(mid_price, half_spread, depth_levels, size_per_level,
                                                    std::move(instrument), next_id));
}

Ref repr(PyObject* self) {
    Read<PyL1MatchingEngine> r(self);
    std::string s = "L1MatchingEngine(active_orders=" + std::to_string(r->engine.active_order_count()) +
                    ", best_bid=" + kelvo_core::text::debug_optional(as_double(r->engine.best_bid())) +
                    ", best_ask=" + kelvo_core::text::debug_optional(as_double(r->engine.best_ask())) + ")";
    return kelvo_bind::str(s);
}

Ref best_bid(PyObject* self) {
    Read<PyL1MatchingEngine> r(self);
    return optional_float(as_double(r->engine.best_bid()));
}

Ref best_ask(PyObject* self) {
    Read<PyL1MatchingEngine> r(self);
    return optional_float(as_double(r->engine.best_ask()));
}

Ref spread(PyObject* self) {
    Read<PyL1MatchingEngine> r(self);
    return optional_float(r->engine.spread());
}

Ref fill_count(PyObject* self) {
    Read<PyL1MatchingEngine> r(self);
    return kelvo_bind::u64(r->engine.fill_count());
}

Ref active_order_count(PyObject* self) {
    Read<PyL1MatchingEngine> r(self);
    return kelvo_bind::u64(r->engine.active_order_count());
}

PyMethodDef g_methods[] = {
    {"submit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&submit_entry)),
     METH_FASTCALL | METH_KEYWORDS,
                "提交订单并撮合。\n\n"
        "order_dict: 订单字典(id, instrument, side, type, quantity, tif, 限价单另需 price)。\n"
        "返回成交结果字典: fills, is_filled, is_partially_filled, remaining_quantity。"},
    kelvo_bind::method<kCancel, cancel>("cancel",
                                                                                "撤销挂单。找到并移除订单时返回 True, 否则返回 False。"),
    kelvo_bind::method<kDepth, depth>("depth",
                                                                            "查询订单簿深度。返回 {\"bids\": [...], \"asks\": [...]}, "
                                      "每档为 {price, quantity, order_count}, 最优价在前。"),
    kelvo_bind::method0<clear_book>("clear_book",
                                                                        "清空所有订单簿(成交计数保留)。"),
    kelvo_bind::method<kSeed, seed_liquidity>(
        "seed_liquidity",
                "围绕中间价注入对称的合成流动性(GTC 限价单)。\n\n"
        "卖单价格为 mid_price + half_spread * k, 买单价格为 mid_price - half_spread * k, "
        "k = 1..depth_levels, 每档数量 size_per_level, 订单编号从 next_id 开始。\n"
        "返回下一个可用的订单编号。"),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    kelvo_bind::property<best_bid>("best_bid", "最优买价; 没有买单时为 None。"),
    kelvo_bind::property<best_ask>("best_ask", "最优卖价; 没有卖单时为 None。"),
    kelvo_bind::property<spread>("spread", "买卖价差(最优卖价 - 最优买价); 任一侧为空时为 None。"),
    kelvo_bind::property<fill_count>("fill_count", "已产生的成交笔数, 也是下一笔成交的编号。"),
    kelvo_bind::property<active_order_count>("active_order_count", "订单簿中登记的挂单数量。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void register_matching_l1(PyObject* m) {
    kelvo_bind::ClassSpec spec{
        .name = "L1MatchingEngine",
        .doc =                "一级撮合引擎: 每个品种一个价格-时间优先订单簿。\n\n"
               "支持市价单和限价单, 成交价为挂单价格; 可注入对称的合成流动性用于回测。\n"
               "symbol 可省略或为 None; 该文本不影响引擎, 引擎服务于遇到的所有品种。",
        .methods = g_methods,
        .getset = g_getset,
        .tp_new = &kelvo_bind::constructor<kNew, construct>,
        .repr = &kelvo_bind::unary<repr>,
    };
    kelvo_bind::add_class(m, kelvo_bind::make_box_class<PyL1MatchingEngine>(g_class, spec));
}

}  // namespace kelvo_backtest::python
