// Python `BacktestEngine`: construction, configuration, bars, events and running. Each method converts its
// arguments (instrument last), takes the object exclusively (reads take it shared) and forwards to the native engine.
#include "backtest/matching/l1.hpp"
#include "backtest/python/engine_internal.hpp"
#include "backtest/python/registrations.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/callback.hpp"
#include "core/types/num.hpp"
#include "python/bind/module.hpp"
#include "python/bind/method.hpp"
#include "python/bind/record.hpp"

#include <cmath>
#include <string>

namespace kelvo_backtest::python {

using namespace kelvo_bind;
using kelvo_backtest::engine::BacktestEngineConfig;
using kelvo_core::Instrument;

namespace {

using Engine = PyBacktestEngine;

using kelvo_core::finite_or_zero;
using kelvo_core::non_negative_or_zero;

// ---------------------------------------------------------------- construction

const Signature kNewSig{"BacktestEngine", {"initial_cash"}};
// The only argument is initial_cash, read as a double. Every other setting keeps its
// BacktestEngineConfig default, and a fresh L1MatchingEngine is installed as the matcher. The
// config is moved into the new box.
Ref engine_new(PyTypeObject* type, const Args& a) {
    double cash = arg<double>(a, 0);
    BacktestEngineConfig config;
    config.initial_cash = cash;
    config.matching_engine = std::make_unique<kelvo_backtest::L1MatchingEngine>();
    return new_box<Engine>(type, std::move(config));
}

// Takes the engine shared, only to read the queue length. "finished" is true exactly when no event
// is pending, which is the same rule the is_finished property uses; e.g. 3 queued events give
// "pending=3".
Ref engine_repr(PyObject* self) {
    Read<Engine> e(self);
    size_t pending = e->inner.queue().size();
    return str("BacktestEngine(pending=" + std::to_string(pending) + ", finished=" + kelvo_core::text::boolean(pending == 0) + ")");
}

// Hands the engine object itself back, so that with_* calls can be chained:
// engine.with_seed(1).with_fee_config(0.002).
Ref self_ref(PyObject* self) { return Ref::borrow(self); }

// Every method below is a typed body (python/bind/method.hpp): the trampoline converts all arguments (the
// instrument last), then takes the engine exclusively (Engine&) or shared (const Engine&).

// ---------------------------------------------------------------- configuration

const Signature kFeeSig{"BacktestEngine.with_fee_config", {"taker_rate"}};
// The rate is passed unchecked as the single field of the fee config.
Ref with_fee_config(PyObject* self, Engine& e, double rate) {
    e.inner.set_fee_config({rate});
    return self_ref(self);
}

const Signature kSeedSig{"BacktestEngine.with_seed", {"seed"}};
// Only stores the seed in the native engine.
Ref with_seed(PyObject* self, Engine& e, uint64_t seed) {
    e.inner.set_seed(seed);
    return self_ref(self);
}

const Signature kSeedLiqSig{"BacktestEngine.with_seed_liquidity", {"half_spread", "depth_levels", "size_per_level"}};
// The three values form the default seeding config, which begin_bar applies to every instrument
// that has no config of its own.
Ref with_seed_liquidity(PyObject* self, Engine& e, double half_spread, uint64_t levels, double size) {
    e.inner.with_seed_liquidity({half_spread, levels, size});
    return self_ref(self);
}

const Signature kSeedLiqForSig{"BacktestEngine.with_seed_liquidity_for",
                               {"instrument", "half_spread", "depth_levels", "size_per_level"}};
// A per-instrument config that takes precedence over the default set by with_seed_liquidity.
Ref with_seed_liquidity_for(PyObject* self, Engine& e, InstrumentDict instrument, double half_spread,
                            uint64_t levels, double size) {
    e.inner.with_seed_liquidity_for(instrument.value, {half_spread, levels, size});
    return self_ref(self);
}

const Signature kFundingSig{"BacktestEngine.with_funding_schedule",
                            {"instrument", "interval_ns", "fixed_rate", "mark_aware"}, {"True"}};
// mark_aware defaults to True. The instrument is moved into the schedule, since it is not used
// after this call.
Ref with_funding_schedule(PyObject* self, Engine& e, InstrumentDict instrument, int64_t interval, double rate,
                          bool mark_aware) {
    // A non-positive interval would never let the settlement loop end.
    if (interval <= 0) raise_value_error("interval_ns must be positive");
    e.inner.with_funding_schedule(
        kelvo_core::FundingSchedule{std::move(instrument.value), interval, rate, mark_aware});
    return self_ref(self);
}

const Signature kFundingOffSig{"BacktestEngine.with_funding_schedule_disable", {"instrument"}};
// Drops only the schedule of that instrument.
Ref with_funding_schedule_disable(PyObject* self, Engine& e, InstrumentDict instrument) {
    e.inner.with_funding_schedule_disable(instrument.value);
    return self_ref(self);
}

const Signature kAutoRebalSig{"BacktestEngine.with_auto_rebalance", {"threshold"}};
// The threshold is passed on wrapped in an optional; with_auto_rebalance_disable passes
// std::nullopt through the same call.
Ref with_auto_rebalance(PyObject* self, Engine& e, double t) {
    e.inner.with_auto_rebalance(t);
    return self_ref(self);
}

// Takes no arguments, so it is registered with method0 and takes the engine exclusively itself
// rather than through a typed trampoline.
Ref with_auto_rebalance_disable(PyObject* self) {
    Write<Engine> e(self);
    e->inner.with_auto_rebalance(std::nullopt);
    return self_ref(self);
}

const Signature kLiquidateSig{"BacktestEngine.with_force_liquidate", {"on"}};
// Whether run ends by closing every position with market orders.
Ref with_force_liquidate(PyObject* self, Engine& e, bool on) {
    e.inner.set_force_liquidate(on);
    return self_ref(self);
}

// The adapter is made (it may refuse) before the engine is taken: a refusal leaves the engine unchanged.
const Signature kMatchingSig{"BacktestEngine.with_matching_engine", {"py_engine"}};
// Reads the raw argument because it is any Python object rather than a converted type. The
// previous matcher and its book are discarded when the new one is installed.
Ref with_matching_engine(PyObject* self, const Args& a) {
    auto adapter = kelvo_backtest::python::make_py_matching_engine(a[0]);
    Write<Engine> e(self);
    e->inner.set_matching_engine(std::move(adapter));
    return self_ref(self);
}

const Signature kClockSig{"BacktestEngine.set_clock", {"timestamp_ns"}};
// Returns None rather than the engine, so unlike the with_* methods it cannot be chained.
Ref set_clock(PyObject*, Engine& e, int64_t ts) {
    e.inner.set_clock(ts);
    return none();
}

const Signature kSetTargetSig{"BacktestEngine.set_target_position", {"instrument", "target"}};
// Only records the target; no order is placed until a rebalance runs.
Ref set_target_position(PyObject*, Engine& e, InstrumentDict instrument, double target) {
    e.inner.set_target_position(instrument.value, target);
    return none();
}

const Signature kGetTargetSig{"BacktestEngine.get_target_position", {"instrument"}};
// Takes the engine shared. Returns None when no target was ever set for the instrument, and the
// target as a float otherwise.
Ref get_target_position(PyObject*, const Engine& e, InstrumentDict instrument) {
    auto t = e.inner.target_position(instrument.value);
    return t ? f64(*t) : none();
}

// ---------------------------------------------------------------- bars

const Signature kBarSig{"BacktestEngine.begin_bar", {"price", "instrument"}};
// The InterruptScope spans the native call because a bar may reach Python callbacks through the
// matcher. finish() hands back none(), or a pending interrupt in its place.
Ref begin_bar(PyObject*, Engine& e, double price, InstrumentDict instrument) {
    InterruptScope interrupt;
    e.inner.begin_bar(instrument.value, price);
    return interrupt.finish(none());
}

// All legs are parsed before the engine is taken, because to_f64 may run Python code. The engine
// is then taken once for the whole list.
const Signature kBarMultiSig{"BacktestEngine.begin_bar_multi", {"legs"}};
Ref begin_bar_multi(PyObject* self, const Args& a) {
    InterruptScope interrupt;
    List legs = arg<List>(a, 0);
    // n is used only to reserve room; the loop re-reads the list size on each pass.
    Py_ssize_t n = PyList_GET_SIZE(legs.obj);
    std::vector<std::pair<Instrument, double>> parsed;
    parsed.reserve((size_t)n);
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(legs.obj); ++k) {
        Ref leg = Ref::borrow(PyList_GET_ITEM(legs.obj, k));
        // Each leg must be a tuple of exactly two items; a list or a 3-tuple raises ValueError.
        if (!PyTuple_Check(leg.get())) raise_value_error("begin_bar_multi legs must be a list of (instrument_dict, price) tuples");
        Py_ssize_t len = PyTuple_GET_SIZE(leg.get());
        if (len != 2)
            raise_value_error("begin_bar_multi leg must be (instrument_dict, price) tuple, got len=" + std::to_string(len));
        // The first item must be a dict, or the conversion raises. The second item is converted to
        // a float.
        Dict d = from_py<Dict>(PyTuple_GET_ITEM(leg.get(), 0));
        Instrument i = parse_instrument(d.obj);
        double price = to_f64(PyTuple_GET_ITEM(leg.get(), 1));
        parsed.emplace_back(std::move(i), price);
    }
    Write<Engine> e(self);
    // One native call for all legs, so rebalancing, funding and bar equity sampling run once. E.g.
    // [(btc, 100.0), (eth, 5.0)] arrives as two pairs.
    e->inner.begin_bar_multi(parsed);
    return interrupt.finish(none());
}

// ---------------------------------------------------------------- events

// An unsigned 64-bit dict field: KeyError when absent, ValueError for anything but an int in range.
uint64_t require_field(const Record& r, const char* key) {
    // interned() returns a new reference, which is why the key is stolen. Reading the item raises
    // KeyError when the key is absent.
    Ref k = Ref::steal(interned(key));
    Ref v = r.item(k.get());
    // bool is a subclass of int in Python, so True passes this check and reads as 1.
    if (!PyLong_Check(v.get())) raise_wrong_field(k.get());
    unsigned long long out = PyLong_AsUnsignedLongLong(v.get());
    // -1 cast to unsigned is also a valid result (2**64-1), so only a set error marks a failure. A
    // negative value or one of 2**64 or more becomes a ValueError naming the field.
    if (out == (unsigned long long)-1 && PyErr_Occurred()) {
        kelvo_bind::drop_error();
        raise_wrong_field(k.get());
    }
    return out;
}

// The items of an event dict that every event type reads (and "order"), found in one pass by identity; a key not
// met that way stays empty, for the caller to look up the usual way (in its own order, which decides which error a
// faulty event raises). Each value is held.
struct EventItems {
    // An empty member means the key was not found by the identity scan, and the caller must look
    // it up normally.
    Ref type, timestamp, order;
};
// When scan_keys reports failure, all three members stay empty and every key falls back to a
// normal lookup.
EventItems scan_event_items(PyObject* dict, PyObject* type_key, PyObject* ts_key, PyObject* order_key) {
    PyObject* const keys[3] = {type_key, ts_key, order_key};
    PyObject* values[3] = {};
    if (!scan_keys(dict, keys, values, 3)) return {};
    return {Ref::borrow(values[0]), Ref::borrow(values[1]), Ref::borrow(values[2])};
}

// The event is read whole before the engine is taken: reading may run Python code (a value's __float__).
const Signature kPushSig{"BacktestEngine.push_event", {"event_dict"}};
// Keys are checked in a fixed order: type before timestamp_ns before the type-specific fields. An
// event missing several of them therefore reports the first one in that order.
Ref push_event_dict(PyObject* self, Dict ev) {
    const Record r(ev.obj);
    static PyObject* const kType = interned("type");
    static PyObject* const kTs = interned("timestamp_ns");
    static PyObject* const kOrder = interned("order");
    static PyObject* const kOrderSubmitted = interned("order_submitted");
    EventItems items = scan_event_items(ev.obj, kType, kTs, kOrder);
    // Falls back to a normal lookup, which raises KeyError when the key is absent. A non-str value
    // raises ValueError.
    const Ref type_obj = items.type ? std::move(items.type) : r.item(kType);
    if (!PyUnicode_Check(type_obj.get())) raise_wrong_field(kType);
    const Ref ts_obj = items.timestamp ? std::move(items.timestamp) : r.item(kTs);
    if (!PyLong_Check(ts_obj.get())) raise_wrong_field(kTs);
    // A timestamp outside the signed 64-bit range sets an error, which is turned into a ValueError
    // for timestamp_ns.
    long long ts = PyLong_AsLongLong(ts_obj.get());
    if (ts == -1 && PyErr_Occurred()) {
        kelvo_bind::drop_error();
        raise_wrong_field(kTs);
    }
    // The usual type text is the interned one itself; any other is compared by its characters.
    const std::string_view type =
        type_obj.get() == kOrderSubmitted ? std::string_view("order_submitted") : utf8(type_obj.get());  // held

    // The seq field of every branch's event starts at 0 and is replaced under the engine lock.
    kelvo_core::Event event;  // numbered below, once the engine is taken
    // The order dict is converted to an Order in place, and its id becomes the event's order_id.
    if (type == "order_submitted") {
        const Ref order_obj = items.order ? std::move(items.order) : r.item(kOrder);
        Dict od = from_py<Dict>(order_obj.get());
        // Filled in place: the default event already is an order submission (the order is moved once).
        auto& submitted = std::get<kelvo_core::OrderEvent>(event);
        auto& order = std::get<kelvo_core::OrderSubmitted>(submitted.action).order;
        order = dict_to_order(od.obj);
        submitted.timestamp_ns = ts;
        submitted.order_id = order.id;
    } else if (type == "order_cancelled") {
        // The same id appears both as the event's order_id and inside the cancel action.
        uint64_t id = require_field(r, "order_id");
        event = kelvo_core::OrderEvent{0, ts, id, kelvo_core::OrderCancelled{id}};
    } else if (type == "order_modified") {
        uint64_t id = require_field(r, "order_id");
        // new_quantity is passed through finite_or_zero before it is stored in the modify action.
        double q = finite_or_zero(require_dict_field<double>(ev.obj, "new_quantity"));
        event = kelvo_core::OrderEvent{0, ts, id, kelvo_core::OrderModified{id, q}};
    } else if (type == "fill") {
        // The price goes through non_negative_or_zero and the quantity through finite_or_zero;
        // then both order ids are required as unsigned ints.
        double price = non_negative_or_zero(require_dict_field<double>(ev.obj, "price"));
        double qty = finite_or_zero(require_dict_field<double>(ev.obj, "quantity"));
        uint64_t buyer = require_field(r, "buyer_order_id");
        uint64_t seller = require_field(r, "seller_order_id");
        event = kelvo_core::FillEvent{0, ts, price, qty, buyer, seller};
    } else {
        // An unknown type raises before the engine is taken, so event_counter is left unchanged.
        raise_value_error("unsupported event type: " + std::string(type) +
                          " (expected: order_submitted / order_cancelled / order_modified / fill)");
    }

    // Numbering happens under the exclusive hold, so each pushed event gets the next counter
    // value. E.g. with a counter of 5, the event gets seq 5 and the counter becomes 6.
    Write<Engine> e(self);
    const uint64_t seq = e->event_counter;
    // The branches above produce only an OrderEvent or a FillEvent, so the std::get on the else
    // path always finds a FillEvent.
    if (auto* o = std::get_if<kelvo_core::OrderEvent>(&event))
        o->seq = seq;
    else
        std::get<kelvo_core::FillEvent>(event).seq = seq;
    e->event_counter = seq + 1;
    e->inner.push(std::move(event));
    return none();
}

// The general path: binds the arguments by the signature (the dict may also be passed as
// event_dict=) and then converts it.
Ref push_event(PyObject* self, const Args& a) { return push_event_dict(self, arg<Dict>(a, 0)); }

// The method's entry: the usual call, one dict passed by position, skips the general argument binding.
PyObject* push_event_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)kSignatureNoted<&push_event_entry, kPushSig>;
    // The fast path needs exactly one positional argument, no keywords, and a dict.
    // PyVectorcall_NARGS strips the offset flag from nargs first. guard turns a raised error into
    // a null return.
    if (PyVectorcall_NARGS(nargs) == 1 && !kwnames && PyDict_Check(args[0]))
        return guard([&] { return push_event_dict(self, Dict{args[0]}).release(); });
    return fastcall<kPushSig, push_event>(self, args, nargs, kwnames);
}

