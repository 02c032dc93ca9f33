// The exception class `RiskError` (registered, never raised) and the decision classes `RiskResult` and `RiskReason`.
// Both decision classes hold flat values: a result is its kind with a flat reason or a message, a reason is its kind
// text with numeric and text fields. Neither has a constructor; objects come from the engine and the factories.
#include "core/text/float_text.hpp"
#include "python/bind/module.hpp"
#include "risk/python/common.hpp"
#include "python/bind/callback.hpp"

namespace kelvo_risk::python {

using namespace kelvo_bind;

// The cell behind RiskResult. result_object uses it, so register_result must have run before any
// check result is boxed.
ClassCell& result_cell() {
    static ClassCell c;
    return c;
}
ClassCell& reason_cell() {
    static ClassCell c;
    return c;
}

// Boxes r in the RiskResult type; engine.cpp returns check_order's outcome through it.
Ref result_object(FlatResult r) { return new_box<FlatResult>(result_cell(), std::move(r)); }

// Keys go in as kind, then the numeric fields, then the text fields, each in stored order. E.g.
// kind "OrderTooLarge" with max 50000 and actual 80000 gives {"kind": "OrderTooLarge", "max":
// 50000.0, "actual": 80000.0}.
Ref reason_dict(const FlatReason& r) {
    Ref d = new_dict();
    set_item(d.get(), "kind", str(r.kind));
    for (const auto& [k, v] : r.numeric) set_item(d.get(), k.c_str(), f64(v));
    for (const auto& [k, v] : r.text) set_item(d.get(), k.c_str(), str(v));
    return d;
}

namespace {

// ---- RiskError ----

ExceptionCell& risk_error_cell() {
    static ExceptionCell cell = component_exception("risk", "RiskError");
    return cell;
}

// ---- RiskReason ----

Ref reason_kind(PyObject* self) { return str(Read<FlatReason>(self)->kind); }

const Signature kGetSig{"RiskReason.get", {"key"}};
Ref reason_get(PyObject* self, const Args& a) {
    Str key = arg<Str>(a, 0);
    // An absent numeric key gives None instead of raising, as dict.get does.
    auto v = Read<FlatReason>(self)->number(key.text);
    return v ? f64(*v) : none();
}

const Signature kGetStrSig{"RiskReason.get_str", {"key"}};
Ref reason_get_str(PyObject* self, const Args& a) {
    Str key = arg<Str>(a, 0);
    Read<FlatReason> r(self);
    // r is held until str copies the text, so the pointer into the FlatReason stays valid.
    const std::string* v = r->text_field(key.text);
    return v ? str(*v) : none();
}

Ref reason_to_dict(PyObject* self) { return reason_dict(*Read<FlatReason>(self)); }

// Shows only the kind, e.g. "RiskReason.OrderTooLarge"; the fields are left out.
Ref reason_repr(PyObject* self) { return str("RiskReason." + Read<FlatReason>(self)->kind); }

// A str value with a UTF-8 form, or nothing.
std::optional<std::string> text_of(PyObject* v) {
    // A non-str gives nullopt with no error set. A str without a UTF-8 form, such as one with a
    // lone surrogate, has its encode error cleared and also gives nullopt, so callers raise their
    // own message.
    if (!PyUnicode_Check(v)) return std::nullopt;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v, &n);
    if (!p) {
        kelvo_bind::drop_error();
        return std::nullopt;
    }
    return std::string(p, (size_t)n);
}

// dict[key] as a strong reference, or an empty Ref when absent (errors of the lookup itself pass unchanged).
Ref lookup(PyObject* dict, const char* key) {
    PyObject* v = PyDict_GetItemString(dict, key);
    if (!v && PyErr_Occurred()) throw PyErrorSet{};
    // Made strong at once, since a later to_f64 may run a __float__ that removes the item from the
    // dict.
    return Ref::borrow(v);
}

const Signature kReasonFromDictSig{"RiskReason.from_dict", {"dict"}};
// Reads kind, then the ten numeric keys in the list's order, then instrument; other keys are
// ignored. E.g. {"kind": "X", "actual": 2, "max": 5, "foo": 1} stores max 5.0 before actual 2.0,
// so to_dict lists them in the list's order.
Ref reason_from_dict(PyObject*, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    FlatReason out;
    Ref kind = lookup(d.obj, "kind");
    if (!kind) raise_key_error("missing 'kind'");
    auto kind_text = text_of(kind.get());
    if (!kind_text) raise_value_error("'kind' has wrong type");
    out.kind = std::move(*kind_text);
    for (const char* key : {"max", "actual", "limit", "current", "pct", "max_pct", "current_pct", "required",
                            "available", "until"}) {
        Ref v = lookup(d.obj, key);
        if (!v) continue;
        double x;
        try {
            x = to_f64(v.get());
        } catch (const PyErrorSet&) {
            // The conversion error is cleared before the ValueError is raised, so only the field
            // name is reported.
            kelvo_bind::clear_failure();
            raise_value_error(std::string("field '") + key + "' has wrong type");
        }
        out.numeric.emplace_back(key, x);
    }
    // instrument is the only text field read.
    if (Ref v = lookup(d.obj, "instrument")) {
        auto t = text_of(v.get());
        if (!t) raise_value_error("field 'instrument' has wrong type");
        out.text.emplace_back("instrument", std::move(*t));
    }
    return new_box<FlatReason>(reason_cell(), std::move(out));
}

// ---- RiskResult ----

Ref result_kind(PyObject* self) { return str(kind_text(Read<FlatResult>(self)->kind)); }

// Each read boxes a new copy, so r.reason is r.reason is False; a result without a reason gives
// None.
Ref result_reason(PyObject* self) {
    Read<FlatResult> r(self);
    if (!r->reason) return none();
    return new_box<FlatReason>(reason_cell(), *r->reason);
}

Ref result_message(PyObject* self) {
    Read<FlatResult> r(self);
    return r->message ? str(*r->message) : none();
}

Ref result_is_allow(PyObject* self) { return boolean(Read<FlatResult>(self)->kind == FlatResult::Kind::Allow); }
Ref result_is_reject(PyObject* self) { return boolean(Read<FlatResult>(self)->kind == FlatResult::Kind::Reject); }
Ref result_is_warn(PyObject* self) { return boolean(Read<FlatResult>(self)->kind == FlatResult::Kind::Warn); }

// All three keys are always present; e.g. an Allow result gives {"kind": "Allow", "reason": None,
// "message": None}.
Ref result_to_dict(PyObject* self) {
    Read<FlatResult> r(self);
    Ref d = new_dict();
    set_item(d.get(), "kind", str(kind_text(r->kind)));
    set_item(d.get(), "reason", r->reason ? reason_dict(*r->reason) : none());
    set_item(d.get(), "message", r->message ? str(*r->message) : none());
    return d;
}

Ref result_repr(PyObject* self) {
    Read<FlatResult> r(self);
    switch (r->kind) {
        case FlatResult::Kind::Allow: return str("RiskResult.Allow");
        case FlatResult::Kind::Warn:
            // An absent message prints as debug_quoted of empty text.
            return str("RiskResult.Warn(" + kelvo_core::text::debug_quoted(r->message ? *r->message : "") + ")");
        case FlatResult::Kind::Reject:
            // A Reject with no reason prints as "RiskResult.Reject(RiskReason.)".
            return str("RiskResult.Reject(RiskReason." + (r->reason ? r->reason->kind : std::string()) + ")");
    }
    // Reached only for a kind outside the three enumerators, which then prints as Allow.
    return str("RiskResult.Allow");
}

const Signature kAllowSig{"RiskResult.allow", {}};
// A value-initialized FlatResult serves as Allow, with no reason and no message.
Ref result_allow(PyObject*, const Args&) { return result_object(FlatResult{}); }

const Signature kRejectSig{"RiskResult.reject", {"reason"}};
Ref result_reject(PyObject*, const Args& a) {
    // instance_arg refuses anything but a RiskReason. The reason is then copied into the result,
    // so the caller's object stays separate.
    PyObject* reason = instance_arg(a, 0, reason_cell(), "RiskReason");
    FlatResult r;
    r.kind = FlatResult::Kind::Reject;
    r.reason = *Read<FlatReason>(reason);
    return result_object(std::move(r));
}

const Signature kWarnSig{"RiskResult.warn", {"message"}};
Ref result_warn(PyObject*, const Args& a) {
    Str message = arg<Str>(a, 0);
    FlatResult r;
    r.kind = FlatResult::Kind::Warn;
    // Stored as given: an empty string still makes a Warn whose message is "", not None.
    r.message = std::string(message.text);
    return result_object(std::move(r));
}

}  // namespace

