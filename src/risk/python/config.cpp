// The Python `RiskConfig`: an immutable copy of the thresholds. No value is range-checked.
#include "core/text/float_text.hpp"
#include "python/bind/module.hpp"
#include "risk/python/common.hpp"

namespace kelvo_risk::python {

using namespace kelvo_bind;
using kelvo_core::text::fixed;

// Function-local static, so one cell per process exists from the first call on. register_config
// fills it through make_box_class, and engine.cpp passes it to instance_arg so that only
// RiskConfig instances are accepted as its config argument.
ClassCell& config_cell() {
    static ClassCell c;
    return c;
}

namespace {

// The position of each name is the index config_new reads with arg_or, so reordering this list
// without the calls below would put values into the wrong fields.
const Signature kConfigSig{"RiskConfig",
                           {"max_position_per_instrument", "max_total_exposure", "max_order_value", "max_leverage",
                            "max_drawdown", "max_daily_loss", "max_concentration", "circuit_breaker_cooldown_secs"},
                           0};

Ref config_new(PyTypeObject* type, const Args& a) {
    // Each field falls back to the value in this default-built d; e.g.
    // RiskConfig(max_leverage=2.0) gives all defaults except max_leverage, which becomes 2.0.
    const RiskConfig d;
    RiskConfig c;
    c.max_position_per_instrument = arg_or<double>(a, 0, d.max_position_per_instrument);
    c.max_total_exposure = arg_or<double>(a, 1, d.max_total_exposure);
    c.max_order_value = arg_or<double>(a, 2, d.max_order_value);
    c.max_leverage = arg_or<double>(a, 3, d.max_leverage);
    c.max_drawdown = arg_or<double>(a, 4, d.max_drawdown);
    c.max_daily_loss = arg_or<double>(a, 5, d.max_daily_loss);
    c.max_concentration = arg_or<double>(a, 6, d.max_concentration);
    // The only integer field, read as uint64_t instead of double.
    c.circuit_breaker_cooldown_secs = arg_or<uint64_t>(a, 7, d.circuit_breaker_cooldown_secs);
    return new_box<RiskConfig>(type, c);
}

// One getter per double member, chosen at compile time through a pointer-to-member, so each
// property below names its field once.
template <double RiskConfig::*Field>
Ref float_field(PyObject* self) {
    return f64((*Read<RiskConfig>(self)).*Field);
}

// Separate from float_field because the cooldown is uint64_t and is handed back as a Python int
// through u64.
Ref cooldown(PyObject* self) { return u64(Read<RiskConfig>(self)->circuit_breaker_cooldown_secs); }

Ref config_repr(PyObject* self) {
    Read<RiskConfig> c(self);
    // Shows four of the eight fields, formatted with fixed to 0 or 1 decimals, and the drawdown is
    // multiplied by 100. With the documented defaults it prints max_pos=100000, max_lev=5.0,
    // max_dd=15%, cb_cooldown=3600s.
    return str("RiskConfig(max_pos=" + fixed(c->max_position_per_instrument, 0) +
               ", max_lev=" + fixed(c->max_leverage, 1) + ", max_dd=" + fixed(c->max_drawdown * 100.0, 0) +
               "%, cb_cooldown=" + std::to_string(c->circuit_breaker_cooldown_secs) + "s)");
}

}  // namespace

void register_config(PyObject* m) {
    // Static, because the type keeps pointers into this table for its whole life; the all-null row
    // ends it.
    static PyGetSetDef getset[] = {
        property<&float_field<&RiskConfig::max_position_per_instrument>>(
            "max_position_per_instrument", "Largest absolute position in one instrument an order may lead to."),
        property<&float_field<&RiskConfig::max_total_exposure>>("max_total_exposure",
                                                                "Total exposure ceiling (no check reads it)."),
        property<&float_field<&RiskConfig::max_order_value>>("max_order_value",
                                                             "Largest price × quantity of one priced order."),
        property<&float_field<&RiskConfig::max_leverage>>("max_leverage",
                                                          "Largest NAV / base-currency cash ratio."),
        property<&float_field<&RiskConfig::max_drawdown>>("max_drawdown",
                                                          "Drawdown ratio above which orders are rejected."),
        property<&float_field<&RiskConfig::max_daily_loss>>("max_daily_loss",
                                                            "Daily loss that trips the circuit breaker."),
        property<&float_field<&RiskConfig::max_concentration>>("max_concentration",
                                                               "Largest share of NAV in one position."),
        property<&cooldown>("circuit_breaker_cooldown_secs", "Seconds a tripped circuit breaker stays active."),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // CPython reads the first doc line followed by "\n--\n\n" as the text signature. Its defaults
    // are written by hand and must match RiskConfig's own initializers and the preset text in
    // engine.cpp.
    static ClassSpec spec{
        .name = "RiskConfig",
        .doc = "RiskConfig(max_position_per_instrument=100000.0, max_total_exposure=1000000.0, "
               "max_order_value=50000.0, max_leverage=5.0, max_drawdown=0.15, max_daily_loss=10000.0, "
               "max_concentration=0.40, circuit_breaker_cooldown_secs=3600)\n--\n\n"
               "The thresholds of the risk checks. The defaults are a lenient preset; values are used as given.",
        .getset = getset,
        .tp_new = &constructor<kConfigSig, &config_new>,
        .repr = &unary<&config_repr>,
    };
    add_class(m, make_box_class<RiskConfig>(config_cell(), spec));
}

}  // namespace kelvo_risk::python
