/*
 * Wraps a Python object's compute_impact method as a C++ impact model. Each call takes the
 * interpreter lock and passes three arguments: the quantity, the side as text, and the book as a
 * dict of timestamp, bids and asks, where each level is a price/quantity dict. It then reads
 * "instantaneous" and "permanent" from the returned dict, and any failure leaves both at zero. The
 * held object is reported to the collector through traverse_refs, can be dropped by clear_refs,
 * and is released under the lock when the adapter is destroyed.
 */
#include "backtest/python/impact_model_adapter.hpp"

#include "python/bind/callback.hpp"

#include <cstdio>

namespace kelvo_backtest::python {
namespace {

constexpr std::string_view kErrorPrefix = "PyImpactModelAdapter::compute_impact error: ";

kelvo_bind::Ref levels_to_list(const std::vector<kelvo_core::OrderBookLevel>& levels) {
    using namespace kelvo_bind;
    Ref list = new_list(static_cast<Py_ssize_t>(levels.size()));
    for (size_t i = 0; i < levels.size(); ++i) {
        Ref d = new_dict();
        set_item(d.get(), "price", f64(levels[i].price.value));
        set_item(d.get(), "quantity", f64(levels[i].quantity));
        // PyList_SET_ITEM takes over the dict's reference, so the Ref must release it rather than
        // keep it.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d.release());
    }
    return list;
}

kelvo_bind::Ref book_to_dict(const kelvo_core::OrderBookSnapshot& book) {
    using namespace kelvo_bind;
    Ref d = new_dict();
    set_item(d.get(), "timestamp_ns", u64(book.timestamp_ns));
    set_item(d.get(), "bids", levels_to_list(book.bids));
    set_item(d.get(), "asks", levels_to_list(book.asks));
    return d;
}

// d[key] as a float; a missing key, a failed lookup or a value without a float conversion count as 0.0, silently.
double part_or_zero(PyObject* d, const char* key) {
    PyObject* found = PyDict_GetItemString(d, key);  // swallows lookup errors
    if (!found) return 0.0;
    const kelvo_bind::Ref v = kelvo_bind::Ref::borrow(found);  // held while its __float__ runs
    double x = kelvo_bind::float_value(v.get());
    // A real value of -1.0 is valid, so only a set error marks a failed conversion.
    if (x == -1.0 && PyErr_Occurred()) {
        kelvo_bind::handle_failure(kelvo_bind::OnFailure::Clear);
        return 0.0;
    }
    return x;
}

}  // namespace

PyImpactModelAdapter::PyImpactModelAdapter(PyObject* obj) : obj_(kelvo_bind::Ref::borrow(obj)) {}

PyImpactModelAdapter::~PyImpactModelAdapter() {
    // Dropping the last reference can run Python finalizers, which need the lock.
    kelvo_bind::InterpreterLock gil;
    obj_ = kelvo_bind::Ref();
}

int PyImpactModelAdapter::traverse_refs(visitproc visit, void* arg) const {
    // Py_VISIT skips a null pointer, so a cleared adapter reports nothing.
    Py_VISIT(obj_.get());
    return 0;
}

// Moving into a local empties obj_ before the old reference is dropped, so any code the drop runs
// already sees an empty adapter.
void PyImpactModelAdapter::clear_refs() { kelvo_bind::Ref gone = std::move(obj_); }

std::string PyImpactModelAdapter::params() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "py_obj=<%p>", static_cast<const void*>(obj_.get()));
    return buf;
}

kelvo_core::ImpactResult PyImpactModelAdapter::compute_impact(kelvo_core::Side taker_side,
                                                               const kelvo_core::OrderBookSnapshot& book,
                                                               double quantity) const {
    using namespace kelvo_bind;
    InterpreterLock gil;
    kelvo_core::ImpactResult out{0.0, 0.0};
    // A cleared object or a pending interrupt skips the call and yields zero impact.
    if (!obj_ || interrupt_pending()) return out;
    try {
        // Argument order is quantity, side, book; any side other than Buy is sent as "SELL".
        Ref args[3] = {f64(quantity), str(taker_side == kelvo_core::Side::Buy ? "BUY" : "SELL"), book_to_dict(book)};
        PyObject* argv[3] = {args[0].get(), args[1].get(), args[2].get()};
        // A null answer means the call failed and call_method already reported it, so out stays
        // zero.
        Ref answer = call_method(obj_.get(), "compute_impact", argv, 3, OnFailure::Fd2, kErrorPrefix);
        if (answer) {
            // The ValueError is caught below and reported like any other failure.
            if (!PyDict_Check(answer.get())) raise_value_error("compute_impact must return a dict");
            out.instantaneous = part_or_zero(answer.get(), "instantaneous");
            out.permanent = part_or_zero(answer.get(), "permanent");
        }
    } catch (const PyErrorSet&) {
        handle_failure(OnFailure::Fd2, kErrorPrefix);
    }
    return out;
}

}  // namespace kelvo_backtest::python