const Signature kMarkSig{"BacktestEngine.push_mark", {"instrument", "price", "timestamp_ns"}};
// Advances event_counter without storing it in the mark event, so the next order or fill event's
// seq skips one number. push_funding leaves the counter unchanged.
Ref push_mark(PyObject*, Engine& e, InstrumentDict instrument, double price, int64_t ts) {
    e.inner.push(kelvo_core::MarkEvent{std::move(instrument.value), non_negative_or_zero(price), ts});
    ++e.event_counter;
    return none();
}

const Signature kFundingPushSig{"BacktestEngine.push_funding", {"instrument", "funding_rate", "mark_price", "timestamp_ns"}};
Ref push_funding(PyObject*, Engine& e, InstrumentDict instrument, double rate, double mark, int64_t ts) {
    e.inner.push(kelvo_core::FundingEvent{std::move(instrument.value), rate, non_negative_or_zero(mark), ts});
    return none();
}

// Takes the engine shared and returns the queue length as an unsigned int.
Ref pending_events(PyObject* self) {
    Read<Engine> e(self);
    return u64(e->inner.queue().size());
}

// True whenever the queue is empty, including before any event was pushed.
Ref is_finished(PyObject* self) {
    Read<Engine> e(self);
    return boolean(e->inner.queue().empty());
}

