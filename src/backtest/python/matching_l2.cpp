// Python classes `L2MatchingEngine` and `OrderBookEntry` of the `backtest` submodule.
#include "backtest/matching/l2.hpp"
#include "backtest/python/error.hpp"
#include "backtest/python/registrations.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"
#include "python/bind/signals.hpp"
#include "python/bind/types.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace kelvo_backtest::python {
namespace {

using namespace kelvo_bind;
using kelvo_backtest::l2::L2MatchingEngine;
using kelvo_backtest::l2::OrderBookEntry;

// Filled when register_matching_l2 runs; from_entries uses the entry cell to check each list
// item's type.
ClassCell g_engine_class;
ClassCell g_entry_class;

// What an `OrderBookEntry` object holds: the side as the lower-case text it was given.
struct PyEntry {
    uint64_t order_id;
    std::string side;  // "buy" or "sell"
    // Stored as given; from_entries replaces unusable values before they reach an engine.
    double price;
    double quantity;
    double filled_quantity;
};

Ref optional_price(std::optional<kelvo_core::Price> p) { return p ? f64(p->value) : none(); }
std::optional<double> as_double(std::optional<kelvo_core::Price> p) {
    return p ? std::optional<double>(p->value) : std::nullopt;
}

// ---- L2MatchingEngine ----

static const Signature kNew{"L2MatchingEngine", {"symbol"}, {"None"}};
// Builds a default engine in a new box of the requested type.
Ref engine_new(PyTypeObject* type, const Args& a) {
    (void)arg_or<std::optional<Str>>(a, 0, std::nullopt);  // accepted and not used: the engine serves any instrument
    return new_box<L2MatchingEngine>(type);
}

static const Signature kSubmit{"L2MatchingEngine.submit", {"order_dict"}};
Ref engine_submit(PyObject* self, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    // The dict is read before the engine is taken exclusively, so exclusive access covers only the
    // match itself.
    kelvo_core::Order order = dict_to_order(d.obj);
    Write<L2MatchingEngine> e(self);
    // The write access lives until the end of the statement, so the answer dict is built while the
    // engine is still held.
    return submit_result_to_dict(e->submit(std::move(order)));
}

static const Signature kCancel{"L2MatchingEngine.cancel", {"order_id"}};
Ref engine_cancel(PyObject* self, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    Write<L2MatchingEngine> e(self);
    return boolean(e->cancel(id));
}

static const Signature kContains{"L2MatchingEngine.contains", {"order_id"}};
Ref engine_contains(PyObject* self, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    // The temporary read access ends with the statement, before the bool is returned.
    return boolean(Read<L2MatchingEngine>(self)->contains(id));
}

static const Signature kLocation{"L2MatchingEngine.location", {"order_id"}};
Ref engine_location(PyObject* self, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    // An id that is not in the location index yields None instead of a dict.
    auto loc = Read<L2MatchingEngine>(self)->location(id);
    if (!loc) return none();
    Ref d = new_dict();
    set_item(d.get(), "side", str(kelvo_core::display(loc->side)));
    set_item(d.get(), "price", f64(loc->price));
    set_item(d.get(), "offset", u64(loc->offset));
    return d;
}

static const Signature kModify{"L2MatchingEngine.modify", {"order_id", "new_price", "new_quantity"}, {"None", "None"}};
Ref engine_modify(PyObject* self, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    std::optional<double> price = arg_or<std::optional<double>>(a, 1, std::nullopt);
    std::optional<double> quantity = arg_or<std::optional<double>>(a, 2, std::nullopt);
    // Unusable values become 0 so the engine refuses them with its own messages.
    if (price && (*price < 0.0 || !std::isfinite(*price))) price = 0.0;
    // Only a non-finite quantity is replaced; a negative one passes through for the engine to
    // judge. Example: new_price=-1.0 becomes 0.0 and new_quantity=NaN becomes 0.0, while
    // new_quantity=-3.0 stays -3.0.
    if (quantity && !std::isfinite(*quantity)) quantity = 0.0;
    Write<L2MatchingEngine> e(self);
    // An error returned by modify becomes a Python exception; success returns None.
    if (auto err = e->modify(id, price, quantity)) raise_matching(*err);
    return none();
}

static const Signature kVolume{"L2MatchingEngine.volume_at_price", {"side", "price"}};
Ref engine_volume_at_price(PyObject* self, const Args& a) {
    Str side_text = arg<Str>(a, 0);
    // The side is parsed before the price is converted, so an invalid side is reported first.
    kelvo_core::Side side = parse_side(side_text.text);
    double price = arg<double>(a, 1);
    return f64(Read<L2MatchingEngine>(self)->volume_at_price(side, price));
}

static const Signature kDepth{"L2MatchingEngine.depth", {"levels"}, {"10"}};
Ref engine_depth(PyObject* self, const Args& a) {
    uint64_t levels = arg<uint64_t>(a, 0);
    // The requested level count is cast to size_t and passed through without a bound.
    BookDepth depth = Read<L2MatchingEngine>(self)->depth(static_cast<size_t>(levels));
    Ref d = new_dict();
    set_item(d.get(), "bids", levels_to_pylist(depth.bids));
    set_item(d.get(), "asks", levels_to_pylist(depth.asks));
    return d;
}

Ref engine_best_bid(PyObject* self) { return optional_price(Read<L2MatchingEngine>(self)->best_bid()); }
Ref engine_best_ask(PyObject* self) { return optional_price(Read<L2MatchingEngine>(self)->best_ask()); }
Ref engine_spread(PyObject* self) {
    auto s = Read<L2MatchingEngine>(self)->spread();
    return s ? f64(*s) : none();
}
Ref engine_active_order_count(PyObject* self) { return u64(Read<L2MatchingEngine>(self)->active_order_count()); }

Ref engine_stats(PyObject* self) {
    // The counters are copied out under shared access, which ends with the statement, so the dict
    // is built without holding the engine.
    auto s = Read<L2MatchingEngine>(self)->stats_snapshot();
    Ref d = new_dict();
    set_item(d.get(), "total_fills", u64(s.total_fills));
    set_item(d.get(), "total_volume", u64(s.total_volume));
    set_item(d.get(), "total_turnover", u64(s.total_turnover));
    set_item(d.get(), "matched_orders", u64(s.matched_orders));
    return d;
}

// With `instrument` (an instrument dict) the restored orders rest in its book, where its orders meet them; without
// one they are restored into the location index only and no book shows them.
static const Signature kFromEntries{"L2MatchingEngine.from_entries", {"entries", "instrument"}, {"None"}};
Ref engine_from_entries(PyObject*, const Args& a) {
    List list = arg<List>(a, 0);
    std::optional<Dict> inst = arg_or<std::optional<Dict>>(a, 1, std::nullopt);
    std::optional<kelvo_core::Instrument> instrument;
    if (inst) instrument = parse_instrument(inst->obj);
    std::vector<OrderBookEntry> entries;
    // Reserves for the starting length only; the loop rereads the length, so a list that grows
    // just reallocates.
    entries.reserve(static_cast<size_t>(PyList_GET_SIZE(list.obj)));
    // A long list can be stopped with Ctrl-C. A signal handler may change the list, so its length is read after the
    // check, at every step.
    for (Py_ssize_t i = 0;; ++i) {
        check_signals((uint64_t)i);
        if (i >= PyList_GET_SIZE(list.obj)) break;
        PyObject* item = PyList_GET_ITEM(list.obj, i);
        // One wrong item raises and discards every entry collected so far; no engine is made.
        if (!is_instance(item, g_entry_class)) raise_not_instance(item, "OrderBookEntry");
        // Shared access to the entry object, which is a boxed PyEntry.
        Read<PyEntry> e(item);
        OrderBookEntry row;
        row.order_id = e->order_id;
        // Any text other than "buy" counts as Sell.
        row.side = e->side == "buy" ? kelvo_core::Side::Buy : kelvo_core::Side::Sell;
        // The same replacements as modify, plus non-finite filled quantities. Example: price -2.5
        // becomes 0.0, quantity inf becomes 0.0, and a finite negative quantity is kept.
        row.price = (e->price < 0.0 || !std::isfinite(e->price)) ? 0.0 : e->price;
        row.quantity = std::isfinite(e->quantity) ? e->quantity : 0.0;
        row.filled_quantity = std::isfinite(e->filled_quantity) ? e->filled_quantity : 0.0;
        entries.push_back(row);
    }
    std::optional<L2MatchingEngine> engine =
        L2MatchingEngine::from_entries(std::move(entries), instrument, &signal_raised);
    if (!engine) throw PyErrorSet{};  // interrupted: no engine is made
    // The result always uses the engine class recorded at registration, whatever the call was made
    // through.
    return new_box<L2MatchingEngine>(g_engine_class, std::move(*engine));
}

Ref engine_export_entries(PyObject* self) {
    // The export can be stopped the same way; an empty result means the error is already set.
    std::optional<std::vector<OrderBookEntry>> rows = Read<L2MatchingEngine>(self)->export_entries(&signal_raised);
    if (!rows) throw PyErrorSet{};
    // Rows are appended one by one, so stopping partway drops the partial list with its Ref.
    Ref list = new_list(0);
    for (size_t k = 0; k < rows->size(); ++k) {
        check_signals(k);
        const OrderBookEntry& r = (*rows)[k];
        Ref d = new_dict();
        set_item(d.get(), "order_id", u64(r.order_id));
        set_item(d.get(), "side", str(kelvo_core::display(r.side)));
        set_item(d.get(), "price", f64(r.price));
        set_item(d.get(), "quantity", f64(r.quantity));
        set_item(d.get(), "filled_quantity", f64(r.filled_quantity));
        append(list.get(), std::move(d));
    }
    return list;
}

Ref engine_repr(PyObject* self) {
    Read<L2MatchingEngine> e(self);
    // Reads the stats field directly, while the stats property goes through stats_snapshot.
    return str("L2MatchingEngine(active_orders=" + std::to_string(e->active_order_count()) +
               ", total_fills=" + std::to_string(e->stats.total_fills) +
               ", best_bid=" + kelvo_core::text::debug_optional(as_double(e->best_bid())) +
               ", best_ask=" + kelvo_core::text::debug_optional(as_double(e->best_ask())) + ")");
}

// The null entry ends the table. from_entries is static because it builds a new engine rather than
// using self.
PyMethodDef g_engine_methods[] = {
    method<kSubmit, &engine_submit>("submit", "提交订单(订单字典),记录成交统计后返回撮合结果字典。"),
    method<kCancel, &engine_cancel>("cancel", "撤销订单;撤单成功时同时移出位置索引。"),
    method<kContains, &engine_contains>("contains", "位置索引中是否有该订单。"),
    method<kLocation, &engine_location>("location",
        "订单位置字典 {side, price, offset},未索引时为 None。"),
    method<kModify, &engine_modify>("modify",
                "修改已索引订单的价格和/或数量:订单以同一 ID 重新挂入订单簿(失去时间优先)。失败时抛出 BacktestError。"),
    method<kVolume, &engine_volume_at_price>("volume_at_price",
        "指定方向、指定价格档位的挂单量;无此档位时为 0.0。"),
    method<kDepth, &engine_depth>("depth", "订单簿深度 {\"bids\": [...], \"asks\": [...]}。"),
    static_method(method<kFromEntries, &engine_from_entries>("from_entries",
                "由 OrderBookEntry 列表重建引擎:未成交部分为正的条目进入位置索引。\n"
                "给出 instrument(品种字典)时,这些订单同时重新挂入该品种的订单簿,可与该品种的订单成交;\n"
                "省略 instrument 时只恢复位置索引,订单簿保持为空。")),
    method0<&engine_export_entries>("export_entries",
        "导出已索引订单(含真实数量与已成交数量)为字典列表。"),
    {nullptr, nullptr, 0, nullptr},
};

// Read-only views of the engine, each taking shared access per read.
PyGetSetDef g_engine_getset[] = {
    property<&engine_best_bid>("best_bid", "最优买价,无买盘时为 None。"),
    property<&engine_best_ask>("best_ask", "最优卖价,无卖盘时为 None。"),
    property<&engine_spread>("spread", "买卖价差,任一侧为空时为 None。"),
    property<&engine_active_order_count>("active_order_count", "挂单数量。"),
    property<&engine_stats>("stats", "成交统计字典。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- OrderBookEntry ----

static const Signature kEntryNew{"OrderBookEntry", {"order_id", "side", "price", "quantity", "filled_quantity"}};
Ref entry_new(PyTypeObject* type, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    Str side = arg<Str>(a, 1);
    double price = arg<double>(a, 2);
    double quantity = arg<double>(a, 3);
    double filled = arg<double>(a, 4);
    kelvo_core::Side parsed = parse_side(side.text);
    // The side is stored normalized, so every entry made here holds exactly "buy" or "sell".
    return new_box<PyEntry>(type, PyEntry{id, parsed == kelvo_core::Side::Buy ? "buy" : "sell", price, quantity, filled});
}

Ref entry_repr(PyObject* self) {
    Read<PyEntry> e(self);
    using kelvo_core::text::display;
    // The numbers are shown through display, so the repr follows that function's float format.
    return str("OrderBookEntry(id=" + std::to_string(e->order_id) + ", side=" + e->side + ", price=" +
               display(e->price) + ", quantity=" + display(e->quantity) + ", filled=" + display(e->filled_quantity) +
               ")");
}

// Each attribute maps straight to a PyEntry field through member.
PyGetSetDef g_entry_getset[] = {
    member<&PyEntry::order_id>("order_id"),
    member<&PyEntry::side>("side"),
    member<&PyEntry::price>("price"),
    member<&PyEntry::quantity>("quantity"),
    member<&PyEntry::filled_quantity>("filled_quantity"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void register_matching_l2(PyObject* m) {
    // The fields are positional, in the order name, doc, methods, getset, constructor, repr.
    ClassSpec engine{
        "L2MatchingEngine",
                "L2 撮合引擎:在 L1 引擎之上增加成交统计、订单位置索引与改单,以及订单簿条目的导出与重建。",
        g_engine_methods,
        g_engine_getset,
        &constructor<kNew, &engine_new>,
        &unary<&engine_repr>,
    };
    // Both classes are registered in one call; from_entries, which checks against the entry class,
    // can only be called once this call has completed.
    add_class(m, make_box_class<L2MatchingEngine>(g_engine_class, engine));
    ClassSpec entry{
        "OrderBookEntry",
        "订单簿条目:订单 ID、方向、价格、数量与已成交数量。",
        nullptr,
        g_entry_getset,
        &constructor<kEntryNew, &entry_new>,
        &unary<&entry_repr>,
    };
    // The entry class has no methods, only field accessors, a constructor and a repr.
    add_class(m, make_box_class<PyEntry>(g_entry_class, entry));
}

}  // namespace kelvo_backtest::python
