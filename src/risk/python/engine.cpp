// The Python `DefaultRiskEngine`: builds a fresh core order and portfolio from the caller's dicts for every call,
// then runs the engine. A dict that does not read ends the call before the engine is touched.
#include "python/bind/callback.hpp"
#include "python/bind/module.hpp"
#include "risk/engine.hpp"
#include "risk/python/common.hpp"
#include "risk/python/dicts.hpp"

namespace kelvo_risk::python {

using namespace kelvo_bind;

namespace {

ClassCell& engine_cell() {
    static ClassCell c;
    return c;
}

// States the preset's values in words; they must agree with RiskConfig's defaults and with the
// RiskConfig doc in config.cpp.
constexpr const char* kDefaultConfigWarning =
    "DefaultRiskEngine constructed with default RiskConfig; this is a lenient preset (max_order_value=50_000, "
    "max_leverage=5, max_drawdown=15%, max_daily_loss=10_000). For production, pass an explicit RiskConfig with "
    "tightened limits. Use warnings.filterwarnings('ignore', category=UserWarning, module='kelvo_zudar') to silence "
    "in tests/prototypes.";

// warnings.warn(message, UserWarning, 2), so the caller's filters and hooks apply. When that fails (warnings turned
// into errors, a failing hook) construction goes on and one line goes to file descriptor 2 instead. An interruption
// raised meanwhile (Ctrl-C, sys.exit() in a hook) is no failure of the warning: it ends the construction.
void warn_default_config() {
    // A failed step leaves an empty Ref with the Python error still set for the checks below; the
    // warn call is skipped when the import failed.
    Ref warnings = Ref::steal(watched([] { return PyImport_ImportModule("warnings"); }));
    Ref done;
    if (warnings) done = Ref::steal(watched([&warnings] {
        // "sOi" passes the message as a str, UserWarning as the category object and 2 as the
        // stacklevel.
        return PyObject_CallMethod(warnings.get(), "warn", "sOi", kDefaultConfigWarning, PyExc_UserWarning, 2);
    }));
    if (done) return;
    // The interruption's error stays set and propagates, so no engine is built.
    if (error_is_interruption()) throw PyErrorSet{};
    // Any other failure is reported on fd 2, and construction continues with the default config.
    handle_failure(OnFailure::Fd2, "kelvo_zudar.risk: failed to emit default-config warning: ");
}

const Signature kNewSig{"DefaultRiskEngine", {"config"}, 0};
Ref engine_new(PyTypeObject* type, const Args& a) {
    if (a.present(0)) {
        // instance_arg checks the argument against config_cell, so only RiskConfig instances are
        // taken, and the whole config is copied into a local before boxing.
        const RiskConfig config = *Read<RiskConfig>(instance_arg(a, 0, config_cell(), "RiskConfig"));
        return new_box<DefaultRiskEngine>(type, config);
    }
    // The warning comes before allocation, so an interruption raised by it leaves no half-built
    // engine.
    warn_default_config();
    return new_box<DefaultRiskEngine>(type, RiskConfig{});
}

const Signature kCheckOrderSig{"DefaultRiskEngine.check_order", {"order_dict", "portfolio_dict"}};
Ref check_order(PyObject* self, const Args& a) {
    Dict order_dict = arg<Dict>(a, 0);
    Dict portfolio_dict = arg<Dict>(a, 1);
    // The order dict is read before the portfolio dict, so when both are bad the order's error is
    // raised. The engine is read only after both succeed.
    const kelvo_core::Order order = dict_to_order(order_dict.obj);
    const kelvo_core::Portfolio portfolio = dict_to_portfolio(portfolio_dict.obj);
    RiskResult result = Read<DefaultRiskEngine>(self)->check_order(order, portfolio);
    // The core result is flattened to a FlatResult and boxed as a Python RiskResult.
    return result_object(flatten(result));
}

const Signature kPortfolioSig{"DefaultRiskEngine.check_portfolio", {"portfolio_dict"}};
Ref check_portfolio(PyObject* self, const Args& a) {
    Dict portfolio_dict = arg<Dict>(a, 0);
    const kelvo_core::Portfolio portfolio = dict_to_portfolio(portfolio_dict.obj);
    const std::vector<RiskAlert> alerts = Read<DefaultRiskEngine>(self)->check_portfolio(portfolio);
    Ref list = new_list();
    // Keeps the engine's alert order, and no alerts give an empty list. Each dict has "severity"
    // text, an integer "timestamp" and a "reason" dict in reason_dict's form.
    for (const RiskAlert& alert : alerts) {
        Ref d = new_dict();
        set_item(d.get(), "severity", str(severity_text(alert.severity)));
        set_item(d.get(), "timestamp", i64(alert.timestamp));
        set_item(d.get(), "reason", reason_dict(flatten(alert.reason)));
        append(list.get(), std::move(d));
    }
    return list;
}

const Signature kPnlSig{"DefaultRiskEngine.update_daily_pnl", {"pnl"}};
Ref update_daily_pnl(PyObject* self, const Args& a) {
    // arg<double> converts first, so a value that is not a number fails before the engine is
    // touched.
    const double pnl = arg<double>(a, 0);
    Read<DefaultRiskEngine>(self)->update_daily_pnl(pnl);
    return none();
}

Ref reset_daily(PyObject* self) {
    Read<DefaultRiskEngine>(self)->reset_daily();
    return none();
}

const Signature kMetricsSig{"DefaultRiskEngine.metrics", {"portfolio_dict"}};
Ref metrics(PyObject* self, const Args& a) {
    Dict portfolio_dict = arg<Dict>(a, 0);
    const kelvo_core::Portfolio portfolio = dict_to_portfolio(portfolio_dict.obj);
    // Returns a plain dict, not a RiskMetrics object; RiskMetrics.from_dict accepts it as it is.
    return metrics_dict(Read<DefaultRiskEngine>(self)->get_metrics(portfolio));
}

Ref engine_repr(PyObject*) { return str("DefaultRiskEngine(...)"); }

}  // namespace

void register_engine(PyObject* m) {
    static PyMethodDef methods[] = {
        method<kCheckOrderSig, &check_order>(
            "check_order",
            "Runs the pre-trade checks (circuit breaker, order "
            "value, position, margin, leverage, drawdown) and returns a RiskResult."),
        method<kPortfolioSig, &check_portfolio>(
            "check_portfolio",
            "The portfolio's alerts as dicts: the daily-loss alert "
            "first, then concentration alerts."),
        method<kPnlSig, &update_daily_pnl>(
            "update_daily_pnl",
            "Adds a PnL increment to the day's total; a total at or below "
            "-max_daily_loss trips the engine's circuit breaker."),
        method0<&reset_daily>("reset_daily",
                              "Zeroes the day's PnL and resets the circuit breaker."),
        method<kMetricsSig, &metrics>(
            "metrics", "The portfolio's risk metrics as a dict."),
        {nullptr, nullptr, 0, nullptr},
    };
    // No getset entries, so the engine's config and daily state cannot be read as attributes from
    // Python, only through metrics and the check methods.
    static ClassSpec spec{
        .name = "DefaultRiskEngine",
        .doc = "Pre-trade risk checks over order and portfolio dicts, with a daily-loss circuit breaker. Without a "
               "config the lenient default preset is used and a UserWarning is issued.",
        .methods = methods,
        .tp_new = &constructor<kNewSig, &engine_new>,
        .repr = &unary<&engine_repr>,
    };
    add_class(m, make_box_class<DefaultRiskEngine>(engine_cell(), spec));
}

}  // namespace kelvo_risk::python
