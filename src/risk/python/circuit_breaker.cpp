// The Python `CircuitBreaker`: a stand-alone daily-loss breaker the caller drives directly. It shares nothing with
// the breaker inside a DefaultRiskEngine.
#include "core/text/float_text.hpp"
#include "python/bind/module.hpp"
#include "risk/python/common.hpp"

namespace kelvo_risk::python {

using namespace kelvo_bind;

namespace {

// The function-local static creates the class cell on first use, independent of static
// initialisation order across files.
ClassCell& breaker_cell() {
    static ClassCell c;
    return c;
}

// Names the two constructor arguments in the order breaker_new reads them by index.
const Signature kNewSig{"CircuitBreaker", {"daily_loss_limit", "cooldown_seconds"}};

// The breaker inside uses the default wall clock, because PyCircuitBreaker passes it no clock.
Ref breaker_new(PyTypeObject* type, const Args& a) {
    const double limit = arg<double>(a, 0);
    const uint64_t cooldown = arg<uint64_t>(a, 1);
    return new_box<PyCircuitBreaker>(type, limit, cooldown);
}

const Signature kCheckSig{"CircuitBreaker.check_and_trigger", {"daily_pnl"}};
Ref check_and_trigger(PyObject* self, const Args& a) {
    const double pnl = arg<double>(a, 0);
    // The breaker's state is atomic, so a shared borrow is enough, as for every other member.
    Read<PyCircuitBreaker>(self)->breaker.check_and_trigger(pnl);
    return none();
}

Ref reset(PyObject* self) {
    Read<PyCircuitBreaker>(self)->breaker.reset();
    return none();
}

// Reading this property can change state: an expired breaker is cleared by the read.
Ref is_active(PyObject* self) {
    return boolean(Read<PyCircuitBreaker>(self)->breaker.is_active());
}

// Returns the stored constructor argument rather than reading it back from the breaker; both hold
// the same number.
Ref daily_loss_limit(PyObject* self) { return f64(Read<PyCircuitBreaker>(self)->daily_loss_limit); }
Ref cooldown_seconds(PyObject* self) { return u64(Read<PyCircuitBreaker>(self)->cooldown_seconds); }

// repr also goes through the expiring read, so printing an expired breaker clears it.
Ref breaker_repr(PyObject* self) {
    Read<PyCircuitBreaker> b(self);
    const bool active = b->breaker.is_active();
    return str(std::string("CircuitBreaker(active=") + kelvo_core::text::boolean(active) +
               ", daily_loss_limit=" + kelvo_core::text::display(b->daily_loss_limit) +
               ", cooldown_seconds=" + std::to_string(b->cooldown_seconds) + ")");
}

}  // namespace

// The getset and method tables are static so they outlive this call, since the type refers to
// them; each ends with an all-null sentinel.
void register_circuit_breaker(PyObject* m) {
    static PyGetSetDef getset[] = {
        property<&is_active>("is_active", "Whether the breaker is active; clears it once the cooldown has run out."),
        property<&daily_loss_limit>("daily_loss_limit", "The loss limit given to the constructor."),
        property<&cooldown_seconds>("cooldown_seconds", "The cooldown in seconds given to the constructor."),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static PyMethodDef methods[] = {
        method<kCheckSig, &check_and_trigger>(
            "check_and_trigger",
            "Trips the breaker when daily_pnl <= -daily_loss_limit and it "
            "is not already active."),
        method0<&reset>("reset", "Clears the breaker at once."),
        {nullptr, nullptr, 0, nullptr},
    };
    // tp_new wraps breaker_new with kNewSig's argument handling, and repr wraps breaker_repr as a
    // unary slot.
    static ClassSpec spec{
        .name = "CircuitBreaker",
        .doc = "A daily-loss circuit breaker that stays active for a cooldown of whole seconds after it trips.",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kNewSig, &breaker_new>,
        .repr = &unary<&breaker_repr>,
    };
    // Builds the class with breaker_cell and adds it to module m.
    add_class(m, make_box_class<PyCircuitBreaker>(breaker_cell(), spec));
}

}  // namespace kelvo_risk::python