// ---------------------------------------------------------------- running
// A KeyboardInterrupt, SystemExit or other non-Exception raised by a callback (Python matching engine, its impact
// model) ends the run after the event being dispatched and reaches the caller in place of the result; the events
// not yet dispatched stay queued. Ordinary exceptions of callbacks are reported by the adapters and the run goes on.

Ref run(PyObject* self) {
    // The native loop polls interrupt_pending after each event. raise_if_pending raises before the
    // result box is built, so an interrupted run returns no RunResult.
    InterruptScope interrupt;
    Write<Engine> e(self);
    kelvo_backtest::engine::RunResult r = e->inner.run(&interrupt_pending);
    interrupt.raise_if_pending();
    return new_box<kelvo_backtest::engine::RunResult>(run_result_class(), std::move(r));
}

// An empty queue makes step() return false, and the method returns None. Otherwise it returns the
// stats as they stand after that one event.
Ref step(PyObject* self) {
    InterruptScope interrupt;
    Write<Engine> e(self);
    if (!e->inner.step()) return none();
    interrupt.raise_if_pending();
    return new_box<kelvo_backtest::engine::RunStats>(run_stats_class(), e->inner.stats());
}

const Signature kPositionSig{"BacktestEngine.get_position", {"instrument"}};
// Signed quantity, read under a shared hold; 0.0 when the instrument has no position record.
Ref get_position(PyObject*, const Engine& e, InstrumentDict instrument) {
    return f64(e.inner.position(instrument.value));
}

