// Python classes Tick and MockSource of the data submodule.
#include "core/text/float_text.hpp"
#include "data/python/common.hpp"
#include "data/sources/mock.hpp"
#include "data/tick_rules.hpp"
#include "python/bind/module.hpp"

#include <limits>

namespace kelvo_data::python {

// A `Tick` object given where ticks are expected; anything else is refused with the not-an-instance reason.
struct TickItem {
    // Holds the Tick read out of a Python Tick object after the converter below has checked the
    // object's class.
    kelvo_core::Tick tick;
};

}  // namespace kelvo_data::python

namespace kelvo_bind {
template <>
struct Converter<kelvo_data::python::TickItem> {
    // Converts one Python object into a TickItem for the binding layer's arg<> helpers.
    static kelvo_data::python::TickItem from(PyObject* o) {
        // The check is made against the class stored in tick_cell(), so Read below is reached only
        // for instances of that class.
        if (!is_instance(o, kelvo_data::python::tick_cell())) raise_not_instance(o, "Tick");
        return {*Read<kelvo_core::Tick>(o)};
    }
};
}  // namespace kelvo_bind

namespace kelvo_data::python {

using namespace kelvo_bind;
using kelvo_core::Tick;
using MockSource = kelvo_data::sources::MockSource;

// A function-local static slot for the Tick class object, created on first call. register_sources
// fills it through make_box_class; the converter and tick_object read it.
ClassCell& tick_cell() {
    static ClassCell c;
    return c;
}
// The same kind of slot for MockSource. Every static constructor below boxes its result with this
// class.
ClassCell& mock_cell() {
    static ClassCell c;
    return c;
}

// Wraps a native Tick in a new Python object of the registered Tick class.
Ref tick_object(const Tick& t) { return new_box<Tick>(tick_cell(), t); }

namespace {

// ---- Tick ----

const Signature kTickSig{"Tick", {"ts_ns", "price", "qty", "side"}};

// 0 gives Buy, 1 ..= 255 Sell; anything else is out of a byte's range.
kelvo_core::Side side_arg(const Args& a, size_t i) {
    // The value is read as a signed 64-bit integer first, so negative input reaches the range
    // check. For example, -1 and 256 raise the range error, 0 gives Buy and 7 gives Sell.
    int64_t v = arg<int64_t>(a, i);
    if (v < 0 || v > 255) raise_out_of_range();
    return v == 0 ? kelvo_core::Side::Buy : kelvo_core::Side::Sell;
}

// Arguments are converted in the order ts_ns, price, qty, side; the first one that fails raises,
// and no object is created. Price and quantity go through valid_price and valid_quantity before
// they are stored.
Ref tick_new(PyTypeObject* type, const Args& a) {
    Tick t;
    t.ts_ns = arg<int64_t>(a, 0);
    t.price = valid_price(arg<double>(a, 1));
    t.qty = valid_quantity(arg<double>(a, 2));
    t.side = side_arg(a, 3);
    return new_box<Tick>(type, t);
}

Ref tick_ts_ns(PyObject* self) { return i64(Read<Tick>(self)->ts_ns); }
Ref tick_price(PyObject* self) { return f64(Read<Tick>(self)->price.value); }
Ref tick_qty(PyObject* self) { return f64(Read<Tick>(self)->qty); }
// This reports the stored enum's integer value, not the argument that was given: a Tick built with
// side=7 stores Sell and reports Sell's value.
Ref tick_side(PyObject* self) { return i64((int)Read<Tick>(self)->side); }
Ref tick_turnover(PyObject* self) {
    Read<Tick> t(self);
    return f64(t->price.value * t->qty);
}

// Price and qty are printed with four decimals, so finer digits are rounded in the text but not in
// the object.
Ref tick_repr(PyObject* self) {
    using kelvo_core::text::fixed;
    Read<Tick> t(self);
    return str("Tick(ts_ns=" + std::to_string(t->ts_ns) + ", price=" + fixed(t->price.value, 4) +
               ", qty=" + fixed(t->qty, 4) + ", side=" + kelvo_core::debug(t->side) + ")");
}

// ---- MockSource ----

Ref mock_empty(PyObject*) { return new_box<MockSource>(mock_cell(), "mock", std::vector<Tick>{}); }

const Signature kWithRowsSig{"MockSource.with_rows", {"name", "ticks"}};

// Each element of ticks goes through the TickItem converter, so an element that is not a Tick
// raises before any source is built. The ticks keep the order of the sequence.
Ref mock_with_rows(PyObject*, const Args& a) {
    std::string name = arg<std::string>(a, 0);
    std::vector<TickItem> items = arg<std::vector<TickItem>>(a, 1);
    std::vector<Tick> ticks;
    ticks.reserve(items.size());
    for (const TickItem& it : items) ticks.push_back(it.tick);
    return new_box<MockSource>(mock_cell(), std::move(name), std::move(ticks));
}

const Signature kWithSeriesSig{"MockSource.with_tick_series", {"name", "count", "nanos_per_step", "price_fn"}};

// Times are i × nanos_per_step; a series whose last time (count − 1) × nanos_per_step leaves the signed 64-bit range
// is refused before `price_fn` is called, and so is a count whose ticks cannot be held.
Ref mock_with_tick_series(PyObject*, const Args& a) {
    std::string name = arg<std::string>(a, 0);
    uint64_t count = arg<uint64_t>(a, 1);
    int64_t step = arg<int64_t>(a, 2);
    PyObject* price_fn = a[3];
    // Only the last index is checked, because the magnitude of i × step grows with i: if (count −
    // 1) × step fits, every earlier product fits too. For example, count 3 with step 2^62 gives 2
    // × 2^62 = 2^63, which overflows and raises. A last index above the int64 maximum passes only
    // with step 0, where every time is 0.
    if (count > 0) {
        uint64_t last = count - 1;
        int64_t product;
        if (last > (uint64_t)std::numeric_limits<int64_t>::max() ? step != 0
                                                                   : __builtin_mul_overflow((int64_t)last, step, &product))
            raise(PyExc_OverflowError,
                  "with_tick_series: (count - 1) * nanos_per_step does not fit a signed 64-bit integer");
    }
    std::vector<Tick> ticks;
    // A count beyond what a vector can hold is turned into bad_alloc here, before the reserve and
    // before any call to price_fn.
    if (count > ticks.max_size()) throw std::bad_alloc();
    ticks.reserve((size_t)count);  // std::bad_alloc becomes MemoryError
    for (uint64_t i = 0; i < count; ++i) {
        Ref index = u64(i);
        PyObject* argv[] = {index.get()};
        // price_fn is called with the index i as its only argument. check turns a null result,
        // meaning price_fn raised, into an error that abandons the partly built vector.
        Ref result = check(watched([&] { return PyObject_Vectorcall(price_fn, argv, 1, nullptr); }));
        // The converted result goes through valid_price, the same filter tick_new applies.
        double price = to_f64(result.get());
        Tick t;
        t.ts_ns = (int64_t)i * step;
        t.price = valid_price(price);
        // Generated ticks always have qty 1.0 and side Buy; only the time and the price vary.
        t.qty = 1.0;
        t.side = kelvo_core::Side::Buy;
        ticks.push_back(t);
    }
    return new_box<MockSource>(mock_cell(), std::move(name), std::move(ticks));
}

Ref mock_name(PyObject* self) { return str(Read<MockSource>(self)->name_text()); }
Ref mock_len(PyObject* self) { return u64(Read<MockSource>(self)->ticks().size()); }
Ref mock_is_empty(PyObject* self) { return boolean(Read<MockSource>(self)->ticks().empty()); }
Ref mock_repr(PyObject* self) {
    Read<MockSource> s(self);
    return str("MockSource(name=" + s->name_text() + ", len=" + std::to_string(s->ticks().size()) + ")");
}

}  // namespace

void register_sources(PyObject* m) {
    // The tables are static because Python keeps pointers into them for the life of the type. Each
    // one ends with the null sentinel row.
    static PyGetSetDef tick_getset[] = {
        property<&tick_ts_ns>("ts_ns", "成交时间(Unix 纪元纳秒)。"),
        property<&tick_price>("price", "成交价格。"),
        property<&tick_qty>("qty", "成交数量(可为负,表示空头)。"),
        property<&tick_side>("side", "主动方:0 = Buy,1 = Sell。"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef tick_methods[] = {
        method0<&tick_turnover>("turnover", "成交额:price × qty。"),
        {nullptr, nullptr, 0, nullptr},
    };
    // tp_new comes from kTickSig and tick_new, so Tick(ts_ns, price, qty, side) is callable
    // directly from Python.
    static ClassSpec tick_spec{
        .name = "Tick",
        .doc = "一笔成交(行情数据的一行):时间戳(纳秒)、价格、数量、方向(0 = Buy,其余 = Sell)。\n"
               "价格为负数或非有限值时取 0.0;数量为非有限值时取 0.0。",
        .methods = tick_methods,
        .getset = tick_getset,
        .tp_new = &constructor<kTickSig, &tick_new>,
        .repr = &unary<&tick_repr>,
    };
    // This fills tick_cell(), which the converter and tick_object read.
    add_class(m, make_box_class<Tick>(tick_cell(), tick_spec));

    static PyGetSetDef mock_getset[] = {
        property<&mock_name>("name", "数据源名称。"),
        property<&mock_len>("len", "tick 数量。"),
        property<&mock_is_empty>("is_empty", "是否没有 tick。"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef mock_methods[] = {
        static_method0<&mock_empty>("empty", "名为 \"mock\"、没有 tick 的内存数据源。"),
        static_method<kWithRowsSig, &mock_with_rows>(
            "with_rows", "由 Tick 序列(按原顺序复制)构造内存数据源。"),
        static_method<kWithSeriesSig, &mock_with_tick_series>(
            "with_tick_series",
            "生成 count 个 tick:第 i 个时间为 i × nanos_per_step,价格为 price_fn(i),数量 1.0,方向 Buy。\n"
            "price_fn 抛出的异常原样传出,不构造数据源。"),
        {nullptr, nullptr, 0, nullptr},
    };
    // Unlike tick_spec, this spec leaves tp_new unset, so the static methods above are the
    // creation paths this file provides.
    static ClassSpec mock_spec{
        .name = "MockSource",
        .doc = "内存数据源:一个名称与一组固定的 tick;对任何请求都按插入顺序返回全部 tick。\n"
               "只能通过静态方法 empty()、with_rows()、with_tick_series() 构造。",
        .methods = mock_methods,
        .getset = mock_getset,
        .repr = &unary<&mock_repr>,
    };
    // This fills mock_cell(), which every MockSource static constructor boxes with.
    add_class(m, make_box_class<MockSource>(mock_cell(), mock_spec));
}

}  // namespace kelvo_data::python
