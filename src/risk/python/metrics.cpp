// The Python `RiskMetrics`: an immutable metrics record, also read from and written to the engine's metrics dict.
#include "core/text/float_text.hpp"
#include "python/bind/module.hpp"
#include "risk/python/common.hpp"
#include "risk/python/dicts.hpp"

namespace kelvo_risk::python {

using namespace kelvo_bind;
using kelvo_core::text::fixed;

// Also used by from_dict, which boxes into this type directly, unlike the constructor, which uses
// the type it is called on.
ClassCell& metrics_cell() {
    static ClassCell c;
    return c;
}

// Only a dict is accepted; each key must be a str, and each value goes through to_f64, whose error
// passes out unchanged. An empty dict gives an empty Concentration, and a value's __float__ that
// resizes the dict ends the read with RuntimeError.
Concentration read_concentration(PyObject* obj) {
    Dict d = from_py<Dict>(obj);
    Concentration out;
    for_each_item(d.obj, [&](PyObject* key, PyObject* value) {
        std::string label(to_str_view(key));
        out.set(label, to_f64(value));
    });
    return out;
}

namespace {

Ref concentration_dict(const Concentration& c) {
    Ref d = new_dict();
    for (const auto& [label, weight] : c.entries()) {
        Ref k = str(label);
        // Builds a fresh dict on each call, in entries() order. PyDict_SetItem takes its own
        // references, so k and the f64 temporary are released after it.
        check_status(PyDict_SetItem(d.get(), k.get(), f64(weight).get()));
    }
    return d;
}

}  // namespace

// The keys match those that from_dict reads, so RiskMetrics.from_dict(m.to_dict()) gives back the
// same values.
Ref metrics_dict(const RiskMetrics& m) {
    Ref d = new_dict();
    set_item(d.get(), "total_exposure", f64(m.total_exposure));
    set_item(d.get(), "leverage", f64(m.leverage));
    set_item(d.get(), "current_drawdown", f64(m.current_drawdown));
    set_item(d.get(), "daily_realized_pnl", f64(m.daily_realized_pnl));
    set_item(d.get(), "var_95", f64(m.var_95));
    set_item(d.get(), "concentration", concentration_dict(m.concentration));
    return d;
}

namespace {

const Signature kNewSig{"RiskMetrics",
                        {"total_exposure", "leverage", "current_drawdown", "daily_realized_pnl", "var_95",
                         "concentration"},
                        0};

Ref metrics_new(PyTypeObject* type, const Args& a) {
    // Omitted floats default to 0.0, and an omitted concentration stays empty.
    RiskMetrics m;
    m.total_exposure = arg_or<double>(a, 0, 0.0);
    m.leverage = arg_or<double>(a, 1, 0.0);
    m.current_drawdown = arg_or<double>(a, 2, 0.0);
    m.daily_realized_pnl = arg_or<double>(a, 3, 0.0);
    m.var_95 = arg_or<double>(a, 4, 0.0);
    if (a.present(5)) {
        try {
            m.concentration = read_concentration(a[5]);
        } catch (const PyErrorSet&) {
            // Any error from reading the concentration, including one from a value's own
            // __float__, is handed to rethrow_as_argument_error with the parameter's name.
            rethrow_as_argument_error(a.name(5));
        }
    }
    return new_box<RiskMetrics>(type, std::move(m));
}

template <double RiskMetrics::*Field>
Ref float_field(PyObject* self) {
    return f64((*Read<RiskMetrics>(self)).*Field);
}

Ref concentration(PyObject* self) { return concentration_dict(Read<RiskMetrics>(self)->concentration); }

Ref to_dict(PyObject* self) { return metrics_dict(*Read<RiskMetrics>(self)); }

const Signature kFromDictSig{"RiskMetrics.from_dict", {"dict"}};
// The five float keys are required and read in table order, so {"leverage": 1.0} fails with
// KeyError "missing 'total_exposure'"; concentration is optional.
Ref from_dict(PyObject*, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    RiskMetrics m;
    const std::pair<const char*, double RiskMetrics::*> fields[] = {
        {"total_exposure", &RiskMetrics::total_exposure},
        {"leverage", &RiskMetrics::leverage},
        {"current_drawdown", &RiskMetrics::current_drawdown},
        {"daily_realized_pnl", &RiskMetrics::daily_realized_pnl},
        {"var_95", &RiskMetrics::var_95},
    };
    for (const auto& [key, field] : fields) {
        PyObject* v = PyDict_GetItemString(d.obj, key);
        if (!v) {
            // NULL with an error set means the lookup itself failed, and that error passes
            // unchanged; NULL without one means absent.
            if (PyErr_Occurred()) throw PyErrorSet{};
            raise_key_error(std::string("missing '") + key + "'");
        }
        Ref held = Ref::borrow(v);
        // try_f64 writes straight into the member through the pointer-to-member; on false, the
        // ValueError names the key, e.g. "'var_95' has wrong type".
        if (!try_f64(held.get(), m.*field)) raise_value_error(std::string("'") + key + "' has wrong type");
    }
    PyObject* c = PyDict_GetItemString(d.obj, "concentration");
    if (c) {
        Ref held = Ref::borrow(c);
        // Unlike in the constructor, a bad concentration here raises read_concentration's own
        // error with no argument name added.
        m.concentration = read_concentration(held.get());
    } else if (PyErr_Occurred()) {
        throw PyErrorSet{};
    }
    // Boxed in metrics_cell's type, so from_dict called on a subclass still returns a plain
    // RiskMetrics.
    return new_box<RiskMetrics>(metrics_cell(), std::move(m));
}

Ref metrics_repr(PyObject* self) {
    Read<RiskMetrics> m(self);
    // total_exposure is labelled nav and the drawdown is shown as a percent, e.g. 0.1234 prints as
    // "12.34%". n_positions counts concentration entries, not positions held.
    return str("RiskMetrics(nav=" + fixed(m->total_exposure, 2) + ", lev=" + fixed(m->leverage, 2) +
               ", dd=" + fixed(m->current_drawdown * 100.0, 2) + "%, daily_pnl=" + fixed(m->daily_realized_pnl, 2) +
               ", var95=" + fixed(m->var_95, 2) + ", n_positions=" + std::to_string(m->concentration.size()) + ")");
}

}  // namespace

void register_metrics(PyObject* m) {
    static PyGetSetDef getset[] = {
        property<&float_field<&RiskMetrics::total_exposure>>("total_exposure", "NAV in currency units."),
        property<&float_field<&RiskMetrics::leverage>>("leverage", "NAV divided by the base-currency cash."),
        property<&float_field<&RiskMetrics::current_drawdown>>("current_drawdown", "The current drawdown ratio."),
        property<&float_field<&RiskMetrics::daily_realized_pnl>>("daily_realized_pnl", "The day's cumulative PnL."),
        property<&float_field<&RiskMetrics::var_95>>("var_95", "Historical value at risk at 95 %, as a loss."),
        property<&concentration>("concentration", "Each priced position's share of NAV (a new dict on every read)."),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef methods[] = {
        method0<&to_dict>("to_dict", "The metrics as a dict."),
        static_method<kFromDictSig, &from_dict>("from_dict", "Metrics read from a metrics dict."),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "RiskMetrics",
        .doc = "RiskMetrics(total_exposure=0.0, leverage=0.0, current_drawdown=0.0, daily_realized_pnl=0.0, "
               "var_95=0.0, concentration=None)\n--\n\n"
               "Risk metrics of a portfolio: NAV, leverage, drawdown, daily PnL, value at risk and concentration.",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kNewSig, &metrics_new>,
        .repr = &unary<&metrics_repr>,
    };
    add_class(m, make_box_class<RiskMetrics>(metrics_cell(), spec));
}

}  // namespace kelvo_risk::python