// Added with add_attr because it is an exception class from component_exception, not a box class.
void register_error(PyObject* m) { add_attr(m, "RiskError", exception_class(risk_error_cell())); }

void register_result(PyObject* m) {
    static PyGetSetDef getset[] = {
        property<&result_kind>("kind", "\"Allow\", \"Reject\" or \"Warn\"."),
        property<&result_reason>("reason", "A copy of the rejection reason (RiskReason), or None."),
        property<&result_message>("message", "The warning message, or None."),
        property<&result_is_allow>("is_allow", "True for an Allow result."),
        property<&result_is_reject>("is_reject", "True for a Reject result."),
        property<&result_is_warn>("is_warn", "True for a Warn result."),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // allow, reject and warn are static, so they are called on the class, as in
    // RiskResult.reject(reason).
    static PyMethodDef methods[] = {
        static_method<kAllowSig, &result_allow>("allow", "A result that lets the order through."),
        static_method<kRejectSig, &result_reject>("reject",
                                                  "A rejection holding a copy of `reason`."),
        static_method<kWarnSig, &result_warn>("warn", "A warning with `message`."),
        method0<&result_to_dict>("to_dict",
                                 "The result as a dict: \"kind\", \"reason\", \"message\"."),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "RiskResult",
        .doc = "The outcome of a pre-trade check: Allow, Reject (with a RiskReason) or Warn (with a message).",
        .methods = methods,
        .getset = getset,
        .repr = &unary<&result_repr>,
    };
    add_class(m, make_box_class<FlatResult>(result_cell(), spec));
}

void register_reason(PyObject* m) {
    static PyGetSetDef getset[] = {
        property<&reason_kind>("kind", "The reason's kind text, e.g. \"OrderTooLarge\"."),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // from_dict is static as well and builds the FlatReason itself, since RiskReason has no
    // tp_new.
    static PyMethodDef methods[] = {
        method<kGetSig, &reason_get>("get", "The numeric field `key` as a float, or None."),
        method<kGetStrSig, &reason_get_str>("get_str",
                                            "The text field `key` as a str, or None."),
        method0<&reason_to_dict>(
            "to_dict", "The reason as a dict: \"kind\", the numeric fields, the text fields."),
        static_method<kReasonFromDictSig, &reason_from_dict>(
            "from_dict", "A reason read from a dict with \"kind\" and optional fields."),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "RiskReason",
        .doc = "Why a check rejected an order or raised an alert: a kind text with numeric and text fields.",
        .methods = methods,
        .getset = getset,
        .repr = &unary<&reason_repr>,
    };
    add_class(m, make_box_class<FlatReason>(reason_cell(), spec));
}

}  // namespace kelvo_risk::python
