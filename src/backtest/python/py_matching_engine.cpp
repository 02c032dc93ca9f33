// `PyMatchingEngine`: the matcher interface over a caller's Python object, so a backtest can match in Python.
// Protocol of the object: `submit(order_dict) -> dict` (required); `active_order_count()`, `clear_book()` and
// `seed_liquidity(mid, half_spread, levels, size, instrument_key, next_id)` (optional), each looked up at every call.
// Nothing fails towards the backtest: `submit` and `seed_liquidity` print the Python failure and answer neutrally,
// the other calls discard failures; cancel, best prices, spread, depth and clear_book_for never call Python.
// Lock order: the interpreter lock first, the adapter's own lock second, held only around the Python call. The
// interpreter lock is taken only when the calling thread does not hold it (it always does when called from Python).
// A KeyboardInterrupt, SystemExit or other non-Exception raised by the object is not printed: it is held for the
// caller of the running operation, and no further Python call is made until it is raised.
#include "backtest/python/engine_internal.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "core/types/num.hpp"
#include "python/bind/callback.hpp"

#include <cmath>
#include <mutex>

namespace kelvo_backtest::python {

using namespace kelvo_bind;
using kelvo_core::Instrument;
using kelvo_core::Order;

namespace {

const char* tif_text(kelvo_core::TimeInForce t) {
    switch (t) {
        case kelvo_core::TimeInForce::GTC: return "GTC";
        case kelvo_core::TimeInForce::IOC: return "IOC";
        case kelvo_core::TimeInForce::FOK: return "FOK";
        case kelvo_core::TimeInForce::GFD: return "GFD";
        case kelvo_core::TimeInForce::FAK: return "FAK";
    }
    return "GTC";
}

const char* settle_text(kelvo_core::SwapSettle s) {
    return s == kelvo_core::SwapSettle::UsdMargin ? "usd_margin" : "coin_margin";
}

[[noreturn]] void raise_cannot_convert(PyObject* obj, const char* expected) {
    raise_type_error(cannot_convert_reason(obj, expected));
}

Ref instrument_to_dict(const Instrument& i) {
    Ref d = new_dict();
    set_item(d.get(), "kind", str(i.is_spot() ? "spot" : "swap"));
    set_item(d.get(), "base", str(i.base.text));
    set_item(d.get(), "quote", str(i.quote.text));
    if (i.is_swap()) {
        set_item(d.get(), "settle", str(settle_text(i.settle)));
        set_item(d.get(), "contract_size", f64(i.contract_size));
    }
    return d;
}

Ref order_to_dict(const Order& o) {
    using K = kelvo_core::OrderType::Kind;
    Ref d = new_dict();
    set_item(d.get(), "id", u64(o.id));
    set_item(d.get(), "instrument", instrument_to_dict(o.instrument));
    set_item(d.get(), "side", str(o.side == kelvo_core::Side::Buy ? "buy" : "sell"));
    set_item(d.get(), "quantity", f64(o.quantity));
    set_item(d.get(), "tif", str(tif_text(o.time_in_force)));
    K k = o.order_type.kind;
    bool limit_like = k == K::Limit || k == K::Iceberg;
    set_item(d.get(), "type", str(limit_like ? "limit" : "market"));
    if (k == K::Limit) set_item(d.get(), "price", f64(o.order_type.price.value));
    return d;
}

// "spot|BASE|QUOTE" or "swap|BASE|QUOTE|settle|contract_size" (contract size in its plain shortest form).
std::string instrument_key(const Instrument& i) {
    if (i.is_spot()) return "spot|" + i.base.text + "|" + i.quote.text;
    return "swap|" + i.base.text + "|" + i.quote.text + "|" + settle_text(i.settle) + "|" +
           kelvo_core::text::display(i.contract_size);
}

// Side text in any letter case (full Unicode lower-casing); ValueError "invalid side: {lower-cased text}".
kelvo_core::Side parse_side(PyObject* text) {
    std::string t = lowered(text);
    if (t == "buy") return kelvo_core::Side::Buy;
    if (t == "sell") return kelvo_core::Side::Sell;
    raise_value_error("invalid side: " + t);
}

MatchFill match_fill_from_dict(PyObject* obj) {
    if (!PyDict_Check(obj)) raise_cannot_convert(obj, "PyDict");
    const kelvo_bind::Record r(obj);
    auto key = [](const char* k) { return Ref::steal(interned(k)); };
    MatchFill f;
    f.fill_id = r.field<uint64_t>(key("fill_id").get());
    f.taker_order_id = r.field<uint64_t>(key("taker_order_id").get());
    f.maker_order_id = r.field<uint64_t>(key("maker_order_id").get());
    double price = r.field<double>(key("price").get());
    f.price = kelvo_core::Price(kelvo_core::non_negative_or_zero(price));
    f.quantity = kelvo_core::finite_or_zero(r.field<double>(key("quantity").get()));
    const kelvo_bind::Text side = r.text(key("taker_side").get());
    f.taker_side = parse_side(side.obj.get());
    static PyObject* const kTimestamp = interned("timestamp");
    const Ref ts = r.item_or_null(kTimestamp);
    if (ts && PyLong_Check(ts.get())) {
        long long v = PyLong_AsLongLong(ts.get());
        if (v == -1 && PyErr_Occurred()) {
            kelvo_bind::drop_error();
            v = 0;
        }
        f.timestamp_ns = v;
    }
    return f;
}

SubmitResult submit_result_from_dict(PyObject* obj) {
    if (!PyDict_Check(obj)) raise_cannot_convert(obj, "PyDict");
    static PyObject* const kFills = interned("fills");
    const kelvo_bind::Record record(obj);
    const Ref fills = record.item(kFills);
    if (!PyList_Check(fills.get())) raise_cannot_convert(fills.get(), "PyList");
    SubmitResult r;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(fills.get()); ++k) {
        Ref item = Ref::borrow(PyList_GET_ITEM(fills.get(), k));
        r.fills.push_back(match_fill_from_dict(item.get()));
    }
    auto flag = [&](const char* key) {
        PyObject* v = PyDict_GetItemString(obj, key);
        return v == Py_True;
    };
    r.is_filled = flag("is_filled");
    r.is_partially_filled = flag("is_partially_filled");
    if (PyObject* found = PyDict_GetItemString(obj, "remaining_quantity")) {
        const Ref rq = Ref::borrow(found);  // held while its __float__ runs
        double v = float_value(rq.get());
        if (v == -1.0 && PyErr_Occurred()) {
            kelvo_bind::handle_failure(kelvo_bind::OnFailure::Clear);  // an interruption is held by the run
            v = 0.0;
        }
        r.remaining_quantity = std::isfinite(v) ? v : 0.0;
    }
    return r;
}

class PyMatchingEngine final : public kelvo_backtest::MatchingEngine, public PyRefHolder {
public:
    explicit PyMatchingEngine(PyObject* obj) : state_(std::make_shared<State>(obj)) {}

