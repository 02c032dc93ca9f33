// Book-diff subscriptions of the Python `BacktestEngine`: callables registered per bar, per fill or both, which
// receive each diff as a dict. A failing callable is reported with the interpreter's error printing and skipped; a
// KeyboardInterrupt, SystemExit or other non-Exception skips the remaining subscribers and reaches the caller.
#include "backtest/python/engine_internal.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/types.hpp"

namespace kelvo_backtest::python {

using namespace kelvo_bind;
using kelvo_backtest::streaming::L3BookDiff;
using kelvo_backtest::streaming::L3Order;
using kelvo_backtest::streaming::SubscriberKind;

namespace {

Ref l3_order_list_to_list(const std::vector<L3Order>& orders) {
    Ref list = new_list();
    for (const L3Order& o : orders) {
        Ref d = new_dict();
        set_item(d.get(), "order_id", u64(o.order_id));
        set_item(d.get(), "side", str(kelvo_core::debug(o.side)));
        set_item(d.get(), "qty", f64(o.qty));
        set_item(d.get(), "timestamp_ns", i64(o.timestamp_ns));
        append(list.get(), std::move(d));
    }
    return list;
}

// The subscriber over a Python object; holds one strong reference to it. The diff reaches the object only while no
// interruption waits for the caller of the dispatch (a KeyboardInterrupt or SystemExit of an earlier subscriber).
class PyL3BookSubscriber final : public kelvo_backtest::streaming::L3BookSubscriber, public PyRefHolder {
public:
    explicit PyL3BookSubscriber(PyObject* obj) : obj_(Ref::borrow(obj)) {}
    ~PyL3BookSubscriber() override {
        InterpreterLock gil;
        obj_ = Ref();
    }

    void on_diff(const L3BookDiff& diff) override {
        InterpreterLock gil;
        if (!obj_ || interrupt_pending()) return;
        try {
            Ref d = new_dict();
            set_item(d.get(), "instrument", instrument_to_tuple(diff.instrument));
            set_item(d.get(), "added", l3_order_list_to_list(diff.added));
            Ref removed = new_list();
            for (uint64_t id : diff.removed) append(removed.get(), u64(id));
            set_item(d.get(), "removed", std::move(removed));
            set_item(d.get(), "modified", l3_order_list_to_list(diff.modified));
            set_item(d.get(), "timestamp_ns", i64(diff.timestamp_ns));
            Ref target = obj_;  // the call may drop the subscription's own reference
            PyObject* argv[] = {d.get()};
            call(target.get(), argv, 1, OnFailure::Print);
        } catch (const PyErrorSet&) {
            handle_failure(OnFailure::Print);
        }
    }

    int traverse_refs(visitproc visit, void* arg) const override {
        Py_VISIT(obj_.get());
        return 0;
    }
    void clear_refs() override { Ref gone = std::move(obj_); }

private:
    Ref obj_;
};

void dispatch(PyObject* self, const Args& a, bool per_fill) {
    InterruptScope interrupt;
    int64_t ts = arg<int64_t>(a, 1);
    kelvo_core::Instrument i = instrument_arg(a, 0);
    Write<PyBacktestEngine> e(self);  // taken once every argument is converted
    L3BookDiff diff;
    diff.instrument = std::move(i);
    diff.timestamp_ns = ts;
    e->inner.dispatch_diff(diff, per_fill);
    interrupt.raise_if_pending();  // after every subscriber had its turn or was skipped
}

}  // namespace

const Signature kSubscribeSig{"BacktestEngine.subscribe", {"callback", "kind"}, {"'per_bar'"}};
const Signature kUnsubscribeSig{"BacktestEngine.unsubscribe", {"id"}};
const Signature kDispatchDiffSig{"BacktestEngine._dispatch_test_diff", {"instrument", "timestamp_ns"}};
const Signature kDispatchDiffPerFillSig{"BacktestEngine._dispatch_test_diff_per_fill", {"instrument", "timestamp_ns"}};

Ref subscribe(PyObject* self, const Args& a) {
    std::string_view kind_text = arg<Str>(a, 1).text;
    SubscriberKind kind;
    if (kind_text == "per_bar") {
        kind = SubscriberKind::PerBar;
    } else if (kind_text == "per_fill") {
        kind = SubscriberKind::PerFill;
    } else if (kind_text == "both") {
        kind = SubscriberKind::Both;
    } else {
        raise_value_error("invalid subscriber kind: " + kelvo_core::text::debug_quoted(kind_text) +
                          " (expected 'per_bar' / 'per_fill' / 'both')");
    }
    Write<PyBacktestEngine> e(self);
    return u64(e->inner.subscribe(std::make_unique<PyL3BookSubscriber>(a[0]), kind));
}

Ref unsubscribe(PyObject* self, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    Write<PyBacktestEngine> e(self);
    return boolean(e->inner.unsubscribe(id));
}

Ref dispatch_test_diff(PyObject* self, const Args& a) {
    dispatch(self, a, false);
    return none();
}

Ref dispatch_test_diff_per_fill(PyObject* self, const Args& a) {
    dispatch(self, a, true);
    return none();
}

}  // namespace kelvo_backtest::python