const Signature kRebalanceSig{"BacktestEngine.rebalance_to_target", {"threshold"}, {"None"}};
// A None threshold falls back to the auto-rebalance threshold. The result is the number of fills
// produced.
Ref rebalance_to_target(PyObject*, Engine& e, std::optional<double> t) {
    InterruptScope interrupt;
    uint64_t fills = e.inner.rebalance_to_target(t);
    return interrupt.finish(u64(fills));
}

// bound entries get typed, converted arguments; method entries read raw Args; method0 entries take
// none. push_event is registered by hand with METH_FASTCALL | METH_KEYWORDS; the cast through void
// (*)(void) stores its four-parameter entry in the PyCFunction slot. The all-null row ends the
// table.
PyMethodDef kMethods[] = {
    bound<kFeeSig, with_fee_config>("with_fee_config",
        "设置吃单手续费率(不做检查),返回引擎本身以便链式调用。"),
    bound<kSeedSig, with_seed>("with_seed",
        "记录随机种子(引擎行为不依赖它),返回引擎本身。"),
    bound<kSeedLiqSig, with_seed_liquidity>("with_seed_liquidity",
                "设置默认的注入流动性配置:每个 bar 开始时在价格两侧按 half_spread 间距挂 depth_levels 档、每档 size_per_level。返回引擎本身。"),
    bound<kSeedLiqForSig, with_seed_liquidity_for>("with_seed_liquidity_for",
                "为单个品种设置注入流动性配置(优先于默认配置)。返回引擎本身。"),
    bound<kFundingSig, with_funding_schedule>("with_funding_schedule",
                "为永续合约安装资金费率计划:从安装后、时钟已设定(已分发过事件、run 或 set_clock)的第一个 bar 起,"
                "每隔 interval_ns 结算一次 fixed_rate。"
        "interval_ns 必须为正,否则抛出 ValueError。返回引擎本身。"),
    bound<kFundingOffSig, with_funding_schedule_disable>("with_funding_schedule_disable",
        "移除该品种的资金费率计划(上次结算时间保留)。返回引擎本身。"),
    bound<kAutoRebalSig, with_auto_rebalance>("with_auto_rebalance",
        "开启自动再平衡:每个 bar 开始时,目标仓位偏差超过 threshold 即下市价单。返回引擎本身。"),
    method0<with_auto_rebalance_disable>("with_auto_rebalance_disable",
        "关闭自动再平衡。返回引擎本身。"),
    bound<kLiquidateSig, with_force_liquidate>("with_force_liquidate",
        "设置回测结束时是否以市价单平掉所有持仓。返回引擎本身。"),
    method<kMatchingSig, with_matching_engine>("with_matching_engine",
                "以 Python 撮合引擎替换当前撮合引擎(需实现 submit(order_dict) -> dict)。原引擎及其订单簿被丢弃。返回引擎本身。"),
    bound<kClockSig, set_clock>("set_clock", "设置模拟时钟(纳秒)。"),
    bound<kSetTargetSig, set_target_position>("set_target_position",
        "记录该品种的目标仓位(不下单)。"),
    bound<kGetTargetSig, get_target_position>("get_target_position",
        "返回该品种的目标仓位;从未设置时返回 None。"),
    bound<kBarSig, begin_bar>("begin_bar",
                "开始一个 bar:按配置清空并注入该品种的流动性,然后执行自动再平衡、资金费率计划和 bar 净值采样。"),
    method<kBarMultiSig, begin_bar_multi>("begin_bar_multi",
                "为多个品种同时开始一个 bar。legs 为 (instrument_dict, price) 元组的列表;再平衡、资金费率和净值采样只执行一次。"),
    {"push_event", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&push_event_entry)),
     METH_FASTCALL | METH_KEYWORDS,
     "将一个事件字典放入事件队列。type 为 order_submitted / order_cancelled / order_modified / fill,"
     "并需提供 timestamp_ns 及该类型的字段。"},
    bound<kMarkSig, push_mark>("push_mark",
        "将标记价格事件放入事件队列。"),
    bound<kFundingPushSig, push_funding>("push_funding",
                "将资金费率结算事件放入事件队列(正费率由多头支付)。"),
    method0<run>("run",
        "按时间顺序处理队列中的所有事件,按配置强制平仓,并返回 RunResult。"
        "回调中抛出的 KeyboardInterrupt、SystemExit 等非 Exception 异常在当前事件处理完后中止运行并抛给调用者,其余事件留在队列中。"),
    method0<step>("step",
        "处理队列中最早的一个事件并返回 RunStats;队列为空时返回 None。"),
    bound<kPositionSig, get_position>("get_position",
        "返回该品种的带符号持仓数量;没有持仓记录时为 0.0。"),
    bound<kRebalanceSig, rebalance_to_target>("rebalance_to_target",
                "对偏离目标仓位超过阈值的品种下市价单(每个 bar 至多一次),返回产生的成交数。threshold 为 None 时使用自动再平衡阈值。"),
    method<kSubscribeSig, subscribe>("subscribe",
                "订阅 L3 订单簿增量。kind 为 'per_bar'、'per_fill' 或 'both';返回订阅 id。"),
    method<kUnsubscribeSig, unsubscribe>("unsubscribe",
        "取消订阅;存在该 id 时返回 True,否则返回 False。"),
    method<kDispatchDiffSig, dispatch_test_diff>("_dispatch_test_diff",
        "(测试用)向按 bar 订阅者分发一个空增量。"),
    method<kDispatchDiffPerFillSig, dispatch_test_diff_per_fill>("_dispatch_test_diff_per_fill",
        "(测试用)向按成交订阅者分发一个空增量。"),
    {nullptr, nullptr, 0, nullptr},
};