    SubmitResult submit(Order order) override {
        InterpreterLock gil;
        if (skip_python()) return SubmitResult{};
        SubmitResult result;
        bool failed = false;
        {
            std::lock_guard lock(state_->mutex);
            try {
                Ref od = order_to_dict(order);
                PyObject* argv[] = {od.get()};
                Ref answer = call_method(state_->obj.get(), "submit", argv, 1, OnFailure::Raise);
                if (!answer) throw PyErrorSet{};
                result = submit_result_from_dict(answer.get());
            } catch (const PyErrorSet&) {
                failed = true;
            }
        }
        if (failed) {
            // Reported after the adapter's lock is released (an interruption is held for the caller instead).
            handle_failure(OnFailure::Print);
            result = SubmitResult{};
        }
        return result;
    }

    bool cancel(uint64_t) override { return false; }
    std::optional<kelvo_core::Price> best_bid() const override { return std::nullopt; }
    std::optional<kelvo_core::Price> best_ask() const override { return std::nullopt; }
    std::optional<double> spread() const override { return std::nullopt; }
    BookDepth depth(size_t) const override { return {}; }

    uint64_t active_order_count() const override {
        InterpreterLock gil;
        if (skip_python()) return 0;
        std::lock_guard lock(state_->mutex);
        Ref n = call_method(state_->obj.get(), "active_order_count", nullptr, 0, OnFailure::Clear);
        if (!n) return 0;
        try {
            return to_u64(n.get());
        } catch (const PyErrorSet&) {
            handle_failure(OnFailure::Clear);
            return 0;
        }
    }

    void clear_book() override {
        InterpreterLock gil;
        if (skip_python()) return;
        std::lock_guard lock(state_->mutex);
        call_method(state_->obj.get(), "clear_book", nullptr, 0, OnFailure::Clear);
    }

    void clear_book_for(const Instrument&) override {}

    uint64_t seed_liquidity(double mid_price, double half_spread, uint64_t depth_levels, double size_per_level,
                            Instrument instrument, uint64_t next_id) override {
        std::string key = instrument_key(instrument);
        InterpreterLock gil;
        if (skip_python()) return next_id;
        std::lock_guard lock(state_->mutex);
        PyObject* method = watched([this] { return PyObject_GetAttrString(state_->obj.get(), "seed_liquidity"); });
        if (!method) {
            handle_failure(OnFailure::Clear);
            return next_id;
        }
        Ref m = Ref::steal(method);
        try {
            Ref a0 = f64(mid_price), a1 = f64(half_spread), a2 = u64(depth_levels), a3 = f64(size_per_level),
                a4 = str(key), a5 = u64(next_id);
            PyObject* argv[] = {a0.get(), a1.get(), a2.get(), a3.get(), a4.get(), a5.get()};
            Ref r = call(m.get(), argv, 6, OnFailure::Print);
            if (!r) return next_id;
            try {
                return to_u64(r.get());
            } catch (const PyErrorSet&) {
                handle_failure(OnFailure::Clear);
                return next_id;
            }
        } catch (const PyErrorSet&) {
            handle_failure(OnFailure::Clear);
            return next_id;
        }
    }

    int traverse_refs(visitproc visit, void* arg) const override {
        Py_VISIT(state_->obj.get());
        return 0;
    }
    void clear_refs() override {
        Ref gone = std::move(state_->obj);  // released after the member is already empty
    }

private:
    // No Python call once the object was let go by the collector, or while an interruption waits for the caller.
    bool skip_python() const { return !state_->obj || interrupt_pending(); }

    struct State {
        explicit State(PyObject* o) : obj(Ref::borrow(o)) {}
        ~State() {
            InterpreterLock gil;
            obj = Ref();
        }
        std::mutex mutex;
        Ref obj;
    };
    std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<kelvo_backtest::MatchingEngine> make_py_matching_engine(PyObject* obj) {
    PyObject* submit = watched([obj] { return PyObject_GetAttrString(obj, "submit"); });
    if (!submit) {
        kelvo_bind::clear_failure();
        raise_value_error("matching engine must implement submit(Order dict) -> dict");
    }
    kelvo_bind::release(submit);
    return std::make_unique<PyMatchingEngine>(obj);
}

}  // namespace kelvo_backtest::python