// Read-only properties, both taking the engine shared; the all-null row ends the table.
PyGetSetDef kGetSet[] = {
    property<pending_events>("pending_events", "队列中待处理的事件数。"),
    property<is_finished>("is_finished", "队列为空时为 True(不表示是否调用过 run)。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A Python matching engine and the subscribers hold the caller's objects, which may hold this engine.
int engine_traverse(const Engine& e, visitproc visit, void* arg) {
    // Visits the matcher first and returns its nonzero result at once. for_each_subscriber cannot
    // stop early, so rc makes the remaining subscribers be skipped after the first nonzero result.
    if (int rc = traverse_part(&e.inner.matching_engine(), visit, arg)) return rc;
    int rc = 0;
    e.inner.for_each_subscriber([&](const auto& s) {
        if (rc == 0) rc = traverse_part(&s, visit, arg);
    });
    return rc;
}

// Drops the references held by the matcher and by each subscriber, which breaks cycles that run
// back through this engine.
void engine_clear(Engine& e) {
    clear_part(&e.inner.matching_engine());
    e.inner.for_each_subscriber([](auto& s) { clear_part(&s); });
}

// Holds the class object that engine_class creates; engine_cell() gives other parts access to it.
ClassCell g_engine_cell;

}  // namespace

// The argument at position i must be a dict, or from_py raises; the dict is then parsed into an
// Instrument.
Instrument instrument_arg(const Args& a, size_t i) {
    Dict d = from_py<Dict>(a[i]);
    return parse_instrument(d.obj);
}

ClassCell& engine_cell() { return g_engine_cell; }

// The class is built as a GC box with engine_traverse and engine_clear, so Python's collector can
// find cycles through the matcher and the subscribers. tp_new binds initial_cash through kNewSig.
PyTypeObject* engine_class() {
    ClassSpec spec{"BacktestEngine",
                                      "事件驱动回测引擎。默认使用 L1 撮合引擎、吃单费率 0.001;通过 push_event / push_mark / push_funding "
                   "放入事件,begin_bar 开始每个 bar,run 运行并返回 RunResult。"};
    spec.methods = kMethods;
    spec.getset = kGetSet;
    spec.tp_new = &constructor<kNewSig, engine_new>;
    spec.repr = &unary<engine_repr>;
    return make_gc_box_class<Engine, &engine_traverse, &engine_clear>(g_engine_cell, spec);
}

// Also adds RunResult and RunStats, the classes whose objects run and step return.
void register_engine(PyObject* m) {
    add_class(m, engine_class());
    add_class(m, run_result_class());
    add_class(m, run_stats_class());
}

}  // namespace kelvo_backtest::python
